/*
 * Converts data packets to XML documents and back. Reading decodes the bytes to UTF-8, parses them
 * into a tree of elements, then takes fields, parameters and rows from it; the change log is
 * applied after the rows, because it refers to them by number. Writing streams the other way:
 * metadata first, then one ROW at a time, with values fetched through a callback and encoded
 * pieces handed to a sink. Both directions share the type table and the text forms of values, so a
 * form changed on one side needs its match on the other. A modified row is stored as its
 * difference from the row it replaces, which makes row order matter to both.
 */
#include "db/packetxml.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "base/datetime.h"
#include "base/format.h"
#include "base/textcodec.h"
#include "db/packet.h"
#include "db/packetstream.h"

// ---------------------------------------------------------------- XML reader

const std::string* TXmlElement::Attribute(std::string_view attrName) const {
  // The result points into this element, so it is good only while the attribute list stays
  // unchanged. Null means the attribute is absent, which callers tell apart from an attribute with
  // an empty value.
  for (const auto& a : attributes)
    if (a.first == attrName) return &a.second;
  return nullptr;
}

const TXmlElement* TXmlElement::Child(std::string_view childName) const {
  // The first match wins: a second METADATA or ROWDATA under the root would be passed over without
  // an error.
  for (const auto& c : children)
    if (c.name == childName) return &c;
  return nullptr;
}

bool IsXmlNameStart(unsigned char c) {
  // Bytes from 0x80 up are parts of multi-byte UTF-8 characters. Accepting them all lets Chinese
  // field names serve as attribute names without decoding them here.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsXmlNameChar(unsigned char c) { return IsXmlNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Returns an empty string on success, otherwise the reason, with badAt set to the offset within
// raw; the caller adds its own position. On failure out may already hold the part before the
// error. The two modes differ in how they treat white space: attribute values turn tabs and line
// ends into blanks, element text keeps them and only normalizes line ends.
std::string AppendXmlCharData(std::string_view raw, std::string& out, bool attribute, std::size_t& badAt) {
  if (raw.find_first_of(attribute ? "&<\r\t\n" : "&<\r") == std::string_view::npos) {
    out += raw;  // nothing to resolve
    return {};
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const std::size_t semi = raw.find(';', i);
      badAt = i;
      // The reference name may be at most 11 characters long, so a stray ampersand is reported at
      // once rather than pairing with a semicolon far down the text.
      if (semi == std::string_view::npos || semi - i > 12) return "引用错误";
      const std::string_view ref = raw.substr(i + 1, semi - i - 1);
      if (ref == "lt") out += '<';
      else if (ref == "gt") out += '>';
      else if (ref == "amp") out += '&';
      else if (ref == "quot") out += '"';
      else if (ref == "apos") out += '\'';
      else if (!ref.empty() && ref[0] == '#') {
        // For "&#x4E2D;" the digits are "4E2D", read in base 16; "&#65;" is read in base 10 and
        // gives "A".
        const bool hex = ref.size() > 1 && ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        std::uint32_t cp = 0;
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // from_chars stops at the first character it can't use, so the end pointer must be
        // compared as well. Zero, surrogates and values past 0x10FFFF are not characters XML can
        // carry.
        if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size() || cp == 0 ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          return "字符引用错误";
        gbk::AppendUtf8(out, cp);
      } else {
        return "未知的实体“" + std::string(ref) + "”";
      }
      i = semi;
    } else if (c == '<') {
      badAt = i;
      return "值中出现“<”";
    } else if (attribute && (c == '\t' || c == '\n' || c == '\r')) {
      // A CR LF pair counts as one line end and gives one blank, not two.
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += ' ';
    } else if (c == '\r') {
      // The CR of a CR LF pair is dropped and the LF is copied on the next turn, while a lone CR
      // becomes LF: "a\r\nb" and "a\rb" both give "a\nb".
      if (!(i + 1 < raw.size() && raw[i + 1] == '\n')) out += '\n';
    } else {
      out += c;
    }
  }
  return {};
}

// Control characters go out as numeric references because the reader turns a literal tab or line
// end in an attribute into a blank. A memo's line feed written as "&#10;" comes back as a line
// feed. Both kinds of quote are escaped, so the result fits either quoting style.
std::string XmlEscape(std::string_view text) {
  std::string r;
  r.reserve(text.size() + 8);
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '&': r += "&amp;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default:
        if (u < 0x20) {
          r += "&#" + std::to_string(u) + ";";
        } else {
          r += c;
        }
    }
  }
  return r;
}

namespace {

[[noreturn]] void XmlFail(const std::string& what, std::size_t pos) {
  // pos is a zero-based offset into the decoded text, while the message counts from 1.
  throw EPacketError("XML数据包已损坏：" + what + "（在第 " + std::to_string(pos + 1) + " 个字符处）");
}

}  // namespace

// Checks the form of the sequences: the lead byte sets how many continuation bytes (10xxxxxx) must
// follow. DecodeDocument uses the answer to choose between UTF-8 and GBK when the document names
// no encoding.
bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) n = 2;
    else if (c >= 0xF0 && c <= 0xF4) n = 3;
    else return false;
    // i is below s.size() here, so the subtraction can't wrap. A sequence cut off by the end of
    // the text fails here, before the loop below reads past it.
    if (n > s.size() - i - 1) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

