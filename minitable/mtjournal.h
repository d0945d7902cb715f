#pragma once
// The undo journal of a MiniTable table (".mtj" beside the structure file), which makes
// every change of the table all-or-nothing, for a process that ends in the middle of one
// as much as for a change that fails.
//
// Before a change writes a byte of the record file or the blob file, the bytes it is about
// to overwrite (or cut off) are appended to the journal; the table state of index 0's page
// 1 and the sizes of both files are kept in the journal's header when the change begins,
// and a flag notes that an index file was written. A finished change marks the journal
// clean. A journal found in the middle of a change (at the next open, or when a change
// fails) is undone: the saved bytes go back in reverse order, both files get their sizes
// back, the state is written again, and indexes that were written are built anew from the
// records, since every index can be derived from them. Layout: docs/formats/minitable-journal.md.

#include <cstdint>
#include <string>
#include <vector>

#include "minitable/mtmappedfile.h"

class TJournal {
 public:
  static constexpr int kRecordFile = 0;
  static constexpr int kBlobFile = 1;
  static constexpr int kHeaderSize = 64;

  struct THeader {
    bool active = false;
    bool indexesTouched = false;
    std::int32_t entries = 0;
    std::int64_t end = kHeaderSize;
    std::int64_t recordSize = 0;
    std::int64_t blobSize = -1;  // -1: the table has no blob file
    std::int32_t state[5] = {};  // the table state block when the change began
  };

  // The journal's name for a table path.
  static std::string PathFor(const std::string& tablePath);
  // Whether the journal file at path holds an unfinished change (false when there is none).
  static bool IsHot(TFileEnv& env, const std::string& path);

  // Opens (creating when missing) the journal of a writable table.
  void Open(TFileEnv& env, const std::string& path);
  // Closes it; a clean journal is removed.
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  TMappedFile& File() { return file_; }

  void Begin(std::int64_t recordSize, std::int64_t blobSize, const std::int32_t state[5]);
  bool Active() const { return header_.active; }
  // Saves the bytes [pos, pos + length) of the file that exist before they change.
  void SaveBefore(int fileId, const TMappedFile& file, std::int64_t pos, std::int64_t length);
  void TouchIndexes();
  const THeader& Header() const { return header_; }
  void End();

  // Reads an unfinished change: its header, and puts the saved bytes back into the
  // record file and the blob file (none when blob is null) and gives them their sizes
  // back. Raises EMiniTbDBError when the journal is damaged.
  THeader Undo(TMappedFile& record, TMappedFile* blob);

 private:
  void WriteHeader();
  TMappedFile file_;
  THeader header_;
};
