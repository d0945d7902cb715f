/*
 * Turns numeric engine results into message texts and exceptions, and converts between field kind
 * numbers and field types. A failing code takes one path: a lookup in the message table, then
 * substitution of the session name for "%s", then, for table calls, the table name in front and
 * perhaps a lock owner behind, and finally a throw of PDXError. The owner is joined after the
 * substitution, so its characters are not interpreted. The field kind maps are separate from this
 * and share one array, read by index in one direction and searched in the other. Both tables are
 * constant.
 */
#include "paradox/pdxerrors.h"

#include <map>

namespace {

// The map is a local static, so it is built on the first call and lives until the program ends,
// which keeps the returned reference and the text pointers valid. Gaps between codes are allowed.
// Only one of two entries with the same code would survive.
const std::map<int, const char*>& Messages() {
  static const std::map<int, const char*> m = {
      {3, "Cannot open Table"},
      {4, "Cannot close Table"},
      {5, "GetField"},
      {6, "Record key deleted"},
      {7, "Record Changed or Deleted"},
      {8, "Unique / Primary Key violation"},
      {9, "No current record"},
      {10, "Table is empty"},
      {11, "BOF Encountered"},
      {12, "EOF Encountered"},
      {13, "Record not found"},
      {14, "No Index"},
      {15, "Delete failed"},
      {16, "Index corrupt"},
      {17, "File Version unknown"},
      {18, "File Version not supported"},
      {20, "Cannot create Table"},
      {21, "Cannot create Primary Key / Ynn"},
      {22, "Cannot create Blob File"},
      {23, "Cannot create Secondary index"},
      {24, "Cannot create Secondary index without Primary key"},
      {25, "File not found"},
      {26, "File already exists"},
      {27, "Incorrect Key Field Count in Index Description"},
      {28, "Key Field numbers are incorrect"},
      {29, "Duplicate Key Fields"},
      {30, "End of Blob"},
      {31, "Invalid Blob offset"},
      {32, "Invalid Blob handle"},
      {33, "Not a Blob"},
      {34, "Blob not open"},
      {35, "Blob opened"},
      {36, "No Blob"},
      {37, "Blob read"},
      {38, "Blob write"},
      {39, "Blob corrupt"},
      {40, "Error opening Blob stream"},
      {41, "Cannot find Blob file (.MB)"},
      {42, "Invalid handle"},
      {43, "Field out of range"},
      {44, "A table can only have one Primary Key"},
      {50, "Filter expression"},
      {51, "Invalid filter handle"},
      {52, "No such filter"},
      {60, "Table lock timeout"},
      {61, "Unable to release Table lock"},
      {62, "Record lock timeout"},
      {63, "Unable to release Record lock"},
      {70, "Cannot create index on\r\nBytes, Boolean, Memo, Graphic, FmtMemo, OLE or Binary Fields"},
      {71, "Primary Key fields must be located in sequence\r\nat the beginning of the Table structure"},
      {75, "Incorrect BlockSize (1024, 2048, 4096, 16384,32768)"},
      {80, "Invalid field name"},
      {81, "No field name"},
      {82, "Duplicate field name"},
      {83, "Only one AutoInc field allowed per table"},
      {84, "Invalid identifier length"},
      {85, "Unable to restructure index"},
      {86, "Cannot delete active index"},
      {87, "Cannot delete primary index on an open table"},
      {88, "Exclusive table access required"},
      {89, "Record exceeds maximum size"},
      {90, "Unknown Field/Data Type"},
      {107, "Cannot start session (%s)"},
      {108, "Alias not found"},
      {109, "Alias already exists"},
      {110, "Cannot open database %s"},
      {111, "Not a Paradox alias"},
      {112, "Path does not exist"},
      {113, "Alias name is missing"},
      {120, "Invalid parameters"},
      {121, "Invalid bookmark"},
      {130, "Shared Path not set"},
      {131, "Language driver not found"},
      {132, "Language driver character set resource is corrupt"},
      {140, ".VAL file is out of Date"},
      {141, ".DB and .VAL Field count differ"},
      {142, ".DB and .VAL Fields differ"},
      {150, "Field value required"},
      {151, "Value violates minimum constraint"},
      {152, "Value violates maximum constraint"},
      {153, "Value not found in lookup table"},
      {154, "Referential Integrity violation : Master does not exist"},
      {155, "RI violation: Master has detail records.\r\nCannot delete / modify or empty"},
      {156, "RI violation: Cannot Null master in master/detail relation"},
      {157, "RI violation: Cannot create Null detail record in master/detail relation"},
      {158, "ValCheck No out of range"},
      {159, "ValCheck Field does not exist"},
      {160, "ValCheck does not allow Min/Max range on the specified DataType"},
      {161, "ValCheck does not allow Default value on the specified DataType"},
      {162, "ValCheck does not allow Picture (Format) on the specified DataType"},
      {163, "Lookup Table not found"},
      {164, "RIntNo not found"},
      {165, "RI: Parent table not found"},
      {166, "RI: Circular Reference"},
      {167, "RI: Master and Dependant link fields are not the same type and size"},
      {168, "ValChecks were updated and should be saved or cancelled"},
      {169, "Referential Integrity was updated and should be saved or cancelled"},
      {170, "RI Parent not Indexed"},
      {171, "Field cannot be linked to multiple parents"},
      {172, "RI: not enough fields in Parent's key"},
      {173, "Cannot delete an index used for Referential Integrity"},
      {174, "Cannot modify or delete fields used by Referential Integrity"},
      {175, "Cannot move Primary key fields: Dependant table(s) exist"},
      {176, "Data integrity violation(s) exist. Details in !Filename.DB"},
      {177, "Incorrect RI Key Field Count"},
      {178, "Incorrect RI Field Numbers"},
      {179, "Duplicate RI Fields"},
      {180, "Cannot index on RI Field"},
      {181, "RI Field Count differs from Parent PK Field Count"},
      {182, "Cannot use AutoInc in RI Child to reference Parent PK"},
      {183, "Duplicate RI Constraint"},
      {184, "Duplicate RI Name"},
      {185, "ValCheck does not allow Lookup Table on the specified DataType"},
      {186, "ValCheck FieldNo is not valid"},
      {187, "Lookup Fields differ in Type and/or Size"},
      {188, "Table and Lookup table cannot be the same"},
      {189, "Invalid Minimum Value in ValCheck"},
      {190, "Invalid Maximum Value in ValCheck"},
      {191, "Invalid Default Value in ValCheck"},
      {192, "Invalid Index Name"},
      {193, "Invalid RI Constraint Name"},
      {201, "Open Error: Table in Exclusive use"},
      {202, "Open Error: Table in use (Cannot open Exclusive)"},
      {203, "Table is Locked"},
      {204, "Record is Locked by another user"},
      {205, "Maximum instances (of the same table and application) exceeded (255)"},
      {250, "Duplicate index Names"},
  };
  return m;
}

}  // namespace