namespace {

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Turns the document into UTF-8 text.
std::string DecodeDocument(std::string_view bytes) {
  // A UTF-16 byte order mark gets its own error; otherwise the bytes would go on to the GBK
  // decoder and fail later with a misleading message.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
    throw EPacketError("XML数据包采用UTF-16编码，本程序不支持");
  bool bom = bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (bom) bytes.remove_prefix(3);
  std::string encoding;
  // The declaration is searched as raw bytes, before the encoding is known. That works because the
  // supported encodings write these ASCII characters as the same single bytes.
  if (bytes.substr(0, 5) == "<?xml") {
    std::size_t end = bytes.find("?>");
    if (end == std::string_view::npos) XmlFail("XML声明没有结束", 0);
    std::string_view decl = bytes.substr(0, end);
    std::size_t e = decl.find("encoding");
    if (e != std::string_view::npos) {
      std::size_t q = decl.find_first_of("\"'", e);
      if (q == std::string_view::npos) XmlFail("编码声明错误", e);
      std::size_t q2 = decl.find(decl[q], q + 1);
      if (q2 == std::string_view::npos) XmlFail("编码声明错误", e);
      encoding = UpperAscii(decl.substr(q + 1, q2 - q - 1));
    }
  }
  // The byte order mark already settles the encoding, so a declaration that contradicts it is
  // refused rather than one of the two being picked.
  if (bom && !encoding.empty() && encoding != "UTF-8" && encoding != "UTF8")
    throw EPacketError("XML数据包带有UTF-8标记，却声明编码为 " + encoding);
  if (encoding.empty()) {
    // With no encoding named, text that passes as UTF-8 is taken as UTF-8 and the rest as GBK. The
    // order matters: GBK text seldom happens to form valid UTF-8, but UTF-8 bytes can often be
    // read as GBK characters.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return gbk::Decode(bytes);
  }
  if (encoding == "UTF-8" || encoding == "UTF8") {
    if (!IsValidUtf8(bytes)) throw EPacketError("XML数据包不是有效的UTF-8文本");
    return std::string(bytes);
  }
  if (encoding == "GBK" || encoding == "GB2312" || encoding == "GB18030" || encoding == "CP936" ||
      encoding == "WINDOWS-936" || encoding == "X-GBK")
    return gbk::Decode(bytes);
  if (encoding == "ISO-8859-1" || encoding == "LATIN1" || encoding == "US-ASCII" || encoding == "ASCII") {
    std::string r;
    r.reserve(bytes.size());
    // In Latin-1 the byte value is the code point, so 0xE9 becomes U+00E9. ASCII is handled as a
    // subset of it.
    for (unsigned char c : bytes) gbk::AppendUtf8(r, c);
    return r;
  }
  throw EPacketError("XML数据包采用的编码 " + encoding + " 本程序不支持");
}

bool IsNameStart(unsigned char c) { return IsXmlNameStart(c); }
bool IsNameChar(unsigned char c) { return IsXmlNameChar(c); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A recursive-descent parser over decoded text. pos_ is the one cursor: methods move it past what
// they accept, and an error throws, so there is no backtracking. It holds a view, so the text must
// outlive the parser.
class XmlParser {
 public:
  XmlParser(std::string_view text, const TXmlLimits& limits) : s_(text), limits_(limits) {}

  TXmlElement Document() {
    SkipMisc(true);
    if (!At("<") || pos_ >= s_.size()) XmlFail("没有根元素", pos_);
    TXmlElement root;
    Element(root, 1);
    SkipMisc(false);
    if (pos_ != s_.size()) XmlFail("根元素之后还有内容", pos_);
    return root;
  }

 private:
  // substr shortens the piece at the end of the text, so a comparison there is simply false. pos_
  // may equal the text's size but must not pass it, or substr would throw.
  bool At(std::string_view t) const { return s_.substr(pos_, t.size()) == t; }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  void SkipPast(std::string_view end, const char* what) {
    std::size_t e = s_.find(end, pos_);
    if (e == std::string_view::npos) XmlFail(std::string(what) + "没有结束", pos_);
    pos_ = e + end.size();
  }

  // Skips blanks, comments and processing instructions on either side of the root; the XML
  // declaration is passed over here too, as a processing instruction. The flag changes nothing but
  // the wording of the error.
  void SkipMisc(bool prolog) {
    for (;;) {
      SkipSpace();
      if (At("<?")) {
        SkipPast("?>", "处理指令");
      } else if (At("<!--")) {
        SkipPast("-->", "注释");
      } else if (At("<!")) {
        // Document type declarations are refused, so a document can't define entities of its own.
        // That is why AppendXmlCharData knows just the five built-in names and character
        // references.
        XmlFail(prolog ? "不接受文档类型声明" : "不应出现的标记", pos_);
      } else {
        return;
      }
    }
  }

  std::string Name() {
    std::size_t b = pos_;
    if (pos_ >= s_.size() || !IsNameStart(static_cast<unsigned char>(s_[pos_]))) XmlFail("此处应为名称", pos_);
    while (pos_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return std::string(s_.substr(b, pos_ - b));
  }

  // Appends the character data s_[b, e) with references resolved.
  void Chars(std::size_t b, std::size_t e, std::string& out, bool attribute) {
    std::size_t at = 0;
    const std::string why = AppendXmlCharData(s_.substr(b, e - b), out, attribute, at);
    if (!why.empty()) XmlFail(why, b + at);
  }

  // Reads one element from its "<" through its end tag, calling itself for children. The caller
  // must have seen the "<", since it is stepped over without a check. The root has depth 1, and
  // the depth limit keeps nested input from exhausting the stack.
  void Element(TXmlElement& el, int depth) {
    if (depth > limits_.maxDepth) XmlFail("元素嵌套过深", pos_);
    ++pos_;  // <
    el.name = Name();
    for (;;) {
      std::size_t before = pos_;
      SkipSpace();
      if (At("/>")) {
        pos_ += 2;
        return;
      }
      if (At(">")) {
        ++pos_;
        break;
      }
      // No blank was skipped and the tag has not ended, so two parts run together, as in
      // a="1"b="2".
      if (pos_ == before) XmlFail("标记<" + el.name + ">中此处应为空格", pos_);
      std::string attr = Name();
      SkipSpace();
      if (!At("=")) XmlFail(attr + "之后应为“=”", pos_);
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) XmlFail(attr + "应为带引号的值", pos_);
      char q = s_[pos_++];
      std::size_t end = s_.find(q, pos_);
      if (end == std::string_view::npos) XmlFail(attr + "的值没有结束", pos_);
      // Duplicates are refused here, so later lookups by name have one possible answer.
      if (el.Attribute(attr)) XmlFail("属性" + attr + "出现两次", pos_);
      std::string value;
      Chars(pos_, end, value, true);
      pos_ = end + 1;
      el.attributes.emplace_back(std::move(attr), std::move(value));
    }
    // Content.
    for (;;) {
      // The tests below go from longer marks to shorter ones, since "<!--" and "<![CDATA[" also
      // begin with "<!" and "<". Reordering them would send comments to the error branch or to
      // Element.
      if (pos_ >= s_.size()) XmlFail("元素<" + el.name + ">没有结束", pos_);
      if (At("</")) {
        pos_ += 2;
        std::string endName = Name();
        SkipSpace();
        if (!At(">")) XmlFail("此处应为“>”", pos_);
        ++pos_;
        if (endName != el.name) XmlFail("</" + endName + ">结束的是<" + el.name + ">", pos_);
        return;
      }
      if (At("<!--")) {
        SkipPast("-->", "注释");
      } else if (At("<![CDATA[")) {
        pos_ += 9;
        std::size_t e = s_.find("]]>", pos_);
        if (e == std::string_view::npos) XmlFail("CDATA段没有结束", pos_);
        // CDATA is copied as it stands: references are not resolved and line ends are not changed.
        // Text pieces separated by comments or children are joined in el.text.
        el.text.append(s_.substr(pos_, e - pos_));
        pos_ = e + 3;
      } else if (At("<?")) {
        SkipPast("?>", "处理指令");
      } else if (At("<!")) {
        XmlFail("不应出现的标记", pos_);
      } else if (At("<")) {
        el.children.emplace_back();
        // The reference to the new child stays valid during the call, because the recursion adds
        // to the child's own list and not to el.children.
        Element(el.children.back(), depth + 1);
      } else {
        std::size_t e = s_.find('<', pos_);
        if (e == std::string_view::npos) e = s_.size();
        Chars(pos_, e, el.text, false);
        pos_ = e;
      }
    }
  }

  std::string_view s_;
  TXmlLimits limits_;
  std::size_t pos_ = 0;
};

}  // namespace

TXmlElement ParseXmlDocument(std::string_view bytes, const TXmlLimits& limits) {
  // The limit applies to the raw bytes and is checked first, before decoding makes a copy that may
  // be larger.
  if (bytes.size() > limits.maxBytes) throw EPacketError("XML数据包过大");
  std::string text = DecodeDocument(bytes);
  XmlParser parser(text, limits);
  return parser.Document();
}

// ---------------------------------------------------------------- XML data packets

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters of 6 bits. The main loop takes full groups, and the remaining
// one or two bytes are padded with "=" to keep the length a multiple of four.
std::string Base64Encode(std::string_view data) {
  std::string r;
  r.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                      static_cast<unsigned char>(data[i + 2]);
    r += kBase64[(v >> 18) & 63];
    r += kBase64[(v >> 12) & 63];
    r += kBase64[(v >> 6) & 63];
    r += kBase64[v & 63];
  }
  if (i < data.size()) {
    // One byte left: "M" (0x4D) is shifted to the top of 24 bits and gives 19 and 16, so "TQ==".
    // With two bytes the third character carries data and one "=" remains.
    std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    r += kBase64[(v >> 18) & 63];
    r += kBase64[(v >> 12) & 63];
    r += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
    r += '=';
  }
  return r;
}

