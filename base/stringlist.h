#pragma once
// A list of strings with an object slot per entry, optional sorting with duplicate
// rules, name=value access and the runtime's text forms (lines, comma text).
//
// Comparison ignores the case of ASCII letters unless CaseSensitive is set; order is
// the byte order of the GBK encoding.

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "base/fileenv.h"

class TStream;

// The lines of a text: CR LF, a CR alone or an LF alone ends a line; a last line without
// an end counts, an end at the very end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

class EStringListError : public Exception { using Exception::Exception; };

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // Index checks raise EStringListError "List index out of bounds (<i>)".
  const std::string& operator[](int index) const { return Get(index); }
  const std::string& Get(int index) const;
  const std::string& Strings(int index) const { return Get(index); }
  // Replaces an entry; not allowed on a sorted list.
  void Put(int index, std::string s);
  const std::any& Objects(int index) const;
  void PutObject(int index, std::any object);

  // On a sorted list Add puts the string in its place and obeys Duplicates (ignore
  // returns the index of the entry already there; error raises "String list does not
  // allow duplicates"); on an unsorted list it appends.
  int Add(std::string s);
  int AddObject(std::string s, std::any object);
  void AddStrings(const TStringList& other);
  void Append(std::string s) { Add(std::move(s)); }
  // Not allowed on a sorted list ("Operation not allowed on sorted list").
  void Insert(int index, std::string s);
  void InsertObject(int index, std::string s, std::any object);
  void Delete(int index);
  void Clear();
  void Exchange(int a, int b);
  void Move(int from, int to);
  void Assign(const TStringList& other);

  // The index of the first entry equal to s under the list's comparison, or -1.
  int IndexOf(std::string_view s) const;
  int IndexOfObjectIf(const std::function<bool(const std::any&)>& pred) const;
  // Binary search on a sorted list: true and the index of the first equal entry, or
  // false and the index where s would go. On an unsorted list: a straight search.
  bool Find(std::string_view s, int& index) const;

  void Sort();
  // Sorts with a comparison of two indexes (<0, 0, >0); the list must not be Sorted.
  void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool on);
  // <0, 0, >0 under the list's comparison.
  int CompareStrings(std::string_view a, std::string_view b) const;

  // Name=value entries. Names(i) is the text before the first separator ("" when there
  // is none); ValueFromIndex(i) the text after it ("" when there is none).
  char NameValueSeparator() const { return separator_; }
  void SetNameValueSeparator(char c) { separator_ = c; }
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(std::string_view name) const;
  std::string Values(std::string_view name) const;
  // Sets the value of name, adding an entry when there is none; an empty value deletes it.
  void SetValue(std::string_view name, std::string_view value);

  // Every entry followed by CR LF. Setting splits at CR LF, LF or CR; a last line
  // without a line end counts, an empty text gives no entries.
  std::string Text() const;
  void SetText(std::string_view text);
  // Entries joined by Delimiter; an entry holding a blank, a control character, the
  // quote or the delimiter is quoted, quotes inside doubled.
  std::string DelimitedText() const;
  // Splits at the delimiter and (unless StrictDelimiter) at blanks and control
  // characters; quoted parts may hold either.
  void SetDelimitedText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char c) { delimiter_ = c; }
  char QuoteChar() const { return quote_; }
  void SetQuoteChar(char c) { quote_ = c; }
  bool StrictDelimiter() const { return strictDelimiter_; }
  void SetStrictDelimiter(bool on) { strictDelimiter_ = on; }

  // The file holds the text in GBK. Reading accepts any line ends; writing uses CR LF
  // and replaces the file atomically (base/fileenv.h).
  void LoadFromFile(const std::string& fileName, TFileEnv& env);
  void SaveToFile(const std::string& fileName, TFileEnv& env) const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  std::vector<std::string> StringVector() const;
  bool Equals(const TStringList& other) const;

 private:
  struct Item {
    std::string s;
    std::any object;
  };
  void CheckIndex(int index) const;
  void InsertItem(int index, std::string s, std::any object);
  void SortItems();

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  char separator_ = '=';
  char delimiter_ = ',';
  char quote_ = '"';
  bool strictDelimiter_ = false;
};
