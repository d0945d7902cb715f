#pragma once
// Bringing the form's working copies up to the person as stored now.
//
// A working copy is as old as the moment its rows were read from the tables: a ".PD" file
// kept while other users worked on the folder, or the copies of a program whose tables
// another program sharing them has committed to since. Its change log keeps, for every
// row, the values it was read with; the difference between those and the row now is what
// its user changed, and the difference between those and the tables now is what others
// stored since.
//
// CatchUpCopies reads the person again as the user's view of the tables shows him and
// puts the user's own changes on top:
//  - what he did not change shows as stored now: a field another user changed, a record
//    stored since (not deleted by his check), a record removed since (not written again),
//    a record that left his sight (leaves his form);
//  - a field he changed is written over the stored one; a record he removed is removed, a
//    record he added is added;
//  - where both changed the same thing (the same field to other values, a record he changed
//    that was removed since, a record he removed that was changed since) he is asked once,
//    every such case named; yes keeps his, no (the safe answer) keeps what is stored;
//  - what cannot be kept is said (TCatchUpResult::Told): his changes to a person deleted,
//    replaced by another or out of his sight since, a new person typed while the folder has
//    come to store one, a change to a record that left his sight.
// When the tables still hold what the copies were read from, the copies stay exactly as
// they are. The copies are then as if read from the tables now and changed by him since
// (TDataStorer::Modified tells whether any change of his remains), so that the check
// deletes only what the tables hold now.
//
// Threads: main thread only.
#include <functional>
#include <string>
#include <vector>

class TDataStorer;

// A change of the user's that meets another's, in the words the question lists it with.
struct TCatchUpConflict {
  std::string Title;  // the list (node title)
  std::string Words;  // "学历学位：南京大学 学位：您录入的是“硕士”，已存储的是“博士”"
};

// The question asked with the conflicts, after their list.
inline constexpr const char* kCatchUpQuestion =
    "是否用您的修改替换已存储的内容？选择“否”保留已存储的内容，您的这些修改将被放弃。";

// The text of the question: why, the conflicts one a line (at most 15, then their number),
// and kCatchUpQuestion.
std::string CatchUpQuestionText(const std::vector<TCatchUpConflict>& conflicts);

struct TCatchUpResult {
  // The copies were read again from the tables (they differed from what the copies held).
  bool Renewed = false;
  // What the user is told: changes of his that could not be kept, one message each.
  std::vector<std::string> Told;
};

// ask: true keeps his values in every conflict (none given: the stored ones are kept).
// Raises what the tables or the copies raise; the copies are then as they were.
TCatchUpResult CatchUpCopies(TDataStorer& store,
                             const std::function<bool(const std::vector<TCatchUpConflict>&)>& ask);