// Blanks are skipped so that wrapped text can be read. On false, out may hold the bytes decoded so
// far.
bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  std::uint32_t acc = 0;
  int bits = 0, pad = 0;
  for (char c : text) {
    if (IsSpace(c)) continue;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else {
      return false;
    }
    // Once padding has begun, nothing but more padding or blanks may follow.
    if (pad) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // bits counts the bits of acc not yet written. For "TQ==" acc is 19*64+16 = 1232 with 12 bits;
    // shifting by 4 gives 77, "M", and the last 4 bits are dropped. Older bits run off the top of
    // acc harmlessly, since the mask takes only the low 8.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return pad <= 2;
}

struct TypeName {
  TFieldType type;
  const char* fieldtype;
  const char* subtype;  // nullptr: none
};

// The writer finds an entry by type and the reader by the pair of names, so both columns must stay
// unique in their own way. "i4" alone is ftInteger, while "i4" with "Autoinc" is ftAutoInc.
constexpr TypeName kTypeNames[] = {
    {ftString, "string", nullptr},        {ftFixedChar, "string", "FixedChar"}, {ftGuid, "string", "Guid"},
    {ftWideString, "string.uni", nullptr}, {ftSmallint, "i2", nullptr},         {ftWord, "ui2", nullptr},
    {ftInteger, "i4", nullptr},           {ftAutoInc, "i4", "Autoinc"},         {ftLargeint, "i8", nullptr},
    {ftBoolean, "boolean", nullptr},      {ftFloat, "r8", nullptr},             {ftCurrency, "r8", "Money"},
    {ftBCD, "fixed", nullptr},            {ftFMTBcd, "fixedFMT", nullptr},      {ftDate, "date", nullptr},
    {ftTime, "time", nullptr},            {ftDateTime, "dateTime", nullptr},    {ftTimeStamp, "SQLdateTime", nullptr},
    {ftBytes, "bin.hex", "Bytes"},        {ftVarBytes, "bin.hex", "VarBytes"},  {ftBlob, "bin.hex", "Binary"},
    {ftMemo, "bin.hex", "Text"},          {ftFmtMemo, "bin.hex", "Formatted"},  {ftGraphic, "bin.hex", "Graphics"},
    {ftTypedBinary, "bin.hex", "TypedBinary"}, {ftParadoxOle, "bin.hex", "ParadoxOle"}, {ftDBaseOle, "bin.hex", "DBaseOle"},
};

bool SameTextAscii(std::string_view a, std::string_view b) { return UpperAscii(a) == UpperAscii(b); }

