#include "controls/excelimport.h"

#include <gtest/gtest.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "controls/spreadsheet.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/codebase.h"
#include "data/dictionary.h"

namespace {

using sample_test::SampleTree;

const std::string Data = GRIDTOOLS_TESTDATA;

// ---- workbooks whose zip parts were changed under their old checksums

using TParts = std::vector<std::pair<std::string, std::string>>;

TParts ZipParts(const std::string& file) {
  TParts parts;
  unzFile z = unzOpen64(file.c_str());
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    char name[256];
    unzGetCurrentFileInfo64(z, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string bytes;
    unzOpenCurrentFile(z);
    char buf[4096];
    for (int n; (n = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    unzCloseCurrentFile(z);
    parts.emplace_back(name, bytes);
  }
  unzClose(z);
  return parts;
}

// Raw deflate, as a zip holds a deflated part.
std::string Deflated(const std::string& bytes) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, bytes.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::uint32_t Crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Writes the parts as a zip, each stored or deflated. The part named damaged holds its
// bytes with `from` replaced by `to` (first occurrence), while the zip's directory keeps
// the checksum and the size of the bytes as they were (the size plus sizeDelta).
void WriteDamagedZip(const std::string& file, const TParts& parts, bool deflated, const std::string& damaged,
                     const std::string& from, const std::string& to, long sizeDelta = 0) {
  zipFile z = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, good] : parts) {
    std::string bytes = good;
    if (name == damaged) {
      const std::size_t at = bytes.find(from);
      ASSERT_NE(at, std::string::npos) << name << ": " << from;
      bytes.replace(at, from.size(), to);
    }
    const std::string stored = deflated ? Deflated(bytes) : bytes;
    zipOpenNewFileInZip2(z, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, deflated ? Z_DEFLATED : 0, 6, 1);
    zipWriteInFileInZip(z, stored.data(), static_cast<unsigned>(stored.size()));
    zipCloseFileInZipRaw(z, static_cast<ZPOS64_T>(static_cast<long>(good.size()) + (name == damaged ? sizeDelta : 0)),
                         Crc(good));
  }
  zipClose(z, nullptr);
}

// The parts of the family workbook with its name of row 2 (李明) given as a shared string,
// with one string before it and one after the last one the sheet uses.
TParts FamilyWithSharedStrings(const std::string& file) {
  TParts parts = ZipParts(file);
  for (auto& [name, bytes] : parts) {
    if (name != "xl/worksheets/sheet1.xml") continue;
    const std::string cell = R"(<c r="D2" t="inlineStr"><is><t>&#26446;&#26126;</t></is></c>)";
    const std::size_t at = bytes.find(cell);
    if (at != std::string::npos) bytes.replace(at, cell.size(), R"(<c r="D2" t="s"><v>1</v></c>)");
  }
  parts.emplace_back("xl/sharedStrings.xml", "<sst><si><t>甲</t></si><si><t>李明</t></si><si><t>乙丙</t></si></sst>");
  return parts;
}


class ExcelImport : public SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    family->SetLinked(false);
    TDataSet& ds = *family->GetDataSet();
    for (ds.First(); !ds.Eof(); ds.Next()) before_.push_back(Row(ds));
  }
  std::unique_ptr<TExcelImport> Make(const std::string& file) {
    auto im = std::make_unique<TExcelImport>(db.Supplier(), db.Dictionary(), GetCodeBase());
    im->SetTableName("A79");
    im->SetTableCaption("家庭成员及社会关系");
    im->SetDataSet(family->GetDataSet());
    im->OpenExcelFile(Data + file);
    im->BeginLine = 2;
    im->EndLine = 6;
    return im;
  }
  static std::string Row(TDataSet& ds) {
    std::string out;
    for (const char* f : {"A79__A7900", "A79__A7901", "A79__A7904", "A79__A7907", "A79__A7911", "A79__A7914"})
      out += ds.FieldByName(f)->AsString() + "|";
    return out;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    TDataSet& ds = *family->GetDataSet();
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(Row(ds));
    return out;
  }
  bool Logged(const TExcelImport& im, const std::string& line) {
    return std::find(im.Log().begin(), im.Log().end(), line) != im.Log().end();
  }
  std::vector<std::string> before_;
};

