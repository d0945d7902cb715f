// Users, rights, system variables and the operation log: the parts of the supplier
// interface that are built on its request codes.
#include "data/supplier.h"
#include "data/supplierfields.h"
#include "data/supplierrequests.h"
#include "db/filter.h"

namespace {

// Request 91 on a system table with a filter built here from quoted names: the names
// compare whole (a trailing "*" in a name is no prefix match).
std::unique_ptr<TDataSet> ExactRows(TBaseSupplyer& s, int table, const std::string& filter) {
  auto ds = s.OpenSystemData(rqSysTable, SystemTableName(s, table), filter);
  if (ds) ds->SetFilterOptionsProp(kFoNoPartialCompare);
  return ds;
}

std::unique_ptr<TDataSet> UserRow(TBaseSupplyer& s, const std::string& userName) {
  return ExactRows(s, stUser, "UserName=" + FilterQuote(userName));
}

void ReadUserVars(TDataSet& ds, TUserVars& vars) {
  static const char* names[6] = {"UserVar1", "UserVar2", "UserVar3", "UserVar4", "UserVar5", "UserVar6"};
  for (int i = 0; i < 6; ++i) vars[i] = ds.IsEmpty() ? std::string() : FieldText(ds, names[i]);
}

void SetRights(TRightRecord& rights, bool del, bool append, std::string edit, std::string browse) {
  rights.DeleteRight = del;
  rights.AppendRight = append;
  rights.EditRights = std::move(edit);
  rights.BrowseRight = std::move(browse);
}

// The rights of the first row of an L_Rights or L_GRight selection; no rights at all
// (and False) when there is none.
bool ReadRights(std::unique_ptr<TDataSet> ds, TRightRecord& rights) {
  if (!ds || ds->IsEmpty()) {
    SetRights(rights, false, false, "", "");
    return false;
  }
  SetRights(rights, FieldFlag(*ds, "DeleteRight"), FieldFlag(*ds, "AppendRight"), FieldText(*ds, "EditRights"),
            FieldText(*ds, "BrowseRight"));
  return true;
}

}  // namespace

std::unique_ptr<TDataSet> TBaseSupplyer::OpenSystemData(int, const std::string&, const std::string&) { return nullptr; }

void TBaseSupplyer::LoadUserVars(const std::string& userName, TUserVars& vars) {
  auto ds = UserRow(*this, userName);
  if (!ds) {
    vars = {};
    return;
  }
  ReadUserVars(*ds, vars);
}

bool TBaseSupplyer::GetUserInfo(TRightRecord& rights) {
  if (rights.UserName == userName_) {
    rights.GroupName = groupName_;
    rights.IsSupervisor = isSupervisor_;
    rights.UserVars = userVars_;
    return true;
  }
  auto ds = UserRow(*this, rights.UserName);
  if (!ds || ds->IsEmpty()) return false;
  rights.UserFullName = FieldText(*ds, "UserFullName");
  rights.GroupName = FieldText(*ds, "UserGroup");
  rights.IsSupervisor = FieldFlag(*ds, "IsSupervisor");
  ReadUserVars(*ds, rights.UserVars);
  return true;
}

bool TBaseSupplyer::GetUserRights(const std::string& tableName, TRightRecord& rights) {
  if (!GetUserInfo(rights)) throw Exception("没有此用户: " + rights.UserName);
  rights.TableName = tableName;
  if (rights.IsSupervisor) {
    SetRights(rights, true, true, "", "");
    return true;
  }
  return ReadRights(
      ExactRows(*this, stRights, "UserName=" + FilterQuote(rights.UserName) + " and TableName = " + FilterQuote(tableName)),
      rights);
}

// The table asked for is the one looked up (callers pass the name that Rights holds).
bool TBaseSupplyer::GetGroupRights(const std::string& tableName, TRightRecord& rights) {
  rights.TableName = tableName;
  return ReadRights(
      ExactRows(*this, stGRight, "GroupName=" + FilterQuote(rights.GroupName) + " and TableName=" + FilterQuote(tableName)),
      rights);
}

bool TBaseSupplyer::GetUserTableRights(const std::string& tableName, TRightRecord& rights) {
  rights.UserName = userName_;
  return GetUserRights(tableName, rights);
}

bool TBaseSupplyer::GetGroupTableRights(const std::string& tableName, TRightRecord& rights) {
  rights.UserName = userName_;
  rights.GroupName = groupName_;
  return GetGroupRights(tableName, rights);
}

void TBaseSupplyer::GetSysVar(const std::string& name, std::string& value) {
  auto ds = OpenSystemData(rqSysVarByName, name, "");
  value = ds && !ds->IsEmpty() ? FieldText(*ds, "VarCont") : std::string();
}

std::string TBaseSupplyer::GetSysVar(const std::string& name) {
  std::string value;
  GetSysVar(name, value);
  return value;
}

void TBaseSupplyer::GetSysVarNames(std::vector<std::string>& names) {
  names.clear();
  auto ds = OpenSystemData(rqSysVars, "", "");
  if (!ds) return;
  for (ds->First(); !ds->Eof(); ds->Next()) names.push_back(FieldText(*ds, "VarName"));
}

void TBaseSupplyer::WriteLog(TKXLogRecord& rec) { rec.UserName = userName_; }

void TBaseSupplyer::WriteLogEvent(std::uint8_t event, const std::string& content) {
  TKXLogRecord rec;
  rec.Event = event;
  rec.Content = content;
  WriteLog(rec);
}

void TBaseSupplyer::SetLogTableLabels(TDataSet& ds) {
  if (TField* f = ds.FindField("LogTime")) f->SetDisplayLabel("记录时间");
  if (TField* f = ds.FindField("LogUser")) f->SetDisplayLabel("用户名");
  if (TField* f = ds.FindField("LogContent")) f->SetDisplayLabel("事件内容");
  if (TField* f = ds.FindField("LogEvent")) {
    f->SetDisplayLabel("事件类型");
    f->SetDisplayWidth(20);
    f->OnGetText = [](TField& field, std::string& text, bool) {
      text = field.IsNull() ? std::string() : LogEventName(field.AsString());
    };
  }
}