// Tries the table first, where the subtype must match too, then looser forms. Names are compared
// without regard to ASCII case; name is needed for the error text alone.
TFieldType TypeFromXml(const std::string& fieldtype, const std::string* subtype, const std::string& name) {
  for (const auto& t : kTypeNames) {
    if (!SameTextAscii(fieldtype, t.fieldtype)) continue;
    if (t.subtype == nullptr ? (subtype == nullptr) : (subtype && SameTextAscii(*subtype, t.subtype))) return t.type;
  }
  // Forms written by other tools.
  std::string ft = UpperAscii(fieldtype);
  // Types with no entry of their own go to one that holds their range: a byte fits a small
  // integer, and an unsigned 32-bit value needs the 64-bit type.
  if (ft == "I1" || ft == "UI1") return ftSmallint;
  if (ft == "UI4") return ftLargeint;
  if (ft == "R4") return ftFloat;
  // The exact match failed, so the subtype is unknown. It is ignored and the plain entry for that
  // fieldtype is used.
  if (ft == "I4" || ft == "I2" || ft == "I8" || ft == "R8") {
    for (const auto& t : kTypeNames)
      if (SameTextAscii(fieldtype, t.fieldtype) && t.subtype == nullptr) return t.type;
  }
  if (ft == "STRING") return ftString;
  if (ft == "STRING.UNI") return ftWideString;
  if (ft == "BIN.HEX") {
    if (subtype && (SameTextAscii(*subtype, "WideText"))) return ftMemo;
    return ftBlob;
  }
  throw EPacketError("XML数据包的字段“" + name + "”的类型 " + fieldtype +
                     (subtype ? "（" + *subtype + "）" : std::string()) + " 本程序不支持");
}

std::string DateText(double v) {
  int y, m, d;
  DecodeDate(v, y, m, d);
  char b[16];
  std::snprintf(b, sizeof b, "%04d%02d%02d", y, m, d);
  return b;
}

std::string TimeText(double v) {
  int h, mi, s, ms;
  DecodeTime(v, h, mi, s, ms);
  char b[24];
  // The milliseconds follow the seconds with no point: 12:34:56.789 is written "12:34:56789".
  // ParseXmlTime accepts this form as well as one with a point.
  std::snprintf(b, sizeof b, "%02d:%02d:%02d%03d", h, mi, s, ms);
  return b;
}

std::string FloatXml(double v) {
  char b[40];
  // Fifteen digits keep 0.1 as "0.1". Where that doesn't read back as the same double, as with one
  // third, 17 digits are used, which is enough for any finite double.
  std::snprintf(b, sizeof b, "%.15g", v);
  if (std::strtod(b, nullptr) != v) std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// The counterpart of ValueFromText: a type's form must change in both. AppendXmlRow also compares
// these texts to decide whether a field changed, so values with equal text count as the same
// value.
std::string ValueText(TFieldType type, const Variant& v) {
  switch (type) {
    case ftBoolean: return v.AsBoolean() ? "TRUE" : "FALSE";
    case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: case ftLargeint: return std::to_string(v.AsInt64());
    case ftFloat: case ftCurrency: return FloatXml(v.AsFloat());
    case ftBCD: case ftFMTBcd: return PacketDecimalText(v);
    case ftDate: return DateText(v.AsFloat());
    case ftTime: return TimeText(v.AsFloat());
    case ftDateTime: case ftTimeStamp: return DateText(v.AsFloat()) + "T" + TimeText(v.AsFloat());
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftMemo: case ftFmtMemo: return v.AsString();
    default: return Base64Encode(v.Type() == VarType::Bytes ? v.Bytes() : v.AsString());
  }
}

// Reads exactly count digits. pos and out change only on success, so a caller may go on from pos
// without checking for a partial read.
bool ReadDigits(std::string_view s, std::size_t& pos, int count, int& out) {
  if (pos + static_cast<std::size_t>(count) > s.size()) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    char c = s[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(count);
  out = v;
  return true;
}

// Accepts "20240305" as well as "2024-03-05" or "2024/03/05"; a separator after the year requires
// one after the month. pos is left after the day, which lets the date-time case go on with the
// time.
bool ParseXmlDate(std::string_view s, std::size_t& pos, TDateTime& out) {
  int y, m, d;
  if (!ReadDigits(s, pos, 4, y)) return false;
  bool sep = pos < s.size() && (s[pos] == '-' || s[pos] == '/');
  if (sep) ++pos;
  if (!ReadDigits(s, pos, 2, m)) return false;
  if (sep) {
    if (pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return false;
    ++pos;
  }
  if (!ReadDigits(s, pos, 2, d)) return false;
  return TryEncodeDate(y, m, d, out);
}

// Seconds and fraction are optional. No more than three fraction digits are taken; a fourth is
// left at pos, and the callers refuse it because they require the whole text to be used.
bool ParseXmlTime(std::string_view s, std::size_t& pos, TDateTime& out) {
  int h, mi, sec = 0, ms = 0;
  if (!ReadDigits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !ReadDigits(s, pos, 2, mi)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadDigits(s, pos, 2, sec)) return false;
    if (pos < s.size() && s[pos] == '.') ++pos;
    if (pos < s.size()) {
      std::size_t start = pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) ms = ms * 10 + (s[pos++] - '0');
      // Scales a short fraction up to milliseconds: in "12:34:56.5" one digit was read, so 5 is
      // multiplied by 10 twice and gives 500.
      for (std::size_t k = pos - start; k < 3; ++k) ms *= 10;
    }
  }
  return TryEncodeTime(h, mi, sec, ms, out);
}

// A number exactly as written: no blanks around it.
bool ParseNumber(std::string_view s, double& out) {
  return !s.empty() && !IsSpace(s.front()) && !IsSpace(s.back()) && TryStrToFloat(s, out);
}

bool ParseInt(std::string_view s, std::int64_t& out) {
  // from_chars takes a leading minus but no plus and no blanks, and reports overflow. Comparing
  // the end pointer refuses text such as "12a".
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Turns an attribute's text into a value of the field's type, or throws; where names the row or
// field for the message. Empty text is an error for numbers and dates but a valid empty string or
// empty byte value, since null is expressed by leaving the attribute out.
Variant ValueFromText(TFieldType type, const std::string& text, const std::string& where) {
  // Declared to return a Variant though it only throws, so that the cases below can write "return
  // bad()". The quoted text is cut to 40 bytes to keep the message short.
  auto bad = [&]() -> Variant {
    throw EPacketError("XML数据包" + where + "的值“" + text.substr(0, 40) + "”错误");
  };
  switch (type) {
    case ftBoolean: {
      std::string u = UpperAscii(text);
      if (u == "TRUE" || u == "1") return Variant(true);
      if (u == "FALSE" || u == "0") return Variant(false);
      return bad();
    }
    case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: case ftLargeint: {
      std::int64_t v;
      if (!ParseInt(text, v)) return bad();
      return Variant(v);
    }
    case ftBCD: case ftFMTBcd: {
      Variant d;
      if (!PacketDecimalFromText(text, d)) return bad();
      return d;
    }
    case ftFloat: case ftCurrency: {
      double d;
      if (!ParseNumber(text, d)) return bad();
      return Variant(d);
    }
    case ftDate: {
      std::size_t pos = 0;
      TDateTime d;
      if (!ParseXmlDate(text, pos, d) || pos != text.size()) return bad();
      return Variant::FromDateTime(d);
    }
    case ftTime: {
      std::size_t pos = 0;
      TDateTime t;
      if (!ParseXmlTime(text, pos, t) || pos != text.size()) return bad();
      return Variant::FromDateTime(t);
    }
    case ftDateTime: case ftTimeStamp: {
      std::size_t pos = 0;
      TDateTime d, t = 0;
      if (!ParseXmlDate(text, pos, d)) return bad();
      if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != ' ') return bad();
        ++pos;
        if (!ParseXmlTime(text, pos, t) || pos != text.size()) return bad();
      }
      // For days before day zero the time is subtracted, so the whole part stays the day and the
      // fraction the time: day -1 with time 0.25 is -1.25, not -0.75. A text with a date alone
      // leaves t at 0.
      return Variant::FromDateTime(d < 0 ? d - t : d + t);
    }
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftMemo: case ftFmtMemo:
      return Variant(text);
    default: {
      std::string bytes;
      if (!Base64Decode(text, bytes)) return bad();
      return Variant::FromBytes(std::move(bytes));
    }
  }
}

