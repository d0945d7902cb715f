/*
 * Feeds XML documents to a TXmlPullReader in pieces of a chosen size and checks the events or the
 * error that come out. Pieces turns a string into a source, and Trace pulls events from a reader
 * until xeDone and writes them as one string. The tables of cases compare that string, or look for
 * a fragment in the text of the exception. The skipping test drives the reader itself, because
 * Trace visits every element.
 */
#include "controls/spreadsheetxml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// A source handing out the document piece bytes at a time.
TXmlSource Pieces(const std::string& document, std::size_t piece) {
  // The position is shared because std::function copies its callable: a copied source goes on
  // where the other one stopped.
  auto at = std::make_shared<std::size_t>(0);
  return [document, piece, at](char* buffer, std::size_t size) {
    // At the end of the document the last term is 0, which the reader takes as the end of the
    // part. With pieces of 7, a document of 16 bytes comes as 7, 7, 2 and then 0.
    const std::size_t n = std::min({piece, size, document.size() - *at});
    std::memcpy(buffer, document.data() + *at, n);
    *at += n;
    return n;
  };
}

// The events of a document: "<name a=v>", "</name>", text in quotes (pieces of one run of
// text joined).
std::string Trace(const std::string& document, std::size_t piece) {
  TXmlPullReader x(Pieces(document, piece));
  std::string trace;
  bool inText = false;
  for (auto e = x.Next(); e != TXmlPullReader::xeDone; e = x.Next()) {
    if (e == TXmlPullReader::xeText) {
      // Only the first event of a run writes the opening quote; the closing one waits for the next
      // tag. Thus a, <b>&amp; and b around a CDATA section come out as one quoted text.
      trace += inText ? x.Text() : "'" + x.Text();
      inText = true;
      continue;
    }
    if (inText) trace += "'";
    inText = false;
    if (e == TXmlPullReader::xeEnd) {
      trace += "</" + std::string(x.Name()) + ">";
      continue;
    }
    trace += "<" + std::string(x.Name()) + std::to_string(x.Depth());
    // The fixed order of lookup makes the trace independent of the order in the document. Other
    // attributes, such as a or xmlns:r, do not show.
    for (const char* a : {"r", "t", "id"})
      if (const std::string* v = x.Attribute(a)) trace += " " + std::string(a) + "=" + *v;
    trace += ">";
  }
  return trace;
}

// Every event comes whole however the document is cut into pieces.
TEST(XmlPullReader, EventsDoNotDependOnThePieces) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a:ws xmlns:a=\"u\" xmlns:r=\"ns\"><row r=\"1\"/></a:ws>",
       "<ws1><row2 r=1></row></ws>"},
      {"<c r='B2' t=\"s\" r:id=\"x&amp;y\"><v>1&lt;2 &#x7532;&#20057;</v></c>", "<c1 r=B2 t=s id=x&y><v2>'1<2 甲乙'</v></c>"},
      {"<t><!-- a comment with <c> inside -->a<![CDATA[<b>&amp;]]>b<?pi x?></t>", "<t1>'a<b>&amp;b'</t>"},
      {"<r a=\"1>2\"\n  t='x'\t/>  <!-- after -->\n", "<r1 t=x></r>"},
      {"<t>line\r\nbreak\rend</t>", "<t1>'line\nbreak\nend'</t>"},
  };
  for (const auto& [document, trace] : cases) {
    SCOPED_TRACE(document);
    // Pieces of one byte split every multi-byte character, \r\n pair and delimiter; the last size
    // delivers the document whole.
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), document.size()})
      EXPECT_EQ(Trace(document, piece), trace) << "pieces of " << piece;
  }
}

TEST(XmlPullReader, SkipElementLeavesTheReaderAfterItsEnd) {
  TXmlPullReader x(Pieces("<a><b><c/><c>x</c></b><d/></a>", 3));
  ASSERT_EQ(x.Next(), TXmlPullReader::xeStart);
  ASSERT_EQ(x.Next(), TXmlPullReader::xeStart);
  x.SkipElement();
  ASSERT_EQ(x.Next(), TXmlPullReader::xeStart);
  EXPECT_EQ(x.Name(), "d");
  x.SkipElement();  // an empty element's end
  ASSERT_EQ(x.Next(), TXmlPullReader::xeEnd);
  EXPECT_EQ(x.Name(), "a");
  EXPECT_EQ(x.Next(), TXmlPullReader::xeDone);
}

TEST(XmlPullReader, DocumentsThatAreNotWellFormedAreRefused) {
  const std::pair<std::string, const char*> cases[] = {
      {"<a><b></a>", "</a>结束的是<b>"},
      {"<a><b>", "元素<b>没有结束"},
      {"", "没有根元素"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "不接受文档类型声明"},
      {"<a/>tail", "根元素之外有文字"},
      {"<a/><b/>", "根元素之后还有内容"},
      {"<a>&bogus;</a>", "未知的实体"},
      {"<a x=\"1\" x=\"2\"/>", "属性x出现两次"},
      {"<a x=1/>", "应为带引号的值"},
      {"<a x=\"<\"/>", "值中出现“<”"},
      {"<a", "标记没有结束"},
      {"<a><!-- open", "注释没有结束"},
      {"\xFF\xFE<\0a\0/\0>\0", "UTF-16"},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", "GBK"},
      {"<a>\xB2\xBB</a>", "UTF-8"},
      {"<a b=\"1\"c=\"2\"/>", "此处应为空格"},
  };
  for (const auto& [document, message] : cases) {
    SCOPED_TRACE(document);
    try {
      Trace(document, 5);
      // Reached only when nothing was raised. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "read";
    } catch (const EXmlPartError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // Elements that would make the reader hold or compare without end however few bytes
  // they take: too deep, or of too many attributes (each compared with those before it).
  std::string deep, attributes = "<a", fewer = "<a";
  // One level more than the reader's default maxDepth of 64.
  for (int i = 0; i < 65; ++i) deep += "<a>";
  // The loop includes its bound, giving 257 attributes, one too many. Their names differ, so the
  // refusal cannot come from the check for duplicates.
  for (std::size_t i = 0; i <= kMaxXmlAttributes; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  // Cuts off the last attribute, a256, which leaves exactly the 256 allowed.
  fewer = attributes.substr(0, attributes.rfind(" a")) + "/>";
  attributes += "/>";
  for (const auto& [document, message] : {std::pair{deep, "嵌套过深"}, std::pair{attributes, "标记<a>的属性过多"}}) {
    try {
      Trace(document, 100);
      ADD_FAILURE() << "read";
    } catch (const EXmlPartError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Trace(fewer, 100), "<a1></a>");
}

}  // namespace
