/*
 * Builds SQL data definition text for a numbered server kind and keeps a register of driver
 * settings by name. ColumnList calls ColumnDefinition for each field definition, which checks the
 * name and then lets ColumnTypeText append the type. IndexDDLText checks table, index and field
 * names before it joins any of them into a statement. These functions share no state and only
 * produce text or raise; running it is left to the caller. The register is separate: a vector
 * keeps the order of registration and a map finds the entry.
 */
#include "exchange/sqltext.h"

#include "base/exception.h"
#include "base/format.h"
#include "base/stringlist.h"
#include "data/dicttypes.h"
#include "db/dataset.h"

namespace {

// Plain ASCII ranges, independent of the locale, so the bytes of a multibyte character such as "名"
// are neither letter nor digit.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsSqlName(const std::string& name) {
  // size() counts bytes. The first character has a stricter rule than the rest: "1A" fails here,
  // "A1" passes.
  if (name.empty() || name.size() > 128 || !IsLetter(name[0])) return false;
  for (char c : name)
    if (!IsLetter(c) && !IsDigit(c)) return false;
  return true;
}

void CheckSqlName(const std::string& name) {
  if (!IsSqlName(name)) throw Exception("名称“" + name + "”不能用在SQL语句中");
}

// size matters for ftString only; the other types ignore it.
void ColumnTypeText(int serverKind, TFieldType type, int size, std::string& text, bool required) {
  const bool oracle = serverKind == 7;
  bool suffix = true;
  switch (type) {
    case ftString:
      text += "varchar(" + std::to_string(size) + ")";
      break;
    case ftSmallint:
      text += oracle ? "NUMBER(6)" : "smallint";
      break;
    case ftInteger:
      text += oracle ? "NUMBER(11)" : "int";
      break;
    case ftBoolean:
      text += oracle ? "NUMBER(1)" : "bit default 0";
      suffix = false;
      break;
    case ftFloat:
      // Kind 7 gives NUMBER, kind 5 Float, and the remaining kinds, 4 and 6 among them, double.
      text += oracle ? "NUMBER" : serverKind == 5 ? "Float" : "double";
      break;
    case ftBCD:
      text += oracle ? "NUMBER" : "float";
      break;
    case ftDate:
      text += oracle ? "DATE" : serverKind == 4 ? "timestamp" : "datetime";
      break;
    case ftDateTime:
      // Differs from ftDate on kind 7 only, where a date is DATE and a date with time is
      // timestamp.
      text += oracle ? "timestamp" : serverKind == 4 ? "timestamp" : "datetime";
      break;
    case ftAutoInc:
      // Raised before anything is appended, so text is unchanged for a caller that catches it.
      if (oracle) throw Exception("Oracle不支持自增字段");
      text += "numeric(11) IDENTITY";
      suffix = false;
      break;
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    // The dictionary's own type number has no TFieldType name here, hence the cast to make it a
    // case label.
    case static_cast<TFieldType>(kDictDocumentType):
      text += oracle ? "BLOB" : "image";
      break;
    case ftMemo:
      text += oracle ? "BLOB" : "text";
      break;
    default:
      break;  // no column type: the suffix alone
  }
  if (suffix) text += required ? " NOT NULL" : " NULL";
}

std::string ColumnDefinition(int serverKind, const TFieldDef& def) {
  // The name is the only free text in a definition; the type part comes from literals and an
  // integer.
  CheckSqlName(def.Name);
  std::string text = def.Name + " ";
  ColumnTypeText(serverKind, def.DataType, def.Size, text, def.Required());
  return text;
}

// A dataset without field definitions gives "()"; one bad name raises and no partial list is
// returned.
std::string ColumnList(int serverKind, TDataSet& dataSet) {
  std::string text = "(";
  const TFieldDefs& defs = dataSet.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    if (i > 0) text += ",";
    text += ColumnDefinition(serverKind, defs[i]);
  }
  return text + ")";
}

std::string CommaFieldList(const std::string& fields) {
  std::string out = fields;
  // Replaces one character by one, so empty entries stay: "A;;B" becomes "A,,B".
  for (char& c : out)
    if (c == ';') c = ',';
  return out;
}