// Typed parameter values (children of FIELD).
const char* ParamType(const Variant& v) {
  // Must name a type that ParamFromText knows and that fits the text ParamText gives. A decimal is
  // written as "string", so it comes back as a string.
  switch (v.Type()) {
    case VarType::String:
    case VarType::Decimal: return "string";
    case VarType::Integer: return "i8";
    case VarType::Float: return "r8";
    case VarType::Boolean: return "boolean";
    case VarType::DateTime: return "dateTime";
    case VarType::Bytes: return "bin.hex";
    default: return "null";
  }
}

std::string ParamText(const Variant& v) {
  switch (v.Type()) {
    case VarType::String:
    case VarType::Decimal: return v.AsString();
    case VarType::Integer: return std::to_string(v.AsInt64());
    case VarType::Float: return FloatXml(v.AsFloat());
    case VarType::Boolean: return v.AsBoolean() ? "TRUE" : "FALSE";
    case VarType::DateTime: return ValueText(ftDateTime, v);
    case VarType::Bytes: return Base64Encode(v.Bytes());
    default: return "";
  }
}

Variant ParamFromText(const std::string& type, const std::string& text, const std::string& where) {
  // Unlike field types, these names are compared with case. "i4" and "i2" are read as 64-bit
  // integers, although ParamType writes "i8".
  if (type == "string") return Variant(text);
  if (type == "i8" || type == "i4" || type == "i2") return ValueFromText(ftLargeint, text, where);
  if (type == "r8") return ValueFromText(ftFloat, text, where);
  if (type == "boolean") return ValueFromText(ftBoolean, text, where);
  if (type == "dateTime") return ValueFromText(ftDateTime, text, where);
  if (type == "bin.hex") return ValueFromText(ftBlob, text, where);
  if (type == "null") return Variant::Null();
  throw EPacketError("XML数据包" + where + "的参数类型“" + type + "”未知");
}

// Untyped values (attributes of PARAMS and unknown FIELD attributes).
Variant GuessParam(const std::string& text) {
  if (text == "TRUE") return Variant(true);
  if (text == "FALSE") return Variant(false);
  std::int64_t v;
  // Text becomes an integer only if writing the integer would give the same text back. "42" does,
  // while "007" and "-05" stay strings and keep their zeros. Fewer than 19 characters can't
  // overflow 64 bits.
  if (text.size() < 19 && ParseInt(text, v) && (text == "0" || (text[0] != '0' && text.substr(0, 2) != "-0"))) return Variant(v);
  return Variant(text);
}

// An XML attribute name for a field name: letters, digits and "_-." stay, as do
// non-Latin characters; anything else becomes "_".
std::string AttrNameFor(const std::string& name) {
  std::string r;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // The colon is a legal name character, but XML uses it for namespace prefixes, so it is
    // replaced as well.
    r += IsNameChar(u) && c != ':' ? c : '_';
  }
  // "Unit Price" becomes "Unit_Price", "1st" becomes "_1st", and an empty name becomes "_".
  // Different names can thus give one result, which XmlMetadata sorts out.
  if (r.empty() || !IsNameStart(static_cast<unsigned char>(r[0]))) r = "_" + r;
  return r;
}

const std::set<std::string>& FieldAttrs() {
  // ReadXmlField keeps a FIELD attribute not listed here as a parameter of the field. An attribute
  // newly read as a property must be added here, or it would turn up as a parameter too.
  static const std::set<std::string> known = {"attrname", "fieldname", "fieldtype", "WIDTH", "DECIMALS", "SUBTYPE",
                                              "required", "readonly", "hidden", "linkfield", "fixed"};
  return known;
}

// The attribute of a modified row that names its fields that became null.
constexpr const char* kRowNulls = "RowNulls";

// The version a modified row replaces, when it names one.
const TPacketRow* ModifiedFrom(const TPacket& p, const TPacketRow& row) {
  // Null when the row is not modified or its original lies outside the packet; original is
  // negative when there is none.
  if (!(row.state & rsModified) || row.original < 0 || static_cast<std::size_t>(row.original) >= p.rows.size()) return nullptr;
  return &p.rows[static_cast<std::size_t>(row.original)];
}

