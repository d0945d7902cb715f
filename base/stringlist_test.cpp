/*
 * Exercises TStringList mainly through its observable results: a list is filled by single adds, by
 * line text or by delimited text, and is then compared whole or probed by index and name. Tables
 * of cases cover the text formats, checking what is read and, for comma text, what is written
 * back. Sorting, case sensitivity and duplicate handling are settings on the list itself, so the
 * order of setter calls and adds matters in these tests. The last test goes through a real file to
 * pin the stored bytes.
 */
#include "base/stringlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/stream.h"

namespace {

// Copies the entries into a plain vector, so that one expectation checks count, order and content
// together.
std::vector<std::string> Items(const TStringList& l) { return l.StringVector(); }

TStringList FromText(std::string_view text) {
  TStringList l;
  l.SetText(text);
  return l;
}

TEST(StringList, SortedAddObeysDuplicates) {
  struct Case {
    TDuplicates dup;
    std::vector<std::string> expected;
  } cases[] = {
      {TDuplicates::dupIgnore, {"a", "B", "c"}},
      {TDuplicates::dupAccept, {"a", "b", "B", "c"}},
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetSorted(true);
    l.SetDuplicates(c.dup);
    // The default comparison ignores case, so the final "b" equals the "B" already stored. With
    // dupIgnore it is dropped; with dupAccept it goes in before its equal, giving a, b, B, c.
    for (const char* s : {"c", "B", "a", "b"}) l.Add(s);
    EXPECT_EQ(Items(l), c.expected);
  }
  TStringList l;
  l.SetSorted(true);
  l.SetDuplicates(TDuplicates::dupError);
  l.Add("x");
  EXPECT_THROW(l.Add("X"), EStringListError);
  EXPECT_EQ(l.Count(), 1);
  // Ignoring returns the index of the entry already there.
  l.SetDuplicates(TDuplicates::dupIgnore);
  // "a" sorts ahead of "x" and moves it to index 1, so the index returned below cannot be mistaken
  // for a default 0.
  l.Add("a");
  EXPECT_EQ(l.Add("X"), 1);
}

TEST(StringList, CaseSensitivityDecidesEqualityAndOrder) {
  TStringList l;
  l.Add("beta");
  l.Add("Alpha");
  l.Add("alpha");
  // Both "Alpha" at 1 and "alpha" at 2 match without regard to case; the first in list order wins.
  EXPECT_EQ(l.IndexOf("ALPHA"), 1);
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("ALPHA"), -1);
  EXPECT_EQ(l.IndexOf("alpha"), 2);
  // Switching sorting on reorders the entries already present, using the case-sensitive comparison
  // set above.
  l.SetSorted(true);
  EXPECT_EQ(Items(l), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  int index;
  EXPECT_FALSE(l.Find("Beta", index));
  EXPECT_EQ(index, 1);  // where it would go: byte order puts upper case first
  l.SetCaseSensitive(false);
  // Ignoring case, "Beta" equals "beta", so Find now reports the index of a real entry instead of
  // an insertion point.
  EXPECT_TRUE(l.Find("Beta", index));
  EXPECT_EQ(index, 2);
}

TEST(StringList, SortedListRefusesPositionalChanges) {
  TStringList l;
  l.SetSorted(true);
  l.Add("b");
  EXPECT_THROW(l.Insert(0, "a"), EStringListError);
  EXPECT_THROW(l.Put(0, "a"), EStringListError);
  // A plain EXPECT_THROW would not look at the message, so the exception is caught by hand;
  // ADD_FAILURE covers the case where Get returns normally.
  try {
    l.Get(5);
    ADD_FAILURE();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }
  EXPECT_THROW(l.Delete(-1), EStringListError);
}

TEST(StringList, NamesAndValues) {
  // The name ends at the first equals sign, so "key=a=b" has the value "a=b". An entry without the
  // sign yields an empty name and an empty value.
  TStringList l = FromText("DBID=PERSON\nDataSheet=登记表\nnoequals\nEmpty=\nkey=a=b");
  EXPECT_EQ(l.Names(0), "DBID");
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.ValueFromIndex(2), "");
  EXPECT_EQ(l.ValueFromIndex(4), "a=b");
  EXPECT_EQ(l.Values("datasheet"), "登记表");
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.IndexOfName("EMPTY"), 3);
  l.SetValue("DBID", "OTHER");
  EXPECT_EQ(l[0], "DBID=OTHER");
  // A name that is not found is appended as a new entry.
  l.SetValue("New", "1");
  EXPECT_EQ(l[l.Count() - 1], "New=1");
  l.SetValue("DBID", "");  // an empty value deletes the entry
  EXPECT_EQ(l.IndexOfName("DBID"), -1);
  // On a sorted list the changed entry keeps its place in the order.
  TStringList s;
  s.SetSorted(true);
  s.Add("b=1");
  s.Add("c=1");
  // "b=1" becomes "b=zz" in place, while the unknown name "a" is inserted at the front, where the
  // order puts it, rather than appended.
  s.SetValue("b", "zz");
  s.SetValue("a", "0");
  EXPECT_EQ(Items(s), (std::vector<std::string>{"a=0", "b=zz", "c=1"}));
}

