#pragma once
// A small, strict XML reader for data packets. It accepts elements, attributes, text,
// CDATA, comments and processing instructions; it refuses document type declarations
// and every entity but the five predefined ones and numeric character references.
// Documents in UTF-8, GBK/GB2312/GB18030 or ISO-8859-1 are read into UTF-8 text; a
// document without an encoding declaration that is not valid UTF-8 is read as GBK.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TXmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<TXmlElement> children;
  std::string text;  // character data directly inside the element

  // The attribute's value, or nullptr when the element has none of that name.
  const std::string* Attribute(std::string_view attrName) const;
  // The first child element of that name, or nullptr.
  const TXmlElement* Child(std::string_view childName) const;
};

struct TXmlLimits {
  std::size_t maxBytes = std::size_t(1) << 30;  // 1 GiB
  int maxDepth = 64;
};

// Parses a whole document and returns its root element; raises EPacketError.
TXmlElement ParseXmlDocument(std::string_view bytes, const TXmlLimits& limits = {});

// The pieces of the reader that other readers of XML share.
bool IsXmlNameStart(unsigned char c);
bool IsXmlNameChar(unsigned char c);
bool IsValidUtf8(std::string_view text);
// Appends character data (text, or an attribute value when attribute is true: tabs and
// line breaks become blanks) to out with its references resolved. Returns "" or what is
// wrong, in Chinese, with badAt set to its place in raw.
std::string AppendXmlCharData(std::string_view raw, std::string& out, bool attribute, std::size_t& badAt);

// Escapes text for an attribute value in double quotes.
std::string XmlEscape(std::string_view text);