bool IsTrue(const std::string* v) { return v && (SameTextAscii(*v, "true") || *v == "1"); }

}  // namespace

bool LooksLikeXmlPacket(std::string_view bytes) {
  // UTF-16 text is claimed as XML although it can't be read, so the user gets DecodeDocument's
  // message about the encoding.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) return true;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::size_t i = 0;
  while (i < bytes.size() && IsSpace(bytes[i])) ++i;
  return i < bytes.size() && bytes[i] == '<';
}

namespace {

// The METADATA section: a FIELD per field (its attribute name in attrNames), then the
// packet's parameters and change log.
std::string XmlMetadata(const TPacket& packet, const std::vector<TPacketRowHead>& rows,
                        std::vector<std::string>& attrNames) {
  std::string x = "<METADATA>\n<FIELDS>\n";
  // Row attributes share one name space with the fields, so the two names ReadXmlRow treats
  // specially are taken from the start. A field called RowState gets the attribute name
  // RowState_1.
  std::set<std::string> taken = {"RowState", kRowNulls};
  for (const auto& f : packet.fields) {
    std::string a = AttrNameFor(f.name);
    if (taken.count(a)) {
      // With fields "a b" and "a_b", the first takes "a_b" and the second becomes "a_b_1". Since
      // both now differ from the field's name, fieldname is written for each and the reader
      // restores the real names.
      int n = 1;
      while (taken.count(a + "_" + std::to_string(n))) ++n;
      a += "_" + std::to_string(n);
    }
    taken.insert(a);
    attrNames.push_back(a);
    const TypeName* tn = nullptr;
    for (const auto& t : kTypeNames)
      if (t.type == f.type) tn = &t;
    x += "<FIELD attrname=\"" + XmlEscape(a) + "\"";
    if (a != f.name) x += " fieldname=\"" + XmlEscape(f.name) + "\"";
    x += std::string(" fieldtype=\"") + tn->fieldtype + "\"";
    if (f.size > 0) x += " WIDTH=\"" + std::to_string(f.size) + "\"";
    if (f.precision > 0) x += " DECIMALS=\"" + std::to_string(f.precision) + "\"";
    if (tn->subtype) x += std::string(" SUBTYPE=\"") + tn->subtype + "\"";
    if (f.attributes & pfRequired) x += " required=\"true\"";
    if (f.attributes & pfReadOnly) x += " readonly=\"true\"";
    if (f.attributes & pfHidden) x += " hidden=\"true\"";
    if (f.attributes & pfLink) x += " linkfield=\"true\"";
    if (f.attributes & pfFixed) x += " fixed=\"true\"";
    if (f.params.empty()) {
      x += "/>\n";
    } else {
      x += ">";
      for (const auto& p : f.params)
        x += "<PARAM Name=\"" + XmlEscape(p.name) + "\" Value=\"" + XmlEscape(ParamText(p.value)) + "\" Type=\"" +
             ParamType(p.value) + "\"/>";
      x += "</FIELD>\n";
    }
  }
  x += "</FIELDS>\n<PARAMS";
  if (!packet.changeOrder.empty()) {
    x += " CHANGE_LOG=\"";
    bool first = true;
    for (std::int32_t r : packet.changeOrder) {
      const TPacketRowHead& row = rows[static_cast<std::size_t>(r)];
      if (!first) x += ' ';
      first = false;
      // Row numbers are zero-based in memory and start from 1 in the document, so an original of
      // -1 (none) becomes 0. Row 4 replacing row 1 is written as "5 2" and its state. Widening to
      // 64 bits first keeps the addition from overflowing.
      x += std::to_string(std::int64_t{r} + 1) + " " + std::to_string(std::int64_t{row.original} + 1) + " " +
           std::to_string(row.state);
    }
    x += "\"";
  }
  std::set<std::string> paramNames = {"CHANGE_LOG"};
  for (const auto& p : packet.params) {
    std::string a = AttrNameFor(p.name);
    // PARAMS has no counterpart to fieldname, so a changed name could not be restored on reading.
    // CHANGE_LOG counts as taken because the reader takes that attribute for the log.
    if (a != p.name || paramNames.count(a))
      throw EPacketError("数据包的参数“" + p.name + "”不能写入XML数据包");
    paramNames.insert(a);
    x += " " + a + "=\"" + XmlEscape(ParamText(p.value)) + "\"";
  }
  x += "/>\n</METADATA>\n";
  return x;
}

// Appends the ROW element of values to x. A modified version (originalValues not null)
// carries the fields that differ from the version it replaces; those that became null
// are named in RowNulls.
void AppendXmlRow(const TPacket& packet, const std::vector<std::string>& attrNames, const TPacketRowHead& row,
                  const std::vector<Variant>& values, const std::vector<Variant>* originalValues, std::string& x) {
  x += "<ROW";
  if (row.state != rsUnmodified) x += " RowState=\"" + std::to_string(row.state) + "\"";
  std::string nulls;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const Variant& v = values[k];
    // In a modified version a missing attribute means "as in the original". A field that became
    // null must therefore be named, and a field that stayed null or kept its text is left out. If
    // the original is 1, 2, null and the new version null, 2, 5, the row carries the third field
    // and names the first in RowNulls.
    if (originalValues) {
      const Variant& o = (*originalValues)[k];
      if (v.IsEmptyOrNull()) {
        if (!o.IsEmptyOrNull()) nulls += (nulls.empty() ? "" : " ") + attrNames[k];
        continue;
      }
      if (!o.IsEmptyOrNull() && ValueText(packet.fields[k].type, o) == ValueText(packet.fields[k].type, v)) continue;
    }
    if (v.IsEmptyOrNull()) continue;
    x += " " + attrNames[k] + "=\"" + XmlEscape(ValueText(packet.fields[k].type, v)) + "\"";
  }
  if (!nulls.empty()) x += std::string(" ") + kRowNulls + "=\"" + XmlEscape(nulls) + "\"";
  x += "/>\n";
}

}  // namespace