// Returns the raw pattern: the texts of 107 and 110 still contain "%s", so a caller that shows
// them passes them through PDXFormat first. A code such as 19, which is not in the map, falls
// through to the numbered text.
std::string PDXErrorMessage(int code) {
  auto it = Messages().find(code);
  if (it != Messages().end()) return it->second;
  return "Database Error: " + std::to_string(code);
}

// Makes one pass over pattern and appends arg whole, so a "%s" inside arg is not expanded again.
// For example, "Cannot open database %s" with "Default" gives "Cannot open database Default".
std::string PDXFormat(const std::string& pattern, const std::string& arg) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The length test keeps the look at the next character inside the string. A "%" at the very
    // end, or one before another character such as "d", is copied unchanged.
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        out += arg;
        // Skips the second character of the pair; the loop's own increment skips the "%".
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

bool CheckPDXResult(const std::string& tableName, const std::string& sessionName, int code,
                    const std::function<std::string()>& lockOwner) {
  if (code == 0 || code == 1 || code == 2) return true;
  std::string text = tableName + ": " + PDXFormat(PDXErrorMessage(code), sessionName);
  // The owner is asked for only once the call has failed with a code from 200 to 210. Testing
  // lockOwner first matters because calling an empty std::function throws std::bad_function_call,
  // which would replace the PDXError.
  if (code >= 200 && code <= 210 && lockOwner) {
    std::string owner = lockOwner();
    // Keeps at most 15 bytes of the name. The empty test comes afterwards, so a missing owner adds
    // no line break.
    if (owner.size() > 15) owner.resize(15);
    if (!owner.empty()) text += "\r\n" + owner;
  }
  throw PDXError(text);
}

// Codes 1 and 2 raise here, unlike in CheckPDXResult. They have no entry in the map, so code 1
// gives "Database Error: 1".
void CheckPDXSessionResult(const std::string& sessionName, int code) {
  if (code != 0) throw PDXError(PDXFormat(PDXErrorMessage(code), sessionName));
}

namespace {
// The position in the array is the field kind, so reordering entries changes both maps. The 17
// types are all different, which lets a kind from 0 to 16 survive a round trip through both
// functions.
const TFieldType kKindTypes[17] = {ftString,   ftBytes, ftSmallint, ftInteger, ftAutoInc, ftFloat,
                                   ftCurrency, ftBCD,   ftBoolean,  ftDate,    ftTime,    ftDateTime,
                                   ftMemo,     ftGraphic, ftFmtMemo, ftParadoxOle, ftBlob};
}

TFieldType PDXFieldKindToFieldType(int kind) {
  // The range test must come before the array access, since kind is a plain int and may be
  // negative or above 16.
  if (kind < 0 || kind > 16) return ftUnknown;
  return kKindTypes[kind];
}

std::uint8_t FieldTypeToPDXFieldKind(TFieldType type) {
  // The search starts at 1 because 0 is the answer both for ftString, which is entry 0, and for a
  // type that is not in the array. A caller cannot tell these two apart from the result.
  for (int k = 1; k <= 16; ++k)
    if (kKindTypes[k] == type) return static_cast<std::uint8_t>(k);
  return 0;
}