TEST(StringList, TextReadsAnyLineEndAndWritesCrLf) {
  // CR, LF and CR LF each end one line, and an end after the last line adds no empty entry. LF
  // followed by CR counts as two ends, hence the empty line in the final case.
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc\r\n", {"a", "b", "c"}},
      {"\r\n\r\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Items(FromText(c.text)), c.lines) << c.text;
    // SplitLines must agree with SetText on every case, since both are held to the same expected
    // lines.
    EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
  }
  // Each entry is written with its own line end, the last included, so text does not come back
  // byte for byte.
  EXPECT_EQ(FromText("a\nb").Text(), "a\r\nb\r\n");
}

TEST(StringList, CommaTextRoundTrips) {
  // Blanks, commas and quotes force an entry into quotes, with inner quotes doubled. An empty
  // entry between others stays bare, but a lone empty entry is written as a pair of quotes, which
  // tells it apart from a list with no entries.
  struct Case {
    std::vector<std::string> items;
    const char* text;
  } cases[] = {
      {{"a", "b"}, "a,b"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"say \"hi\"", "x,y"}, "\"say \"\"hi\"\"\",\"x,y\""},
      {{""}, "\"\""},
      {{"a", "", "b"}, "a,,b"},
      {{"中文", "名称"}, "中文,名称"},
  };
  for (const auto& c : cases) {
    TStringList l;
    for (const auto& s : c.items) l.Add(s);
    EXPECT_EQ(l.CommaText(), c.text);
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(Items(back), c.items) << c.text;
  }
}

TEST(StringList, DelimitedTextReading) {
  // The text is a std::string because the cases with a NUL byte need an explicit length; a C
  // string would stop at that byte. In the non-strict case with "a" in quotes followed by b, the
  // closing quote ends the entry even though no delimiter follows.
  struct Case {
    std::string text;
    bool strict;
    std::vector<std::string> items;
  } cases[] = {
      {"a b,c", false, {"a", "b", "c"}},     // blanks split too
      {"a b,c", true, {"a b", "c"}},         // only the delimiter splits
      {"  a , b  ", false, {"a", "b"}},
      {"a,", false, {"a", ""}},              // a delimiter at the end adds an empty entry
      {"\"unterminated", false, {"unterminated"}},
      {"\"a\"b,c", false, {"a", "b", "c"}},
      {"", false, {}},
      // A NUL byte is kept as part of its entry (reading used to stand still on it).
      {std::string("a\0b,c", 5), false, {std::string("a\0b", 3), "c"}},
      {std::string("\0", 1), false, {std::string("\0", 1)}},
      {std::string(" \0 ,x", 5), false, {std::string("\0", 1), "x"}},
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetStrictDelimiter(c.strict);
    l.SetDelimitedText(c.text);
    EXPECT_EQ(Items(l), c.items) << c.text;
  }
  TStringList l;
  l.SetDelimiter(';');
  l.SetQuoteChar('\'');
  l.SetDelimitedText("x;'y;z'");
  EXPECT_EQ(Items(l), (std::vector<std::string>{"x", "y;z"}));
  // The entry containing the delimiter is quoted again on output, with the quote character chosen
  // above.
  EXPECT_EQ(l.DelimitedText(), "x;'y;z'");
}

TEST(StringList, ObjectsTravelWithTheirStrings) {
  TStringList l;
  l.SetSorted(true);
  l.AddObject("b", 2);
  l.AddObject("a", 1);
  EXPECT_EQ(std::any_cast<int>(l.Objects(0)), 1);
  EXPECT_EQ(std::any_cast<int>(l.Objects(1)), 2);
  l.SetSorted(false);
  // The comparator receives two indexes, and a negative result puts the first one ahead.
  // Subtracting a's object from b's sorts downwards, so object 2 comes before object 1 and "b"
  // before "a".
  l.CustomSort([](const TStringList& list, int a, int b) {
    return std::any_cast<int>(list.Objects(b)) - std::any_cast<int>(list.Objects(a));
  });
  EXPECT_EQ(Items(l), (std::vector<std::string>{"b", "a"}));
  // Moving "b" from 0 to 1 must take its object 2 along.
  l.Move(0, 1);
  EXPECT_EQ(std::any_cast<int>(l.Objects(1)), 2);
}

TEST(StringList, FilesAreGbkWithCrLf) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("stringlist_test_" + std::to_string(::getpid()));
  TStringList l;
  l.Add("姓名");
  l.Add("abc");
  l.SaveToFile(path.string(), DefaultFileEnv());
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each of the two Chinese characters takes two bytes in GBK, where UTF-8 would take three, so
  // this comparison also proves the conversion on saving.
  EXPECT_EQ(bytes, "\xD0\xD5\xC3\xFB\r\nabc\r\n");
  TStringList back;
  back.LoadFromFile(path.string(), DefaultFileEnv());
  EXPECT_TRUE(back.Equals(l));
  std::filesystem::remove(path);
  EXPECT_THROW(back.LoadFromFile(path.string(), DefaultFileEnv()), EFOpenError);
}

}  // namespace