void WritePacketStreamXml(const TPacket& packet, const std::vector<TPacketRowHead>& rows,
                          const TPacketRowValues& rowValues, const TPacketSink& sink) {
  // The head and change order are checked before anything reaches the sink, and the code below
  // uses the log's entries as indexes. A bad row is found later, when earlier pieces may already
  // have been passed on, so the caller must be ready to discard partial output.
  ValidatePacketHead(packet);
  ValidatePacketChangeOrder(packet, rows);
  std::vector<std::string> attrNames;
  std::string x = "<?xml version=\"1.0\" encoding=\"GB18030\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\">\n" +
                  XmlMetadata(packet, rows, attrNames) + "<ROWDATA>\n";
  // Only rows in the change log keep the link to their original in the document.
  std::vector<char> inLog(rows.size(), 0);
  // The reader learns of an original from CHANGE_LOG alone. A modified row outside the log must be
  // written in full, or its omitted fields would come back as null.
  for (std::int32_t r : packet.changeOrder) inLog[static_cast<std::size_t>(r)] = 1;
  const std::size_t nf = packet.fields.size();
  std::vector<Variant> values, originalValues;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TPacketRowHead& row = rows[i];
    values.assign(nf, Variant::Null());
    rowValues(i, values);
    ValidatePacketRow(packet, i, row, values);
    // The original must come earlier, because the reader fills gaps from front to back and doesn't
    // use an original that follows. Such a row is written in full.
    bool modified = inLog[i] && (row.state & rsModified) && row.original >= 0 &&
                    static_cast<std::size_t>(row.original) < i;
    if (modified) {
      originalValues.assign(nf, Variant::Null());
      // Values are fetched again through the callback, so earlier rows need not be kept in memory.
      // The callback can change the vector's size; if it no longer matches the fields, the row is
      // written in full.
      rowValues(static_cast<std::size_t>(row.original), originalValues);
      modified = originalValues.size() == nf;
    }
    AppendXmlRow(packet, attrNames, row, values, modified ? &originalValues : nullptr, x);
    // The buffer is passed on between rows, so a character is not split across two calls of
    // Encode. The encoding must agree with the GB18030 named in the XML declaration above.
    if (x.size() >= 65536) {
      sink(gbk::Encode(x));
      x.clear();
    }
  }
  x += "</ROWDATA>\n</DATAPACKET>\n";
  sink(gbk::Encode(x));
}

namespace {

// A FIELD element of the METADATA.
TPacketField ReadXmlField(const TXmlElement& fe) {
  const std::string* attrname = fe.Attribute("attrname");
  const std::string* fieldtype = fe.Attribute("fieldtype");
  if (!attrname || attrname->empty()) throw EPacketError("XML数据包的FIELD没有attrname");
  const std::string* fieldname = fe.Attribute("fieldname");
  TPacketField f;
  // attrname is the key used in ROW elements; fieldname, when present, is the real name it was
  // derived from.
  f.name = fieldname ? *fieldname : *attrname;
  if (!fieldtype) throw EPacketError("XML数据包的字段“" + f.name + "”没有fieldtype");
  if (fe.Child("FIELDS")) throw EPacketError("XML数据包的嵌套字段“" + f.name + "”本程序不支持");
  f.type = TypeFromXml(*fieldtype, fe.Attribute("SUBTYPE"), f.name);
  // A missing attribute leaves the field's default in place. The range check comes before the
  // cast, so the value fits an int.
  auto number = [&](const char* attr, int& out) {
    const std::string* v = fe.Attribute(attr);
    if (!v) return;
    std::int64_t n;
    if (!ParseInt(*v, n) || n < 0 || n > 0x7FFFFFF)
      throw EPacketError("XML数据包字段“" + f.name + "”的" + std::string(attr) + "错误");
    out = static_cast<int>(n);
  };
  number("WIDTH", f.size);
  number("DECIMALS", f.precision);
  if (IsTrue(fe.Attribute("required"))) f.attributes |= pfRequired;
  if (IsTrue(fe.Attribute("readonly"))) f.attributes |= pfReadOnly;
  if (IsTrue(fe.Attribute("hidden"))) f.attributes |= pfHidden;
  if (IsTrue(fe.Attribute("linkfield"))) f.attributes |= pfLink;
  if (IsTrue(fe.Attribute("fixed"))) f.attributes |= pfFixed;
  // Both unknown attributes and PARAM children end up in f.params. An attribute has no type, so
  // its value is guessed, as is that of a PARAM without Type.
  for (const auto& a : fe.attributes)
    if (!FieldAttrs().count(a.first)) f.params.push_back({a.first, GuessParam(a.second)});
  for (const auto& pe : fe.children) {
    if (pe.name != "PARAM") continue;
    const std::string* n = pe.Attribute("Name");
    const std::string* v = pe.Attribute("Value");
    const std::string* t = pe.Attribute("Type");
    if (!n || !v) throw EPacketError("XML数据包字段“" + f.name + "”的PARAM不完整");
    f.params.push_back({*n, t ? ParamFromText(*t, *v, "字段“" + f.name + "”") : GuessParam(*v)});
  }
  return f;
}

// A ROW element (row number rowNo, from 1). Fields the row does not carry stay Empty.
TPacketRow ReadXmlRow(const TXmlElement& re, const TPacket& p, const std::map<std::string, std::size_t>& byAttr,
                      std::size_t rowNo) {
  TPacketRow row;
  // Empty and Null differ here: Empty means the row said nothing about the field, Null that
  // RowNulls named it. ReadPacketXml fills in the Empty ones later, so storing Null here too early
  // would lose values inherited from the original.
  row.values.assign(p.fields.size(), Variant());
  for (const auto& a : re.attributes) {
    if (a.first == kRowNulls) {
      std::size_t i = 0;
      const std::string& names = a.second;
      while (i < names.size()) {
        while (i < names.size() && IsSpace(names[i])) ++i;
        std::size_t b = i;
        while (i < names.size() && !IsSpace(names[i])) ++i;
        if (b == i) break;
        auto it = byAttr.find(names.substr(b, i - b));
        if (it == byAttr.end())
          throw EPacketError("XML数据包第 " + std::to_string(rowNo) + " 行指向未知的字段 " +
                             names.substr(b, i - b));
        row.values[it->second] = Variant::Null();
      }
      continue;
    }
    if (a.first == "RowState") {
      std::int64_t s;
      // Bits outside rsAllStates are refused, and the value fits the byte it is stored in.
      if (!ParseInt(a.second, s) || s < 0 || s > 255 || (s & ~rsAllStates))
        throw EPacketError("XML数据包第 " + std::to_string(rowNo) + " 行的RowState错误");
      row.state = static_cast<std::uint8_t>(s);
      continue;
    }
    auto it = byAttr.find(a.first);
    if (it == byAttr.end())
      throw EPacketError("XML数据包第 " + std::to_string(rowNo) + " 行有未知字段 " + a.first + " 的值");
    const TPacketField& f = p.fields[it->second];
    row.values[it->second] = ValueFromText(f.type, a.second, "第 " + std::to_string(rowNo) + " 行的字段“" + f.name + "”");
  }
  return row;
}

// The CHANGE_LOG parameter: triples of row, original and state (rows from 1).
void ApplyXmlChangeLog(const std::string& changeLog, TPacket& p) {
  // The rows must be loaded already, since the numbers are checked against their count and the
  // originals are stored in them.
  std::vector<std::int64_t> nums;
  std::size_t i = 0;
  while (i < changeLog.size()) {
    while (i < changeLog.size() && IsSpace(changeLog[i])) ++i;
    std::size_t b = i;
    while (i < changeLog.size() && !IsSpace(changeLog[i])) ++i;
    if (b == i) break;
    std::int64_t v;
    if (!ParseInt(std::string_view(changeLog).substr(b, i - b), v)) throw EPacketError("XML数据包的CHANGE_LOG错误");
    nums.push_back(v);
  }
  if (nums.size() % 3 != 0) throw EPacketError("XML数据包的CHANGE_LOG错误");
  const auto n = static_cast<std::int64_t>(p.rows.size());
  for (std::size_t k = 0; k < nums.size(); k += 3) {
    std::int64_t r = nums[k], o = nums[k + 1], s = nums[k + 2];
    // A row number must be from 1 to n, but an original may also be 0, which becomes -1 below and
    // means none.
    if (r < 1 || r > n || o < 0 || o > n || s < 0 || s > 255 || (s & ~rsAllStates))
      throw EPacketError("XML数据包的CHANGE_LOG项超出范围");
    TPacketRow& row = p.rows[static_cast<std::size_t>(r - 1)];
    row.original = static_cast<std::int32_t>(o - 1);
    // A state on the ROW element takes precedence; the log's state serves rows that carry none.
    // The order of the triples is kept as the change order.
    if (row.state == rsUnmodified) row.state = static_cast<std::uint8_t>(s);
    p.changeOrder.push_back(static_cast<std::int32_t>(r - 1));
  }
}

}  // namespace

