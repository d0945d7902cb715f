/*
 * Turns a part's bytes, pulled from the caller's source piece by piece, into a stream of start,
 * text, end and done events, with no tree built. Next looks at the byte at pos_, loads the whole
 * token through Ensure, FindFrom or TagEnd, and leaves tags to StartTag and EndTag, which keep the
 * stack of open names. buffer_, pos_ and consumed_ form a window that slides over the part. Name,
 * text and attributes belong to the latest event, so a caller copies what it wants to keep.
 * Malformed input that is noticed ends in an EXmlPartError naming the byte.
 */
#include "controls/spreadsheetxml.h"

#include <algorithm>

#include "db/packetxml.h"

namespace {

constexpr std::size_t kPiece = std::size_t(1) << 16;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "x:row" gives "row". The prefix is dropped without looking up its namespace, so equal local
// names under different prefixes look the same to callers.
std::string_view LocalPart(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

}  // namespace

TXmlPullReader::TXmlPullReader(TXmlSource source, int maxDepth) : source_(std::move(source)), maxDepth_(maxDepth) {}

// at is an index into buffer_; consumed_ adds the bytes already erased from its front. With 70000
// erased and at 5, the message says byte 70006.
void TXmlPullReader::Fail(const std::string& what, std::size_t at) const {
  throw EXmlPartError("XML已损坏：" + what + "（在第 " + std::to_string(consumed_ + at + 1) + " 个字节处）");
}

// Appends the next piece of the source to the buffer; false at the source's end.
bool TXmlPullReader::Fill() {
  if (end_) return false;
  const std::size_t old = buffer_.size();
  // Growing may move the buffer, so a string_view into it taken before this call must not be used
  // after it.
  buffer_.resize(old + kPiece);
  const std::size_t n = source_(buffer_.data() + old, kPiece);
  buffer_.resize(old + n);
  if (n == 0) end_ = true;
  return n > 0;
}

// True when count bytes from pos_ on are in the buffer (reading more as needed).
bool TXmlPullReader::Ensure(std::size_t count) {
  while (buffer_.size() - pos_ < count)
    if (!Fill()) return false;
  return true;
}

// Where pattern first occurs at or after from, reading more as needed; npos when the part
// ends without it.
std::size_t TXmlPullReader::FindFrom(std::string_view pattern, std::size_t from) {
  for (;;) {
    const std::size_t found = buffer_.find(pattern, from);
    if (found != std::string::npos) return found;
    const std::size_t searched = buffer_.size();
    if (!Fill()) return std::string::npos;
    // The pattern may straddle two pieces, so the last pattern.size() - 1 bytes are searched
    // again: after 100 bytes without "-->", the search goes on from 98. The test keeps from from
    // moving backwards.
    if (searched + 1 > from + pattern.size()) from = searched + 1 - pattern.size();
  }
}

// The closing ">" of the tag that starts at pos_, quoted attribute values skipped.
std::size_t TXmlPullReader::TagEnd() {
  // The quote character now open, or 0 outside a value. In <a b="x>'y"> only the second " closes
  // the value, so the > and ' inside it are passed over.
  char quote = 0;
  for (std::size_t i = pos_ + 1;;) {
    const std::size_t found = quote ? buffer_.find(quote, i) : buffer_.find_first_of("\"'>", i);
    if (found == std::string::npos) {
      i = buffer_.size();
      if (!Fill()) Fail("标记没有结束", pos_);
      continue;
    }
    if (quote)
      quote = 0;
    else if (buffer_[found] == '>')
      return found;
    else
      quote = buffer_[found];
    i = found + 1;
  }
}

void TXmlPullReader::Prolog() {
  Ensure(3);
  const std::string_view head(buffer_.data(), std::min<std::size_t>(buffer_.size(), 3));
  if (StartsWith(head, "\xFF\xFE") || StartsWith(head, "\xFE\xFF")) Fail("采用UTF-16编码，本程序不支持", 0);
  if (head == "\xEF\xBB\xBF") pos_ = 3;
  Ensure(5);
  // pos_ stays on the declaration, which is only checked here; Next then passes over it as a
  // processing instruction.
  if (std::string_view(buffer_).substr(pos_, 5) != "<?xml") return;
  const std::size_t end = FindFrom("?>", pos_);
  if (end == std::string::npos) Fail("XML声明没有结束", pos_);
  const std::string_view decl = std::string_view(buffer_).substr(pos_, end - pos_);
  const std::size_t e = decl.find("encoding");
  if (e == std::string_view::npos) return;
  const std::size_t q = decl.find_first_of("\"'", e);
  const std::size_t q2 = q == std::string_view::npos ? q : decl.find(decl[q], q + 1);
  if (q2 == std::string_view::npos) Fail("编码声明错误", pos_ + e);
  const std::string encoding = UpperAscii(decl.substr(q + 1, q2 - q - 1));
  if (encoding != "UTF-8" && encoding != "UTF8") Fail("采用的编码 " + encoding + " 本程序不支持", pos_ + e);
}

TXmlPullReader::TEvent TXmlPullReader::Next() {
  // An element written <v/> was reported as a start; its end is made up here without reading.
  // depth_ is taken before the pop, so both events carry the same depth.
  if (pendingEnd_) {
    pendingEnd_ = false;
    depth_ = static_cast<int>(open_.size());
    open_.pop_back();
    if (open_.empty()) rootDone_ = true;
    return xeEnd;
  }
  // Text already read is dropped only when it is at least one piece and at least half the buffer,
  // so an erase never moves more bytes than it frees. This must stay between tokens, because
  // positions inside a token are indexes into buffer_.
  if (pos_ >= kPiece && pos_ * 2 >= buffer_.size()) {
    buffer_.erase(0, pos_);
    consumed_ += pos_;
    pos_ = 0;
  }
  if (!started_) {
    started_ = true;
    Prolog();
  }
  attributeCount_ = 0;
  for (;;) {
    if (!Ensure(1)) {
      if (!rootDone_) Fail(open_.empty() ? "没有根元素" : "元素<" + open_.back() + ">没有结束", pos_);
      return xeDone;
    }
    if (buffer_[pos_] != '<') {
      std::size_t end = FindFrom("<", pos_);
      if (end == std::string::npos) end = buffer_.size();
      const std::string_view raw = std::string_view(buffer_).substr(pos_, end - pos_);
      if (open_.empty()) {
        for (std::size_t i = 0; i < raw.size(); ++i)
          if (!IsSpace(raw[i])) Fail("根元素之外有文字", pos_ + i);
        pos_ = end;
        continue;
      }
      // One element's text may come as several events: a<!--x-->b gives "a" and then "b". Callers
      // therefore append.
      text_.clear();
      std::size_t bad = 0;
      const std::string why = AppendXmlCharData(raw, text_, false, bad);
      if (!why.empty()) Fail(why, pos_ + bad);
      if (!IsValidUtf8(text_)) Fail("文字不是有效的UTF-8", pos_);
      pos_ = end;
      return xeText;
    }
    // Nine bytes is the length of "<![CDATA[", the longest opening told apart below. Near the
    // part's end head is merely shorter. Comments and CDATA must be tested before the general
    // "<!", which is refused.
    Ensure(9);
    const std::string_view head = std::string_view(buffer_).substr(pos_, 9);
    if (StartsWith(head, "<!--")) {
      // The search starts after the opening's own dashes, so "<!-->" does not count as a closed
      // comment.
      const std::size_t end = FindFrom("-->", pos_ + 4);
      if (end == std::string::npos) Fail("注释没有结束", pos_);
      pos_ = end + 3;
    } else if (head == "<![CDATA[") {
      if (open_.empty()) Fail("根元素之外有文字", pos_);
      const std::size_t end = FindFrom("]]>", pos_ + 9);
      if (end == std::string::npos) Fail("CDATA段没有结束", pos_);
      text_.assign(buffer_, pos_ + 9, end - pos_ - 9);
      if (!IsValidUtf8(text_)) Fail("文字不是有效的UTF-8", pos_);
      pos_ = end + 3;
      return xeText;
    } else if (StartsWith(head, "<?")) {
      const std::size_t end = FindFrom("?>", pos_ + 2);
      if (end == std::string::npos) Fail("处理指令没有结束", pos_);
      pos_ = end + 2;
    } else if (StartsWith(head, "<!")) {
      Fail(open_.empty() && !rootDone_ ? "不接受文档类型声明" : "不应出现的标记", pos_);
    } else if (StartsWith(head, "</")) {
      EndTag(TagEnd());
      return xeEnd;
    } else {
      if (rootDone_) Fail("根元素之后还有内容", pos_);
      StartTag(TagEnd());
      return xeStart;
    }
  }
}

// The end of the name that starts at at (before end); fails when no name starts there.
std::size_t TXmlPullReader::ReadName(std::size_t at, std::size_t end) {
  if (at >= end || !IsXmlNameStart(static_cast<unsigned char>(buffer_[at]))) Fail("此处应为名称", at);
  std::size_t i = at + 1;
  while (i < end && IsXmlNameChar(static_cast<unsigned char>(buffer_[i]))) ++i;
  return i;
}

void TXmlPullReader::AddAttribute(std::string_view name, std::string_view raw, std::size_t at) {
  // Slots left from earlier tags are reused, so entries from attributeCount_ on are stale and must
  // not be read.
  if (attributeCount_ == attributes_.size()) attributes_.emplace_back();
  auto& [key, value] = attributes_[attributeCount_++];
  key.assign(name);
  value.clear();
  std::size_t bad = 0;
  const std::string why = AppendXmlCharData(raw, value, true, bad);
  if (!why.empty()) Fail(why, at + bad);
  if (!IsValidUtf8(value)) Fail("属性值不是有效的UTF-8", at);
}

// No two attributes of the tag at pos_ have one name: sorted, so that an element of many
// attributes costs no more than reading them.
void TXmlPullReader::CheckUniqueAttributes() {
  if (attributeCount_ < 2) return;
  sortedNames_.clear();
  for (std::size_t i = 0; i < attributeCount_; ++i) sortedNames_.push_back(attributes_[i].first);
  std::sort(sortedNames_.begin(), sortedNames_.end());
  // Full names are compared, so a:id and b:id may stand together; Attribute("id") then returns the
  // first.
  const auto twice = std::adjacent_find(sortedNames_.begin(), sortedNames_.end());
  if (twice != sortedNames_.end()) Fail("属性" + std::string(*twice) + "出现两次", pos_);
}

// The start tag from pos_ to its ">" at end.
void TXmlPullReader::StartTag(std::size_t end) {
  const bool empty = buffer_[end - 1] == '/' && end - 1 > pos_;
  const std::size_t limit = empty ? end - 1 : end;
  std::size_t i = ReadName(pos_ + 1, limit);
  name_.assign(buffer_, pos_ + 1, i - pos_ - 1);
  for (;;) {
    // If no space was passed since the last name or value, the tag is refused, as in a="1"b="2".
    const std::size_t before = i;
    while (i < limit && IsSpace(buffer_[i])) ++i;
    if (i == limit) break;
    if (i == before) Fail("标记<" + name_ + ">中此处应为空格", i);
    if (attributeCount_ == kMaxXmlAttributes) Fail("标记<" + name_ + ">的属性过多", i);
    const std::size_t nameEnd = ReadName(i, limit);
    // This view stays valid because TagEnd has already loaded the whole tag and nothing here calls
    // Fill.
    const std::string_view attr = std::string_view(buffer_).substr(i, nameEnd - i);
    i = nameEnd;
    while (i < limit && IsSpace(buffer_[i])) ++i;
    if (i == limit || buffer_[i] != '=') Fail(std::string(attr) + "之后应为“=”", i);
    ++i;
    while (i < limit && IsSpace(buffer_[i])) ++i;
    if (i == limit || (buffer_[i] != '"' && buffer_[i] != '\'')) Fail(std::string(attr) + "应为带引号的值", i);
    const std::size_t close = buffer_.find(buffer_[i], i + 1);
    // npos is larger than any limit, so this one test also covers a quote that is never closed.
    if (close >= limit) Fail(std::string(attr) + "的值没有结束", i);
    AddAttribute(attr, std::string_view(buffer_).substr(i + 1, close - i - 1), i + 1);
    i = close + 1;
  }
  CheckUniqueAttributes();
  // Tested before the push, so at most maxDepth_ elements are open at once; the root has depth 1.
  if (static_cast<int>(open_.size()) >= maxDepth_) Fail("元素嵌套过深", pos_);
  open_.push_back(name_);
  depth_ = static_cast<int>(open_.size());
  pendingEnd_ = empty;
  pos_ = end + 1;
}

// The end tag from pos_ to its ">" at end.
void TXmlPullReader::EndTag(std::size_t end) {
  std::size_t i = ReadName(pos_ + 2, end);
  name_.assign(buffer_, pos_ + 2, i - pos_ - 2);
  while (i < end && IsSpace(buffer_[i])) ++i;
  if (i != end) Fail("此处应为“>”", i);
  if (open_.empty()) Fail("多余的结束标记</" + name_ + ">", pos_);
  // Names are compared with their prefixes, so </x:row> does not close <row>.
  if (open_.back() != name_) Fail("</" + name_ + ">结束的是<" + open_.back() + ">", pos_);
  depth_ = static_cast<int>(open_.size());
  open_.pop_back();
  if (open_.empty()) rootDone_ = true;
  pos_ = end + 1;
}

// To be called right after a start event. Elements inside have a greater depth, so the first end
// at this depth is the element's own. xeDone needs no test: Next throws when the part ends with an
// element open.
void TXmlPullReader::SkipElement() {
  const int depth = depth_;
  for (;;) {
    const TEvent e = Next();
    if (e == xeEnd && depth_ == depth) return;
  }
}

std::string_view TXmlPullReader::Name() const { return LocalPart(name_); }

// Matches without the prefix, so "id" finds r:id. Namespace declarations are passed over, or
// xmlns:r would answer for "r". Null means absent, unlike an empty value; the pointer holds only
// until Next reads another start tag.
const std::string* TXmlPullReader::Attribute(std::string_view localName) const {
  for (std::size_t i = 0; i < attributeCount_; ++i) {
    const auto& [key, value] = attributes_[i];
    if (!StartsWith(key, "xmlns") && LocalPart(key) == localName) return &value;
  }
  return nullptr;
}
