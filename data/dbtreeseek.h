#pragma once
// Positioning a node of the database tree on its n-th record, as the reports do for each
// page: a page of cards, a continued list or a detail run that starts further on.
//
//   if (SkipFromFirst(node, skip)) { ... the record skip places after the first ... }
//
// Each call starts over from the node's first record, so a page prints the same whatever
// was printed before it; yet the way there does not grow with the page: a dataset that
// numbers its records goes to the record at once, and only one that cannot (a filtered
// one) steps there record by record.
//
// Threads: main thread only.
#include <cstdint>

class TClientDS;

// Puts node's subtree on its first records (DSTreeFirst), then node's readable dataset
// skip records further on, its children following it; skip 0 stays on the first. True
// when a record is there; false past the last record (the dataset then at its end), for
// an empty dataset, and for a node without an open dataset (nothing is moved then).
bool SkipFromFirst(TClientDS* node, std::int64_t skip);