TEST_F(ExcelImport, RowsOfBothFormatsComeInWithTheirCodes) {
  for (const char* file : {"family.xlsx", "family.xls"}) {
    SCOPED_TRACE(file);
    auto im = Make(file);
    im->AutoMap();
    ASSERT_EQ(im->Mappings().size(), 7u);
    EXPECT_EQ(im->Mappings()[2].FieldName, "A79__A7901");
    EXPECT_EQ(im->Mappings()[2].Value, "3");
    im->Import();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 6u);
    // 序号 2 overwritten, 5 and 6 added with their meanings as codes.
    EXPECT_EQ(rows[1], "2|52|周淑华|1960/09/15|13|已退休|");
    EXPECT_EQ(rows[4], "5|22|李明|2018/03/04|03|示例市实验小学学生|");
    EXPECT_EQ(rows[5], "6|23|李亮|2020/06/01||示例市幼儿园|");
    EXPECT_EQ(im->Imported(), 3);
    EXPECT_EQ(im->Added(), 2);
    EXPECT_EQ(im->Overwritten(), 1);
    EXPECT_EQ(im->ErrorRows(), 1);
    EXPECT_TRUE(Logged(*im, "第 5 行数据导入出错：字段 称谓(A79__A7901) 所引用的代码表 家庭关系 不存在含义为 表弟 的代码"));
    EXPECT_TRUE(Logged(*im, "第 6 行数据关键字不全"));
    EXPECT_TRUE(Logged(*im, "由于覆盖主键值相同的记录被选中，第 4 行数据将覆盖数据库中的数据"));
    EXPECT_TRUE(Logged(*im, "成功导入 3 条记录。"));
    EXPECT_TRUE(Logged(*im, "  其中：添加 2 条记录；覆盖 1 条记录。"));
    EXPECT_EQ(im->Log()[0], "Excel 数据导入");
    // The run's records are written: the next import sees them as existing keys.
    im->Overwrite = false;
    im->Import();
    EXPECT_EQ(im->Imported(), 0);
    EXPECT_TRUE(Logged(*im, "由于覆盖主键值相同的记录未被选中，第 2 行数据将不会被导入到数据库中"));
    // Back to the sample's rows for the other format.
    TDataSet& ds = *family->GetDataSet();
    for (ds.First(); !ds.Eof();)
      if (ds.FieldByName("A79__A7900")->AsInteger() >= 5)
        ds.Delete();
      else
        ds.Next();
  }
}

TEST_F(ExcelImport, ConstantsAndEmptyingFirst) {
  auto im = Make("family.xlsx");
  im->SetMapping("A79__A0100", ":0001");
  im->SetMapping("A79__A7900", "2");
  im->SetMapping("A79__A7901", "3");
  im->SetMapping("A79__A7904", "4");
  im->SetMapping("A79__A7914", ":见档案");
  im->EmptyFirst = true;
  im->EndLine = 4;
  im->Import();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2|52|周淑华|||见档案|", "5|22|李明|||见档案|", "6|23|李亮|||见档案|"}));
  EXPECT_TRUE(Logged(*im, "数据表清除完毕，共清除 4 条记录"));
}

TEST_F(ExcelImport, PreconditionsStopBeforeAnythingChanges) {
  const auto files = sample_test::FolderBytes(dir + "LCLUser/");
  auto im = Make("family.xlsx");
  auto message = [&] {
    try {
      im->Import();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(), "没有建立映射关系");
  im->SetMapping("A79__A7904", "4");
  im->BeginLine = 3;
  im->EndLine = 2;
  EXPECT_EQ(message(), "终止行号应该不小于起始行号");
  im->EndLine = 6;
  im->EmptyFirst = true;
  EXPECT_EQ(message(), "关键字 人员编号(A79__A0100) 必须导入");
  im->SetMapping("A79__A0100", "1");
  im->SetMapping("A79__A7900", "2");
  im->WorkSheet = 3;
  EXPECT_EQ(message(), "错误码:4\r调用WorkSheet下标越界,下标值:3");
  EXPECT_EQ(Rows(), before_);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), files);
}

TEST_F(ExcelImport, AFailureHalfWayLeavesTheTableByteIdentical) {
  const auto files = sample_test::FolderBytes(dir + "LCLUser/");
  auto im = Make("family.xls");
  im->AutoMap();
  im->EmptyFirst = true;
  // The run stops at its third row, after emptying the table and adding rows.
  EXPECT_THROW(im->Import([](int position, int, const std::string& text) {
    if (text == "%的数据被导入" && position == 3) throw Exception("导入被中止");
  }),
               Exception);
  EXPECT_EQ(Rows(), before_);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), files);

  // A failed write of the table at the end (the commit) leaves it as well.
  env.SetHook([](int, TFileStep step, const std::string& path) {
    return step == TFileStep::Create && path.find("A79") != std::string::npos ? 5 : 0;
  });
  EXPECT_ANY_THROW(im->Import());
  env.SetHook(nullptr);
  EXPECT_EQ(Rows(), before_);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), files);
}

