#pragma once
// The small vocabulary of the data dictionary: the one-letter field types of L_Field,
// the reference types of L_Refer, qualified field names (TABLE__FIELD, an optional
// "___n" suffix on dataset fields), valid names, and the ';' lists of meaning fields.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"

class TStringList;

// Every failure of the data dictionary.
class EKXError : public Exception {
  using Exception::Exception;
};

// The dictionary's document type: a blob that holds a document.
constexpr std::uint8_t kDictDocumentType = 28;

// "A" string, "S" 16-bit, "I" 32-bit, "L" Boolean, "F" float, "D" date, "@" date-time,
// "B" blob, "M" memo, "G" picture, "!" formatted memo, "W" document; "Z" for any other.
std::string FieldTypeToLetter(int fieldType);
// The letter with the size for strings ("A20") and after "Z" ("Z7").
std::string FieldTypeToText(int fieldType, int size);
// The code of one letter (upper-cased first); 0 for a letter not in the table.
std::uint8_t LetterToFieldType(char letter);
// A whole column text: "a10" gives 1 and 10, "Z7" 0 and 7, "Zx" 0 and 0; after "A" the
// size must be a number (else the conversion error is raised).
void TextToFieldType(std::string_view text, std::uint8_t& fieldType, int& size);

// Reference types: 0 none, 1 code "C", 2 leaf code "G", 3 partial code "H", 4 table "R",
// 5 cascading delete "D", 6 master deletion forbidden "N".
void ReferTypeName(int code, std::string& name);
std::string ReferTypeName(int code);
std::string ReferTypeToLetter(int code);  // "Z" for 0
std::uint8_t LetterToReferType(std::string_view text);
inline bool IsCodeReferType(int t) { return t >= 1 && t <= 3; }
// The refusal of a code with codes under it in a field that takes only last-level codes
// (type 2), given the field's label: "字段 “学位” 的引用类型是 “叶代码引用” \r\n你必须选择
// 最后一级节点，不能选择中间节点！".
std::string LeafCodeRefusal(const std::string& fieldLabel);

// The part before the first "__", or the whole text.
void ExtractTableName(std::string_view qualifiedName, std::string& tableName);
std::string ExtractTableName(std::string_view qualifiedName);
// The part before the first "___", or the whole text.
void StripFieldSuffix(std::string_view name, std::string& result);
std::string StripFieldSuffix(std::string_view name);

// 1 to maxLength characters of "0"-"9", "A"-"Z" and "_", the first a letter.
bool IsValidName(std::string_view name, int maxLength);
inline bool IsValidIndexName(std::string_view name) { return IsValidName(name, 20); }
// A name that may stand for a table in filter texts and file names (at most 40).
inline bool IsValidTableName(std::string_view name) { return IsValidName(name, 40); }

// The pieces of text between delimiters, each trimmed; an empty text gives none, a
// trailing delimiter adds no empty piece, a leading one an empty first piece.
std::vector<std::string> SplitText(std::string_view text, char delimiter);

// Meaning fields of a table reference, paired with their captions.
struct TMeanInfo {
  std::string MeanField;  // at most 255 bytes
  std::string MeanTitle;  // at most 255 bytes
};
using TMeanInfos = std::vector<TMeanInfo>;
// Raises EKXError "字段标题的个数少于字段数目 字段：%s, 标题：%s" when titles are given
// but fewer than the fields.
void TextToMeanInfos(const std::string& meanFields, const std::string& meanTitles, TMeanInfos& infos);
void MeanInfosToText(const TMeanInfos& infos, std::string& meanFields, std::string& meanTitles);

// The text cut to at most maxBytes bytes of GBK, never splitting a character (the width
// of the dictionary's short strings).
std::string CutShort(std::string_view text, std::size_t maxBytes);