TPacket ReadPacketXml(std::string_view bytes) {
  TXmlElement root = ParseXmlDocument(bytes);
  if (root.name != "DATAPACKET") throw EPacketError("XML文档不是数据包（根元素为<" + root.name + ">）");
  const TXmlElement* meta = root.Child("METADATA");
  if (!meta) throw EPacketError("XML数据包没有METADATA");
  const TXmlElement* fields = meta->Child("FIELDS");
  TPacket p;
  std::map<std::string, std::size_t> byAttr;
  if (fields) {
    for (const auto& fe : fields->children) {
      if (fe.name != "FIELD") continue;
      TPacketField f = ReadXmlField(fe);
      const std::string& attrname = *fe.Attribute("attrname");
      // Two fields with one attrname would leave a row's attribute ambiguous, so the second is
      // refused. The map gives the field's index, which is also the index of its value in a row.
      if (!byAttr.emplace(attrname, p.fields.size()).second)
        throw EPacketError("XML数据包有两个名为 " + attrname + " 的字段");
      p.fields.push_back(std::move(f));
    }
  }
  std::string changeLog;
  if (const TXmlElement* params = meta->Child("PARAMS")) {
    for (const auto& a : params->attributes) {
      if (a.first == "CHANGE_LOG") changeLog = a.second;
      else p.params.push_back({a.first, GuessParam(a.second)});
    }
  }
  // Fields a row does not carry stay Empty until the change log is known: a modified
  // version takes them from the version it replaces, other rows read them as null.
  if (const TXmlElement* rowdata = root.Child("ROWDATA")) {
    // Fields must be complete before this loop, as a row's attributes are resolved through byAttr
    // and its value list is sized by the field count. Error messages count the ROW elements from
    // 1.
    for (const auto& re : rowdata->children) {
      if (re.name != "ROW") continue;
      p.rows.push_back(ReadXmlRow(re, p, byAttr, p.rows.size() + 1));
    }
  }
  if (!changeLog.empty()) ApplyXmlChangeLog(changeLog, p);
  // Going forward means an original is already filled when a later version copies from it, so
  // chains work. If row 0 has A=1 and B=2, row 1 replaces it with B=3, and row 2 replaces row 1
  // with B=4, then A=1 passes from row 0 to row 1 and on to row 2.
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    TPacketRow& row = p.rows[i];
    // An original at or after this row may still have gaps itself, so it is not used, and the
    // missing fields become null.
    const TPacketRow* original =
        row.original >= 0 && static_cast<std::size_t>(row.original) < i ? ModifiedFrom(p, row) : nullptr;
    for (std::size_t k = 0; k < row.values.size(); ++k) {
      if (!row.values[k].IsEmpty()) continue;
      row.values[k] = original ? original->values[k] : Variant::Null();
    }
  }
  try {
    // Validation runs on the filled rows, since until then they may hold Empty values. Its errors
    // are thrown again with a prefix that tells the user the XML packet is damaged.
    p.Validate();
  } catch (const EPacketError& e) {
    throw EPacketError(std::string("XML数据包已损坏：") + e.what());
  }
  return p;
}