TEST_F(ExcelImport, TheCodeCheckNamesEachMissingMeaningOnce) {
  auto im = Make("family.xlsx");
  im->AutoMap();
  im->CheckCodes();
  im->CheckCodes();
  const std::string line = "字段 称谓(A79__A7901) 所引用的代码表 家庭关系 不存在含义为 表弟 的代码";
  EXPECT_EQ(std::count(im->Log().begin(), im->Log().end(), line), 1);
  EXPECT_EQ(im->Log()[0], "检验Excel表格中代码字段");
  EXPECT_EQ(Rows(), before_);
}

// A workbook whose parts were changed under their old checksums (李明 made 李好, in a
// stored part and in a deflated one) is refused by name before anything is imported,
// whichever part is hit: the sheet, its shared strings (also past the last one the sheet
// uses, which the reader never needs), the workbook's list of sheets, its styles; a
// directory claiming more bytes than a part holds too.
TEST_F(ExcelImport, APartChangedUnderItsOldChecksumIsRefusedAndNothingImported) {
  const auto files = sample_test::FolderBytes(dir + "LCLUser/");
  const TParts plain = ZipParts(Data + "family.xlsx");
  const TParts shared = FamilyWithSharedStrings(Data + "family.xlsx");
  const std::string sheet = "xl/worksheets/sheet1.xml", strings = "xl/sharedStrings.xml";
  struct Case {
    const char* what;
    const TParts& parts;
    std::string part, from, to;
    long sizeDelta;
  };
  const Case cases[] = {
      {"a name in the sheet", plain, sheet, "&#26446;&#26126;", "&#26446;&#22909;", 0},
      {"a shared string the sheet uses", shared, strings, "李明", "李好", 0},
      {"a shared string after the last one used", shared, strings, "乙丙", "乙乙", 0},
      {"the sheet after its cells", plain, sheet, "</worksheet>", "</worksheeT>", 0},
      {"the name of a sheet", plain, "xl/workbook.xml", "家庭成员", "家庭成页", 0},
      {"a date style", plain, "xl/styles.xml", "yyyy-mm-dd", "0000-00-00", 0},
      {"a sheet one byte shorter than its directory says", plain, sheet, "</worksheet>", "</worksheet>", 1},
  };
  const std::string file = (std::filesystem::temp_directory_path() / ("damaged_" + std::to_string(::getpid()) + ".xlsx")).string();
  for (const Case& c : cases) {
    for (bool deflated : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (deflated ? ", deflated" : ", stored"));
      WriteDamagedZip(file, c.parts, deflated, c.part, c.from, c.to, c.sizeDelta);
      std::string message;
      try {
        auto im = std::make_unique<TExcelImport>(db.Supplier(), db.Dictionary(), GetCodeBase());
        im->SetTableName("A79");
        im->SetDataSet(family->GetDataSet());
        im->OpenExcelFile(file);
        for (const auto& [field, column] : std::vector<std::pair<std::string, std::string>>{
                 {"A79__A0100", "1"}, {"A79__A7900", "2"}, {"A79__A7904", "4"}, {"A79__A7907", "5"}})
          im->SetMapping(field, column);
        im->EndLine = 6;
        im->Import();
      } catch (const ESheetError& e) {
        message = e.what();
      }
      EXPECT_EQ(message, "Excel文件 " + file + " 无法读取：" + c.part + " 校验出错，文件已损坏");
      EXPECT_EQ(Rows(), before_);
      EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), files);
    }
  }
  // The same copies whole are read, stored or deflated.
  for (const TParts* parts : {&plain, &shared}) {
    for (bool deflated : {false, true}) {
      WriteDamagedZip(file, *parts, deflated, "", "", "");
      auto r = OpenSheetReader(file, kMaxSheetPartBytes, DefaultFileEnv());
      EXPECT_EQ(r->CellText(1, 2, 4), "李明");
      EXPECT_EQ(r->CellText(1, 2, 5), "2018/03/04");
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
