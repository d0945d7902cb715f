#pragma once
// The sample person with the longest texts of the cells of the sample's reports: every
// record of every list and the base record hold a text longer than its cell is wide at
// the cell's size (a name at the field's 10 characters, a school at 21 of its 30).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dbtree.h"
#include "db/dataset.h"
#include "db/field.h"

namespace sample_test {

struct TLongText {
  const char* alias;  // the record's table by its alias in the tree
  const char* field;
  const char* text;
};

inline const std::vector<TLongText>& LongTexts() {
  static const std::vector<TLongText> texts = {
      {"基本情况", "A01__A0101", "阿依古丽·买买提艾力"},
      {"基本情况", "A01__A0177", "教授级高级工程师（信息系统项目管理师）"},
      {"学历学位", "A08__A0807", "南京大学计算机科学与技术系研究生院附属学校"},
      {"学历学位", "A08__A0811", "计算机科学与技术（软件工程方向）"},
      {"工作经历", "A19__A1907", "示例市人力资源和社会保障局信息中心数据管理科"},
      {"工作经历", "A19__A1911", "信息中心副主任、高级工程师"},
      {"工作经历", "A19__A1914", "艾尔肯·阿不都热依木"},
      {"家庭成员及社会关系", "A79__A7904", "迪丽努尔·阿不都拉"},
      {"家庭成员及社会关系", "A79__A7914", "示例市人力资源和社会保障局信息中心高级工程师、副主任"},
      {"奖惩情况", "A14__A1401", "全国人力资源和社会保障系统信息化建设先进工作者"},
      {"奖惩情况", "A14__A1411", "示例市人力资源和社会保障局信息化建设领导小组办公室"},
      {"年度考核", "A15__A1524", "示例市人力资源和社会保障局信息中心考核委员会办公室"},
  };
  return texts;
}

// Gives every record of the person's tree its long texts (in the tree, not stored).
inline void EnterLongTexts(TRootDB& db) {
  for (const TLongText& t : LongTexts()) {
    TClientDS* node = db.Root()->FindByAlias(t.alias);
    ASSERT_NE(node, nullptr) << t.alias;
    TDataSet* ds = node->GetDataSet();
    ds->First();
    ASSERT_FALSE(ds->Eof()) << t.alias << " has records";
    for (; !ds->Eof(); ds->Next()) {
      ds->Edit();
      ds->FieldByName(t.field)->SetAsString(t.text);
      ds->Post();
    }
  }
}

}  // namespace sample_test
