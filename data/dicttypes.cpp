/*
 * Converts the data dictionary's values between their numeric form and their text form, and takes
 * qualified names and delimited lists apart. The letter table drives both directions of the field
 * types, so FieldTypeToText and TextToFieldType stay in step through it, while the reference types
 * have their own pair of switch and index string. Nothing here keeps state between calls. Unknown
 * codes and letters fall back to "Z" or 0; errors are raised only for a string size that is no
 * number and for a title list that is too short.
 */
#include "data/dicttypes.h"

#include "base/format.h"
#include "base/textcodec.h"
#include "db/fieldtype.h"

namespace {

struct TLetter {
  char letter;
  std::uint8_t type;
};
// Searched by letter and by type alike, so both columns must stay free of duplicates: the first
// match wins. Letters are stored in upper case, because LetterToFieldType raises its input before
// comparing.
constexpr TLetter kLetters[] = {
    {'A', ftString}, {'S', ftSmallint}, {'I', ftInteger}, {'L', ftBoolean}, {'F', ftFloat},   {'D', ftDate},
    {'@', ftDateTime}, {'B', ftBlob},   {'M', ftMemo},    {'G', ftGraphic}, {'!', ftFmtMemo}, {'W', kDictDocumentType},
};

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string FieldTypeToLetter(int fieldType) {
  for (const auto& l : kLetters)
    if (l.type == fieldType) return std::string(1, l.letter);
  return "Z";
}

std::string FieldTypeToText(int fieldType, int size) {
  const std::string letter = FieldTypeToLetter(fieldType);
  // Only these two letters carry a size. A type outside the table with size 8 becomes "Z8", which
  // reads back as type 0 and size 8: the size survives, the type does not.
  if (letter == "A" || letter == "Z") return letter + std::to_string(size);
  return letter;
}

std::uint8_t LetterToFieldType(char letter) {
  const char c = UpperAscii(letter);
  for (const auto& l : kLetters)
    if (l.letter == c) return l.type;
  return 0;
}

void TextToFieldType(std::string_view text, std::uint8_t& fieldType, int& size) {
  fieldType = 0;
  size = 0;
  if (text.empty()) return;
  const std::string upper = UpperCase(text);
  fieldType = LetterToFieldType(upper[0]);
  const std::string rest = upper.substr(1);
  // A string needs its size, so "A" alone or "Ax" raises the conversion error. For other letters
  // the number is optional: "I" gives size 0 and "Q12" gives type 0 with size 12.
  if (fieldType == ftString) {
    size = StrToInt(rest);
    return;
  }
  int n = 0;
  size = TryStrToInt(rest, n) ? n : 0;
}

void ReferTypeName(int code, std::string& name) { name = ReferTypeName(code); }

std::string ReferTypeName(int code) {
  switch (code) {
    case 1: return "代码引用";
    case 2: return "叶代码引用";
    case 3: return "部分代码引用";
    case 4: return "库间引用";
    case 5: return "级联删除库间引用";
    case 6: return "禁删主记录库间引用";
    default: return "无引用";
  }
}

std::string LeafCodeRefusal(const std::string& fieldLabel) {
  return "字段 “" + fieldLabel + "” 的引用类型是 “" + ReferTypeName(2) + "” \r\n你必须选择最后一级节点，不能选择中间节点！";
}

std::string ReferTypeToLetter(int code) {
  // The position in the string is the code: 4 picks 'R'. The order must match the cases of
  // LetterToReferType and ReferTypeName.
  static const char* const letters = "ZCGHRDN";
  return std::string(1, code >= 0 && code <= 6 ? letters[code] : 'Z');
}

std::uint8_t LetterToReferType(std::string_view text) {
  if (text.empty()) return 0;
  switch (UpperAscii(text[0])) {
    case 'C': return 1;
    case 'G': return 2;
    case 'H': return 3;
    case 'R': return 4;
    case 'D': return 5;
    case 'N': return 6;
    default: return 0;
  }
}

void ExtractTableName(std::string_view qualifiedName, std::string& tableName) {
  tableName = ExtractTableName(qualifiedName);
}

std::string ExtractTableName(std::string_view qualifiedName) {
  const std::size_t mark = qualifiedName.find("__");
  return std::string(mark == std::string_view::npos ? qualifiedName : qualifiedName.substr(0, mark));
}

void StripFieldSuffix(std::string_view name, std::string& result) { result = StripFieldSuffix(name); }

std::string StripFieldSuffix(std::string_view name) {
  // A single "__" does not match, so the table separator survives: in "T__F___2" the mark is found
  // at 4, leaving "T__F".
  const std::size_t mark = name.find("___");
  return std::string(mark == std::string_view::npos ? name : name.substr(0, mark));
}

bool IsValidName(std::string_view name, int maxLength) {
  if (name.empty() || static_cast<int>(name.size()) > maxLength) return false;
  if (!(name[0] >= 'A' && name[0] <= 'Z')) return false;
  // Plain byte ranges, independent of the locale: lower-case letters, quotes, dots, slashes and
  // the bytes of non-ASCII characters are all refused.
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  return true;
}

std::vector<std::string> SplitText(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  // After a trailing delimiter pos equals the size and the loop ends, so "a;" gives one piece. Two
  // delimiters in a row still give an empty piece.
  while (pos < text.size()) {
    const std::size_t next = text.find(delimiter, pos);
    if (next == std::string_view::npos) {
      pieces.push_back(Trim(text.substr(pos)));
      break;
    }
    pieces.push_back(Trim(text.substr(pos, next - pos)));
    pos = next + 1;
  }
  return pieces;
}

std::string CutShort(std::string_view text, std::size_t maxBytes) { return gbk::Cut(text, maxBytes); }

void TextToMeanInfos(const std::string& meanFields, const std::string& meanTitles, TMeanInfos& infos) {
  infos.clear();
  std::string fields = meanFields, titles = meanTitles;
  const bool useTitles = !titles.empty();
  std::size_t mark;
  while ((mark = fields.find(';')) != std::string::npos) {
    TMeanInfo info;
    info.MeanField = CutShort(fields.substr(0, mark), 255);
    if (useTitles) {
      const std::size_t t = titles.find(';');
      // Titles are used up in step with the fields. For "A;B;C" with "x;y" the second round finds
      // no ';' left in "y" and raises, and the message shows what remains, "B;C" and "y". The
      // pairs read before that stay in infos.
      if (t == std::string::npos)
        throw EKXError(Format("字段标题的个数少于字段数目 字段：%s, 标题：%s", {fields, titles}));
      info.MeanTitle = CutShort(titles.substr(0, t), 255);
      titles.erase(0, t + 1);
    }
    fields.erase(0, mark + 1);
    infos.push_back(std::move(info));
  }
  // What follows the last ';' is also an entry, so even an empty field text gives one. The last
  // title takes all the text left over: "A" with "x;y" pairs A with "x;y".
  TMeanInfo last;
  last.MeanField = CutShort(fields, 255);
  if (useTitles) last.MeanTitle = CutShort(titles, 255);
  infos.push_back(std::move(last));
}

void MeanInfosToText(const TMeanInfos& infos, std::string& meanFields, std::string& meanTitles) {
  meanFields.clear();
  meanTitles.clear();
  bool anyTitle = false;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (i > 0) {
      meanFields += ';';
      meanTitles += ';';
    }
    meanFields += infos[i].MeanField;
    meanTitles += infos[i].MeanTitle;
    if (!infos[i].MeanTitle.empty()) anyTitle = true;
  }
  // Without a title the loop has still gathered separators, such as ";" for two fields. Clearing
  // them makes "no titles" come back as an empty text.
  if (!anyTitle) meanTitles.clear();
}
