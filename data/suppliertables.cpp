#include "data/suppliertables.h"

#include "base/exception.h"
#include "data/supplier.h"

const std::array<TSystemTableDef, SystemTableCount>& SystemTableDefs() {
  static const std::array<TSystemTableDef, SystemTableCount> defs = {{
      {"L_User", "用户信息表", "UserName"},
      {"L_Table", "用户表信息", "TableName"},
      {"L_Field", "用户表字段信息", "TableName;FieldIndex"},
      {"L_Index", "用户表索引信息", "TableName;IndexName"},
      {"L_Refer", "用户表之间引用信息", "TableName;ReferTable;FieldNames"},
      {"L_Query", "查询语句信息", "QueryName"},
      {"L_DB", "主从关系信息主表", "DBID"},
      {"L_MD", "主从关系描述表", "DBID;DataSetID"},
      {"L_Group", "用户组信息描述表", "GroupName"},
      {"L_View", "用户视图定义信息", "UserName;DBID;ViewName"},
      {"L_Rights", "用户授权", "UserName;TableName"},
      {"L_GRight", "用户组授权", "GroupName;TableName"},
      {"L_Code", "代码信息表", "CodeName"},
      {"L_Report", "报表格式信息", "ReportName"},
      {"L_Chart", "图表格式信息", "ChartName"},
      {"L_PriEdit", "编辑界面定义表", "IDENTIFY"},
      {"L_Edit", "编辑界面控件表", "IDENTIFY;TableOrder;Content"},
      {"L_Menu", "动态菜单信息表", "MenuName;IndexID"},
      {"L_SysVar", "系统全程量信息表", "VarName"},
      {"L_GenVar", "用户量辅助生成表", "VarID"},
      {"L_Log", "操作日志", ""},
      {"L_Class", "字段模板类", "ClassID"},
      {"L_Items", "字段模板表", "ClassID;ItemID"},
      {"L_Map", "主从关系数据传送映射表", "MapID"},
      {"L_Module", "通用模块界面定义", "ModuleID"},
      {"L_CodeID", "功能数据表", "CodeID"},
      {"L_UID", "用户功能授权表", "UserName;CodeID"},
      {"L_GID", "组用户功能授权表", "GroupName;CodeID"},
      {"L_TAVSCP", "脚本程序表", "SCPNAME"},
      {"L_MDLVIEW", "模块视图表", "UserID;DBID"},
  }};
  return defs;
}

namespace {
// The catalogue's texts as strings, by table number; constant once made.
struct TCatalogueTexts {
  std::array<std::string, SystemTableCount> names, upperNames, titles, keys;
  TCatalogueTexts() {
    const auto& defs = SystemTableDefs();
    for (int i = 0; i < SystemTableCount; ++i) {
      names[i] = defs[i].Name;
      upperNames[i] = names[i];
      for (char& c : upperNames[i])
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      titles[i] = defs[i].Title;
      keys[i] = defs[i].KeyFields;
    }
  }
};
const TCatalogueTexts& Texts() {
  static const TCatalogueTexts texts;
  return texts;
}
void CheckType(int type) {
  if (type < 0 || type >= SystemTableCount) throw Exception("无效的系统表类型: " + std::to_string(type));
}
}  // namespace

const std::string& SystemTableName(int type, int databaseKind) {
  CheckType(type);
  return databaseKind == 7 ? Texts().upperNames[type] : Texts().names[type];
}
const std::string& SystemTableName(TBaseSupplyer& supplier, int type) {
  return SystemTableName(type, supplier.GetDatabaseKind());
}
const std::string& SystemTableName(int type) {
  CheckType(type);
  return Texts().names[type];
}
const std::string& SystemTableTitle(int type) {
  CheckType(type);
  return Texts().titles[type];
}
const std::string& SystemTableKeyFields(int type) {
  CheckType(type);
  return Texts().keys[type];
}

const std::array<TLogEventDef, LogEventCount>& LogEventCodes() {
  static const std::array<TLogEventDef, LogEventCount> codes = {{
      {"AA", "用户数据库结构编辑"},
      {"AB", "查询语句库编辑"},
      {"AC", "主从关系描述编辑"},
      {"AE", "代码字典操作"},
      {"AF", "报表图表编辑"},
      {"AH", "编辑界面的编辑"},
      {"AG", "动态菜单系统编辑"},
      {"AP", "自定义数据库编辑"},
      {"AT", "操作日志清除"},
      {"BA", "数据库的编辑操作"},
      {"BB", "数据库的备份合并恢复"},
      {"CA", "数据远程下载"},
      {"CB", "数据远程上载"},
      {"RA", "使用报表"},
      {"RC", "使用图表"},
      {"UA", "用户登录"},
  }};
  return codes;
}

std::string LogEventName(const std::string& code) {
  for (const auto& c : LogEventCodes())
    if (code == c.Code) return c.Name;
  return "未知类型";
}
