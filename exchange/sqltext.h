#pragma once
// Data definition texts for the SQL servers a supplier may stand for, used by the server
// import to make its temporary table, and the register of server driver settings.
//
// Server kinds are the supplier's GetDatabaseKind: 4 to 9 are SQL servers; kinds 4 and 5
// take the key and index texts, kind 7 has its own type names and index naming. The local
// supplier (kind 2) never comes here.
//
// Every name written into a text is checked first (CheckSqlName): a name that is no plain
// identifier raises instead of reaching a statement.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/field.h"

class TDataSet;

// Raises "名称“…”不能用在SQL语句中" unless name is a letter or "_" followed by letters,
// digits and "_" (at most 128 bytes); what names a table or field in SQL text passes here.
void CheckSqlName(const std::string& name);
bool IsSqlName(const std::string& name);

// Appends the column type of a field of that type and size on that server kind to text,
// with " NOT NULL" (required) or " NULL"; a boolean and an auto-increment field get no
// suffix, a type without a column type gets the suffix alone. Raises "Oracle不支持自增字段"
// for an auto-increment field on kind 7.
void ColumnTypeText(int serverKind, TFieldType type, int size, std::string& text, bool required);
// The definition's name, a blank and its column type.
std::string ColumnDefinition(int serverKind, const TFieldDef& def);
// "(" + the definitions of the dataset's field definitions, separated by "," + ")".
std::string ColumnList(int serverKind, TDataSet& dataSet);
// A ";" list of fields written with ",".
std::string CommaFieldList(const std::string& fields);
// The key or index statement: bit 0 of options a primary key, bit 1 unique (a constraint
// when the name starts with table + "_UQ"), neither a plain index; empty text on server
// kinds other than 4, 5 and 7. fields is a ";" list.
void IndexDDLText(int serverKind, const std::string& table, const std::string& indexName, std::string& text,
                  unsigned options, const std::string& fields);

// The server drivers known to the program: per driver name its driver parameters, its
// connection parameters and a description. The program fills one at start and frees it
// at the end; nothing reads it yet.
class TDriverRegister {
 public:
  struct TDriver {
    std::vector<std::string> DriverParams;
    std::vector<std::string> ConnectionParams;
    std::string Description;
  };
  // Raises "指定的驱动程序名 %s 已经存在，登记失败" for a name already registered.
  void RegisterDriver(const std::string& name, const std::vector<std::string>& driverParams,
                      const std::vector<std::string>& connectionParams, const std::string& description);
  // As RegisterDriver, each text one entry per line.
  void RegisterDriverText(const std::string& name, const std::string& driverParamsText,
                          const std::string& connectionParamsText, const std::string& description);
  // Registers the four drivers the program knows: "ASA", "SQLServer", "Oracle", "MYSQL".
  void RegisterDefaultDrivers();
  const TDriver* Find(const std::string& name) const;
  std::vector<std::string> Names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::map<std::string, TDriver> drivers_;
};
