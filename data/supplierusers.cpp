// Users, rights, system variables and the operation log: the parts of the supplier
// interface that are built on its request codes.
#include "data/supplier.h"
#include "data/supplierfiles.h"
#include "data/supplierrequests.h"

namespace {

std::string Text(TDataSet& ds, const char* field) {
  TField* f = ds.FindField(field);
  return f && !f->IsNull() ? f->AsString() : std::string();
}

bool Flag(TDataSet& ds, const char* field) {
  TField* f = ds.FindField(field);
  return f && !f->IsNull() && f->AsBoolean();
}

std::unique_ptr<TDataSet> UserRow(TBaseSupplyer& s, const std::string& userName) {
  return s.OpenSystemData(rqSysTable, SystemTableName(stUser), "UserName=" + QuoteFilterArg(userName));
}

void ReadUserVars(TDataSet& ds, TUserVars& vars) {
  static const char* names[6] = {"UserVar1", "UserVar2", "UserVar3", "UserVar4", "UserVar5", "UserVar6"};
  for (int i = 0; i < 6; ++i) vars[i] = ds.IsEmpty() ? std::string() : Text(ds, names[i]);
}

// The four rights columns of an L_Rights or L_GRight row.
void ReadRights(TDataSet& ds, TRightRecord& rights) {
  rights.EditRights = Text(ds, "EditRights");
  rights.BrowseRight = Text(ds, "BrowseRight");
  rights.DeleteRight = Flag(ds, "DeleteRight");
  rights.AppendRight = Flag(ds, "AppendRight");
}

void NoRights(TRightRecord& rights) {
  rights.DeleteRight = false;
  rights.AppendRight = false;
  rights.EditRights.clear();
  rights.BrowseRight.clear();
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
  rights.UserFullName = Text(*ds, "UserFullName");
  rights.GroupName = Text(*ds, "UserGroup");
  rights.IsSupervisor = Flag(*ds, "IsSupervisor");
  ReadUserVars(*ds, rights.UserVars);
  return true;
}

bool TBaseSupplyer::GetUserRights(const std::string& tableName, TRightRecord& rights) {
  if (!GetUserInfo(rights)) throw Exception("没有此用户: " + rights.UserName);
  rights.TableName = tableName;
  if (rights.IsSupervisor) {
    rights.DeleteRight = true;
    rights.AppendRight = true;
    rights.EditRights.clear();
    rights.BrowseRight.clear();
    return true;
  }
  auto ds = OpenSystemData(rqSysTable, SystemTableName(stRights),
                           "UserName=" + QuoteFilterArg(rights.UserName) + " and TableName = " + QuoteFilterArg(tableName));
  if (!ds || ds->IsEmpty()) {
    NoRights(rights);
    return false;
  }
  ReadRights(*ds, rights);
  return true;
}

bool TBaseSupplyer::GetGroupRights(const std::string& tableName, TRightRecord& rights) {
  rights.TableName = tableName;
  auto ds = OpenSystemData(rqSysTable, SystemTableName(stGRight),
                           "GroupName=" + QuoteFilterArg(rights.GroupName) + " and TableName=" + QuoteFilterArg(rights.TableName));
  if (!ds || ds->IsEmpty()) {
    NoRights(rights);
    return false;
  }
  ReadRights(*ds, rights);
  return true;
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
  value = ds && !ds->IsEmpty() ? Text(*ds, "VarCont") : std::string();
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
  for (ds->First(); !ds->Eof(); ds->Next()) names.push_back(Text(*ds, "VarName"));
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