void IndexDDLText(int serverKind, const std::string& table, const std::string& indexName, std::string& text,
                  unsigned options, const std::string& fields) {
  // Cleared before the kind test and the name checks, so neither an unsupported kind nor a raised
  // check leaves an old statement behind.
  text.clear();
  if (serverKind != 4 && serverKind != 5 && serverKind != 7) return;
  // Only the check drops the "#"; the statements below use table with it. A lone "#" leaves an
  // empty name and raises.
  CheckSqlName(!table.empty() && table[0] == '#' ? table.substr(1) : table);  // "#": a temporary table
  CheckSqlName(indexName);
  // Fields are checked one by one because ";" itself is no name character.
  for (const std::string& f : SplitText(fields, ';')) CheckSqlName(f);
  const std::string list = CommaFieldList(fields);
  const std::string alter = "ALTER TABLE " + table + " ADD ";
  // Bit 0 is tested first, so options 3 gives a primary key. indexName is checked but not written
  // in this case.
  if (options & 1) {
    text = alter + "PRIMARY KEY (" + list + ")";
  } else if (options & 2) {
    // rfind with position 0 is a prefix test: for table T, "T_UQ1" matches and "IX" does not. Only
    // kind 5 writes the constraint's name.
    if (indexName.rfind(table + "_UQ", 0) == 0) {
      if (serverKind == 5)
        text = alter + " CONSTRAINT " + indexName + " UNIQUE (" + list + ")";
      else
        text = alter + "UNIQUE (" + list + ")";
    } else if (serverKind == 7) {
      // Kind 7 puts the table name in front, so IX on T becomes T_IX and equal index names on two
      // tables stay apart.
      text = " CREATE UNIQUE INDEX " + table + "_" + indexName + " ON " + table + "(" + list + ")";
    } else {
      text = " CREATE UNIQUE INDEX " + indexName + " ON " + table + "(" + list + ")";
    }
  } else if (serverKind == 7) {
    text = " CREATE INDEX " + table + "_" + indexName + " ON " + table + "(" + list + ")";
  } else {
    text = " CREATE INDEX " + indexName + " ON " + table + "(" + list + ")";
  }
}

// ---- driver register ----------------------------------------------------------------------------

void TDriverRegister::RegisterDriver(const std::string& name, const std::vector<std::string>& driverParams,
                                     const std::vector<std::string>& connectionParams,
                                     const std::string& description) {
  // Checked before either container changes, so a refused name leaves names_ and drivers_ in step.
  if (drivers_.count(name)) throw Exception(Format("指定的驱动程序名 %s 已经存在，登记失败", {name}));
  names_.push_back(name);
  drivers_[name] = TDriver{driverParams, connectionParams, description};
}

void TDriverRegister::RegisterDriverText(const std::string& name, const std::string& driverParamsText,
                                         const std::string& connectionParamsText, const std::string& description) {
  RegisterDriver(name, SplitLines(driverParamsText), SplitLines(connectionParamsText), description);
}

// Names are matched exactly, case included. The pointer leads into a std::map, so later
// registrations do not invalidate it.
const TDriverRegister::TDriver* TDriverRegister::Find(const std::string& name) const {
  auto it = drivers_.find(name);
  return it == drivers_.end() ? nullptr : &it->second;
}

// Works once per register: a second call raises at "ASA", the first entry.
void TDriverRegister::RegisterDefaultDrivers() {
  struct TDefault {
    const char* name;
    const char* description;
    const char* driverFunc;
    const char* library;
    const char* vendor;
    const char* user;
    const char* database;
    const char* isolation;  // the isolation key, "" where the driver has none
  };
  static const TDefault kDrivers[] = {
      {"ASA", "Sybase Adaptive SQL Anywhere 6.0", "getSQLDriverASA", "dbexpasa.dll", "dbodbc6.dll", "dba", "",
       "ASA TransIsolation"},
      {"SQLServer", "Microsoft SQL server 2000 and above", "getSQLDriverSQLServer", "dbexpsda.dll", "sqloledb.dll",
       "sa", "master", "MSSQL TransIsolation"},
      {"Oracle", "Oracle 8 and above", "getSQLDriverORACLE", "dbexpora.dll", "OCI.DLL", "SYSTEM", "",
       "Oracle TransIsolation"},
      {"MYSQL", "My SQL 4.0 and above", "getSQLDriverMYSQL", "dbexpmys.dll", "LIBMYSQL.dll", "", "DBNAME", ""},
  };
  for (const TDefault& d : kDrivers) {
    // Used twice: alone as the connection parameters, and as a block inside the driver parameters.
    std::string connection = std::string("HostName=\r\nDatabase=") + d.database + "\r\nUser_Name=" + d.user +
                             "\r\nPassword=";
    std::string params = std::string("GetDriverFunc=") + d.driverFunc + "\r\nLibraryName=" + d.library +
                         "\r\nVendorLib=" + d.vendor + "\r\nBlobSize=-1\r\n" + connection + "\r\nLocaleCode=0000";
    // params ends without a line break, so this optional line brings its own in front.
    if (*d.isolation) params += std::string("\r\n") + d.isolation + "=ReadCommited";
    RegisterDriverText(d.name, params, connection, d.description);
  }
}
