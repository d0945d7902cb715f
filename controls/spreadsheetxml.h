#pragma once
// Reading an XML part of a workbook as a stream of events, a piece of the part at a time:
// memory stays with the piece and the element being read, however many elements the part
// holds. An element may carry at most kMaxXmlAttributes attributes. The part is UTF-8 (a
// byte-order mark may lead); document type declarations and entities other than the five
// predefined ones and character references are refused.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exception.h"

class EXmlPartError : public Exception {
  using Exception::Exception;
};

constexpr std::size_t kMaxXmlAttributes = 256;

// Where the bytes come from: fills buffer with up to size bytes and returns how many;
// 0 at the end of the part.
using TXmlSource = std::function<std::size_t(char* buffer, std::size_t size)>;

class TXmlPullReader {
 public:
  enum TEvent { xeStart, xeEnd, xeText, xeDone };

  explicit TXmlPullReader(TXmlSource source, int maxDepth = 64);

  // The next event. An empty element (<a/>) gives its xeStart and then its xeEnd.
  // Character data may come as several xeText events. xeDone after the root element's end
  // and whatever may follow it. Raises EXmlPartError for a document that is not well
  // formed, naming its byte offset.
  TEvent Next();
  // Skips what is left of the element whose xeStart came last, up to and including its
  // xeEnd.
  void SkipElement();

  // The element's name without its namespace prefix (xeStart, xeEnd).
  std::string_view Name() const;
  // An attribute of the element just started, by its name without prefix; nullptr when
  // it has none.
  const std::string* Attribute(std::string_view localName) const;
  // The character data of an xeText, references resolved.
  const std::string& Text() const { return text_; }
  // The depth of the element of the last xeStart or xeEnd: 1 for the root.
  int Depth() const { return depth_; }

 private:
  [[noreturn]] void Fail(const std::string& what, std::size_t at) const;
  bool Fill();
  bool Ensure(std::size_t count);
  std::size_t FindFrom(std::string_view pattern, std::size_t from);
  std::size_t TagEnd();
  void Prolog();
  void StartTag(std::size_t end);
  void EndTag(std::size_t end);
  std::size_t ReadName(std::size_t at, std::size_t end);
  void AddAttribute(std::string_view name, std::string_view raw, std::size_t at);
  void CheckUniqueAttributes();

  TXmlSource source_;
  int maxDepth_;
  std::string buffer_;
  std::size_t pos_ = 0;       // the next unread byte in buffer_
  std::size_t consumed_ = 0;  // bytes dropped from buffer_'s front so far
  bool end_ = false;          // the source is exhausted
  bool started_ = false, rootDone_ = false, pendingEnd_ = false;
  std::vector<std::string> open_;  // qualified names of the open elements
  int depth_ = 0;
  std::string name_;  // qualified name of the last start or end tag
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::size_t attributeCount_ = 0;
  std::vector<std::string_view> sortedNames_;  // of the attributes, while they are checked
  std::string text_;
};
