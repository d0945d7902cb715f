/*
 * Works on all the files of one Paradox table together: empties them, copies them, reads their
 * descriptors, renumbers composite index files, and compares old descriptor lists with new ones.
 * Emptying builds header images in memory, writes them as temporary files and hands the renames to
 * ApplyFamilySteps, so the journal covers the swap. Copying goes file by file, then reads the
 * source's checks and links through GetTableDescs and writes them anew. The change tests touch no
 * files, but two of them write markers into the lists they are given. No state is kept between
 * calls: each file operation works through the TFileEnv passed in, and expected refusals come back
 * as PDXResult codes.
 */
#include "paradox/pdxfamily.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/crc32.h"
#include "base/format.h"
#include "base/scopeguard.h"
#include "paradox/pdxblob.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"

namespace {

// Copies a file through the file layer: the target is either wholly the copy or as it was.
void CopyFileThrough(TFileEnv& env, const std::string& from, const std::string& to) {
  TFileStream in(from, fm::OpenRead | fm::ShareDenyNone, env);
  TAtomicFileStream out(to, env);
  out.CopyFrom(in, 0);
  out.Commit();
}

// The fixed name and value arrays may be filled to their last byte with no terminator, so the
// length is bounded by max.
std::string CString(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

}  // namespace

// ---- whole-family operations

std::string ResetTableHeader(std::string h) {
  // Too short a header comes back unchanged, not as an error; a caller that must know checks the
  // length first, as EmptyTableFamily does.
  if (h.size() < pxh::Size) return h;
  auto* p = reinterpret_cast<std::uint8_t*>(h.data());
  le::PutU32(p + pxh::RecordCount, 0);
  for (int at : {pxh::BlocksInUse, pxh::BlocksInFile, pxh::FirstBlock, pxh::LastBlock, pxh::RootBlock, pxh::BlocksCopy,
                 pxh::FreeHead})
    le::PutU16(p + at, 0);
  p[pxh::Levels] = 0;
  return h;
}

std::string ResetBlobHeader(std::string h) {
  if (h.size() < 4096) return h;
  auto* p = reinterpret_cast<std::uint8_t*>(h.data());
  le::PutU16(p + 3, 1);
  le::PutU32(p + 43, 0);
  // Clears bytes 56 to 4093; the last two bytes of the 4096-byte block keep their values.
  std::memset(p + 56, 0, 4094 - 56);
  return h;
}

// Runs in two phases: nothing of the family changes until every image is built and written to a
// temporary file, then one call swaps them all in. Refusals return a code (3 when the given table
// is not open), while damaged files and failed writes throw.
PDXResult EmptyTableFamily(TPXDatabase* database, TPXTable* table, const std::string& name, TFileEnv& env) {
  std::unique_ptr<TPXTable> own;
  if (table) {
    if (!table->Active()) return 3;
    if (!table->Exclusive) return 88;
  } else {
    own = std::make_unique<TPXTable>(env, database);
    own->FileName = name;
    own->Exclusive = true;
    PDXResult r = own->Open();
    if (r == 201 || r == 202) return 88;  // another user has the table open
    if (r != 0) return r;
    // Exclusive is read again after Open: a result of 0 alone is not taken as proof of exclusive
    // use.
    if (!own->Exclusive) return 88;
    table = own.get();
  }
  if (table->ReadOnly) return 88;
  // Val may be null, and such a table has no detail links to ask about. This test must come before
  // any file is prepared.
  if (table->Val && table->Val->HasDetailRecords()) return 155;

  // Every new file is built whole beside its target before anything is replaced.
  const std::string db = table->FileName;
  std::vector<std::pair<std::string, std::string>> images;  // target, bytes
  // Reads twice: the fixed part first, to learn the header size stored in it, then the whole
  // header. With a stored size of 2048 the new file is exactly 2048 bytes, with no data blocks. A
  // size below the fixed part, or beyond the file's end, throws while the family is still
  // untouched.
  auto resetFile = [&](const std::string& path) {
    std::string prefix = ReadFilePrefix(env, path, pxh::Size);
    if (prefix.size() < pxh::Size) throw PDXError(ExtractFileName(path) + ": the header is cut short");
    std::int64_t size = le::U16(prefix.data() + pxh::HeaderSize);
    std::string header = ReadFilePrefix(env, path, size);
    if (size < pxh::Size || static_cast<std::int64_t>(header.size()) < size)
      throw PDXError(ExtractFileName(path) + ": the file is shorter than its header");
    images.emplace_back(path, ResetTableHeader(std::move(header)));
  };
  resetFile(db);
  // Only the primary index and the secondary indexes are reset here. The validity file holds rules
  // and not records, so it stays as it is.
  for (const auto& file : FamilyFiles(env, db)) {
    std::string ext = UpperCase(file.substr(file.rfind('.')));
    if (ext == ".PX" || IsSecondaryIndexName(file)) resetFile(file);
  }
  if (table->BlobFileOpen) {
    std::string mb = ResolveFileCase(env, ChangeFileExt(db, ".MB"));
    std::string header = ReadFilePrefix(env, mb, 4096);
    if (header.size() < 4096) throw PDXError(ExtractFileName(mb) + ": the header block is cut short");
    images.emplace_back(mb, ResetBlobHeader(std::move(header)));
  }
  std::vector<TTempFile> temps;  // held until they are in place or removed
  std::vector<TPDXFamilyStep> steps;
  // With unlessJournalled set, the files stay as long as a journal exists, since finishing it
  // later needs the temporary files it names. Failing to ask about the journal also leaves the
  // file in place.
  auto removeTemps = [&](bool unlessJournalled) {
    for (const auto& t : temps) {
      try {
        if (!unlessJournalled || !env.FileExists(FamilyJournalName(db))) env.RemoveFile(t.Name());
      } catch (const Exception&) {
        // Temporary files are removed as far as that goes: one that stays is no file of
        // the family, and the failure that is being reported matters more.
      }
    }
  };
  {
    // Covers a WriteTemp that throws halfway through the list. No journal names these files yet,
    // so they can go unconditionally.
    TScopeFail removeWritten([&] { removeTemps(false); });
    for (const auto& [target, bytes] : images) {
      temps.push_back(env.WriteTemp(target, bytes));
      // Steps carry bare file names, both within the table's folder; a name with a path in it is
      // refused by ApplyFamilySteps.
      steps.push_back({ExtractFileName(temps.back().Name()), ExtractFileName(target)});
    }
  }
  auto reopen = [&] {
    // The open files may now be the old or the new ones: the table reads them again
    // (finishing the journal first) or closes.
    try {
      if (table->ReopenFamily() != 0) table->Close();
    } catch (...) {
      table->Close();
    }
  };
  try {
    ApplyFamilySteps(env, db, steps);
  } catch (const EFamilyChangeRefused&) {
    // No journal of this change names them, whatever journal may be there.
    removeTemps(false);
    reopen();
    throw;
  } catch (...) {
    // The change may have stopped after its journal was in place, and then the temporary files are
    // still needed. reopen must come after this, because it may finish that journal and use them.
    removeTemps(true);
    reopen();
    throw;
  }
  // The open table still holds the old header and index state, so it must read the new files
  // before anyone uses it.
  return table->ReopenFamily();
}

PDXResult CopyTableFamily(const std::string& sourceIn, const std::string& destIn, TFileEnv& env) {
  const std::string source = ResolveFileCase(env, ChangeFileExt(sourceIn, ".DB"));
  const std::string dest = ChangeFileExt(destIn, ".DB");
  // Names that differ only in case count as the same table, and the call succeeds without doing
  // anything.
  if (SameText(source, dest)) return 0;
  if (!env.FileExists(source)) return 25;
  // An interrupted change of the source is completed first, so that the copy is not made from a
  // mix of old and new files.
  FinishFamilyJournal(env, source);
  if (env.FileExists(ResolveFileCase(env, dest))) return 26;
  // Every other file first: the data file, written last, makes the copy a table.
  for (const auto& file : FamilyFiles(env, source)) {
    std::string ext = file.substr(file.rfind('.'));
    std::string upper = UpperCase(ext);
    // The data file waits until the end, and the validity file is rebuilt below from its
    // descriptors instead of being copied.
    if (upper == ".DB" || upper == ".VAL") continue;
    try {
      // Blob and primary index files get upper-case extensions; the others keep the source's
      // spelling, so ".xg0" stays ".xg0".
      CopyFileThrough(env, file, ChangeFileExt(dest, upper == ".MB" || upper == ".PX" ? upper : ext));
    } catch (const Exception&) {
      // A file of the family that cannot be copied leaves the copy without it.
    }
  }
  CopyFileThrough(env, source, dest);
  TPDXTableInfo props;
  PDXResult r = GetTableProps(env, source, props);
  if (r != 0) return r;
  TPDXFieldList fields;
  TPDXValCheckList checks;
  TPDXRIntList rints;
  if ((r = GetTableDescs(env, source, &fields, &checks, &rints, nullptr)) != 0) return r;
  // A table with neither checks nor links needs no validity file, so none is created for the copy.
  if (checks.empty() && rints.empty()) return 0;
  TPXRelatedTables related(env);
  TPDXValFile val(ChangeFileExt(dest, ".VAL"), env, nullptr, &related);
  if ((r = val.OpenValStream()) != 0) return r;
  // The field list goes in before the checks and links, which refer to fields by number.
  if ((r = val.SetFieldList(fields, static_cast<int>(fields.size()))) != 0) return r;
  for (const auto& c : checks)
    if ((r = val.SetValCheck(c)) != 0) return r;
  for (const auto& l : rints)
    if ((r = val.AddChildLink(l)) != 0) return r;
  val.SaveValFile();
  return 0;
}

PDXResult GetTableProps(TFileEnv& env, const std::string& path, TPDXTableInfo& props) {
  const std::string db = ResolveFileCase(env, ChangeFileExt(path, ".DB"));
  if (!env.FileExists(db)) return 25;
  TPXTable t(env);
  PDXResult r = t.OpenToRead(db);
  if (r != 0) return r;
  return t.GetTableInfo(props);
}

// Each requested list is cleared before it is filled, so old contents never mix in; after an error
// a list may be partly filled. A table without Val gives empty check and link lists. The getters
// count from 1, hence the i + 1.
PDXResult GetTableDescs(TFileEnv& env, const std::string& path, TPDXFieldList* fields, TPDXValCheckList* checks,
                        TPDXRIntList* rints, TPDXIndexList* indexes) {
  const std::string db = ResolveFileCase(env, ChangeFileExt(path, ".DB"));
  if (!env.FileExists(db)) return 25;
  TPXTable t(env);
  PDXResult r = t.OpenToRead(db);
  if (r != 0) return r;
  if (fields) *fields = t.Fields();
  if (checks) {
    checks->clear();
    for (int i = 0; t.Val && i < t.Val->GetCheckCount(); ++i) {
      TPDXValCheckDesc c;
      if ((r = t.Val->GetValCheck(i + 1, c)) != 0) return r;
      checks->push_back(c);
    }
  }
  if (rints) {
    rints->clear();
    for (int i = 0; t.Val && i < t.Val->GetChildLinkCount(); ++i) {
      TPDXRIntDesc c;
      if ((r = t.Val->GetChildLink(i + 1, c)) != 0) return r;
      rints->push_back(c);
    }
  }
  if (indexes) {
    indexes->clear();
    for (std::size_t i = 0; i < t.Indexes.size(); ++i) {
      TIndexDesc x;
      if ((r = t.GetIndexDesc(static_cast<int>(i) + 1, x)) != 0) return r;
      indexes->push_back(x);
    }
  }
  return 0;
}

// Parses the header bytes without opening the table, so no index, blob or validity file is needed.
// A file that exists but cannot be read gives 25 too, and a header too short for its own field
// count gives 18.
PDXResult ReadFieldDescs(TFileEnv& env, const std::string& path, TPDXFieldList& fields) {
  fields.clear();
  const std::string db = ResolveFileCase(env, ChangeFileExt(path, ".DB"));
  if (!env.FileExists(db)) return 25;
  std::string h;
  try {
    // The header size is a 16-bit number, so 64 KB covers the largest possible header.
    h = ReadFilePrefix(env, db, 0x10000);
  } catch (const Exception&) {
    return 25;
  }
  if (h.size() < pxh::FieldArea) return 18;
  const int version = static_cast<std::uint8_t>(h[pxh::Version]);
  int nameLength;
  if (version >= 5 && version <= 11) nameLength = 79;
  else if (version == 12) nameLength = 261;
  else return 18;
  const int n = le::U16(h.data() + pxh::FieldCount);
  // The smaller of the bytes read and the stored size bounds every later access, so a cut-off file
  // is not read past its end.
  const std::size_t headerSize = std::min<std::size_t>(h.size(), le::U16(h.data() + pxh::HeaderSize));
  if (pxh::FieldArea + 2u * n > headerSize) return 18;
  int offset = 0;
  for (int i = 0; i < n; ++i) {
    TPDXFieldDesc f;
    f.FieldNo = static_cast<std::uint16_t>(i + 1);
    const std::uint8_t type = static_cast<std::uint8_t>(h[pxh::FieldArea + 2 * i]);
    const std::uint8_t size = static_cast<std::uint8_t>(h[pxh::FieldArea + 2 * i + 1]);
    f.Kind = PDXTypeToKind(type);
    f.Length = size;
    if (f.Kind == pk::Alpha || f.Kind == pk::Bytes) {
      f.Size = size;
    } else if (f.Kind == pk::BCD) {
      // For BCD the size byte holds the decimals, not a width; the field takes 17 bytes in the
      // record whatever that byte says.
      f.Decimals = size;
      f.Size = 18;
      f.Length = 17;
    } else if (pk::IsBlobKind(f.Kind)) {
      // The size byte of a blob field counts 10 bytes beyond the leader: 20 gives a Size of 10,
      // while Length stays 20. Below 10 the leader is taken as 0 instead of wrapping round.
      f.Size = static_cast<std::uint16_t>(size >= 10 ? size - 10 : 0);
    }
    f.Offset = static_cast<std::uint16_t>(offset);
    f.SourceField = f.FieldNo;
    // Fields lie in the record without gaps. Lengths 4, 12 and 20 give offsets 0, 4 and 16.
    offset += f.Length;
    fields.push_back(f);
  }
  // The names start after the per-field entries and the table name area, whose length depends on
  // the version. Three fields start them at 124 + 18 + 79 = 221 in version 5 and at 124 + 18 + 261
  // = 403 in version 12.
  std::size_t at = 124 + 6u * static_cast<std::size_t>(n) + static_cast<std::size_t>(nameLength);
  for (auto& f : fields) {
    // Names that run past the header end the loop and not the call: the remaining fields get no
    // name from here and the result is still 0.
    if (at >= headerSize) break;
    std::size_t len = 0;
    while (at + len < headerSize && len < 26 && h[at + len] != '\0') ++len;
    std::memcpy(f.Name, h.data() + at, len);
    at += len + 1;
  }
  return 0;
}

void RenumberCompositeIndexes(const std::string& path, TFileEnv& env) {
  const std::string db = ChangeFileExt(path, ".DB");
  const std::string dir = ExtractFilePath(db);
  struct Item {
    std::string upper, name;
  };
  std::vector<Item> xs;
  for (const auto& file : FamilyFiles(env, db)) {
    std::string name = ExtractFileName(file);
    std::string ext = UpperCase(name.substr(name.rfind('.') + 1));
    // A second character past 'F' cannot be a hex digit, which tells composite index files from
    // those numbered in plain hex.
    if (ext.size() == 3 && ext[0] == 'X' && ext[1] > 'F') xs.push_back({ext, name});
  }
  // Ascending order matters: each file moves down into a number that is unused or was just
  // vacated. With XG0 and XG2 present, XG2 becomes XG1; working from the top could run into a file
  // not yet moved.
  std::sort(xs.begin(), xs.end(), [](const Item& a, const Item& b) { return a.upper < b.upper; });
  static const char* hex = "0123456789ABCDEF";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // Sixteen numbers per letter: i = 0 gives XG0, 15 gives XGF, and 17 gives XH1.
    std::string want = std::string("X") + static_cast<char>('G' + i / 16) + hex[i % 16];
    if (xs[i].upper == want) continue;
    const std::string base = xs[i].name.substr(0, xs[i].name.rfind('.') + 1);
    env.RenameFile(dir + xs[i].name, dir + base + want);
    // The companion is looked up under the old number and takes the new one; an index without a
    // companion is simply renamed alone.
    std::string y = ResolveFileCase(env, dir + base + "Y" + xs[i].upper.substr(1));
    if (env.FileExists(y)) env.RenameFile(y, dir + base + "Y" + want.substr(1));
  }
  env.SyncFolderOf(db);
}

// ---- change tests

bool FieldsChanged(const TPDXFieldList& newFields, int newCount, const TPDXFieldList& oldFields) {
  if (newCount != static_cast<int>(oldFields.size())) return true;
  for (int i = 0; i < newCount; ++i) {
    const TPDXFieldDesc& f = newFields[static_cast<std::size_t>(i)];
    if (f.SourceField == 0 || f.SourceField != i + 1) return true;
    const TPDXFieldDesc& o = oldFields[static_cast<std::size_t>(f.SourceField - 1)];
    if (f.Kind != o.Kind || f.Size != o.Size || f.Decimals != o.Decimals || f.NameText() != o.NameText()) return true;
  }
  return false;
}

// Order does not count as a change: old ByName, ByAge against new ByAge, ByName after the same key
// returns false, with old markers 1, 3, 2. When the key's field count changes, the function
// returns before the markers are reset, so they mean nothing if primaryKeyChanged is true. A key
// with the same count but different fields is reported only through the return value.
bool IndexesChanged(bool& primaryKeyChanged, TPDXIndexList& newIndexes, int newCount, int oldPrimaryKeyCount,
                    const TPDXFieldList& oldFields, const TPDXFieldList& newFields, TPDXIndexList& oldIndexes) {
  primaryKeyChanged = false;
  for (int i = 0; i < newCount; ++i) {
    const TIndexDesc& x = newIndexes[static_cast<std::size_t>(i)];
    if (!x.Primary) continue;
    if (x.KeyFieldCount != oldPrimaryKeyCount) {
      primaryKeyChanged = true;
      return true;
    }
    break;
  }
  // A table that had a key and gets none changes its key too.
  if (oldPrimaryKeyCount > 0 &&
      std::none_of(newIndexes.begin(), newIndexes.begin() + newCount, [](const TIndexDesc& x) { return x.Primary != 0; })) {
    primaryKeyChanged = true;
    return true;
  }
  const int oldCount = static_cast<int>(oldIndexes.size());
  bool dropped = oldCount > newCount, added = oldCount < newCount, changed = false;
  // With no old indexes there is nothing to match, and the new markers are left as they came in.
  if (oldCount == 0) return dropped || added;
  for (auto& x : newIndexes) x.IndexNo = 0;
  for (auto& x : oldIndexes) x.IndexNo = 0;
  for (int i = 0; i < newCount; ++i) {
    TIndexDesc& n = newIndexes[static_cast<std::size_t>(i)];
    bool named = false;
    for (int j = 0; j < oldCount; ++j) {
      TIndexDesc& o = oldIndexes[static_cast<std::size_t>(j)];
      // Two primary indexes match whatever their names; the next line keeps a primary from
      // matching a secondary that shares its name.
      const bool sameName = n.Primary && o.Primary ? true : SameText(CString(n.Name, 32), CString(o.Name, 32));
      if (!sameName || (n.Primary != 0) != (o.Primary != 0)) continue;
      named = true;
      // A primary index is unique whatever its descriptor says.
      bool same = (n.Unique != 0 || n.Primary != 0) == (o.Unique != 0 || o.Primary != 0) && (n.Descending != 0) == (o.Descending != 0) &&
                  n.KeyFieldCount == o.KeyFieldCount && (n.CaseInsensitive != 0) == (o.CaseInsensitive != 0);
      for (int k = 0; same && k < n.KeyFieldCount && k < 16; ++k) {
        same = (n.DescFields[k] != 0) == (o.DescFields[k] != 0);
        int nf = n.KeyFields[k], of = o.KeyFields[k];
        // A field number outside its list makes the indexes differ, and keeps the lookups below
        // within bounds.
        if (same && (nf < 1 || nf > static_cast<int>(newFields.size()) || of < 1 || of > static_cast<int>(oldFields.size())))
          same = false;
        if (!same) break;
        // Key fields compare by definition, not by number: an index on field 2 still matches when
        // that same field is now number 3.
        const TPDXFieldDesc& a = newFields[static_cast<std::size_t>(nf - 1)];
        const TPDXFieldDesc& b = oldFields[static_cast<std::size_t>(of - 1)];
        same = a.Kind == b.Kind && a.Size == b.Size && a.Decimals == b.Decimals && a.NameText() == b.NameText();
      }
      if (!same) {
        changed = true;
        continue;
      }
      n.IndexNo = static_cast<std::uint16_t>(i + 1);
      o.IndexNo = static_cast<std::uint16_t>(i + 1);
      break;
    }
    if (!named) {
      added = true;
      if (oldCount == newCount) dropped = true;
    }
  }
  return primaryKeyChanged || changed || added || dropped;
}

// Checks are paired by field number, so their order does not matter. Minimum, maximum and default
// texts are compared only where present, which keeps leftover bytes in unused values from counting
// as a change. Lookup table names ignore case, pictures do not.
bool ValChecksChanged(const TPDXValCheckList& newChecks, int newCount, const TPDXValCheckList& oldChecks) {
  if (newCount != static_cast<int>(oldChecks.size())) return true;
  for (int i = 0; i < newCount; ++i) {
    const TPDXValCheckDesc& n = newChecks[static_cast<std::size_t>(i)];
    auto it = std::find_if(oldChecks.begin(), oldChecks.end(), [&](const TPDXValCheckDesc& o) { return o.FieldNo == n.FieldNo; });
    if (it == oldChecks.end()) return true;
    const TPDXValCheckDesc& o = *it;
    if (n.Required != o.Required || n.HasMin != o.HasMin || n.HasMax != o.HasMax || n.HasDefault != o.HasDefault) return true;
    if (CString(n.Picture, sizeof n.Picture) != CString(o.Picture, sizeof o.Picture)) return true;
    if (!SameText(CString(n.LookupTable, sizeof n.LookupTable), CString(o.LookupTable, sizeof o.LookupTable))) return true;
    if (n.LookupKind != o.LookupKind) return true;
    if (n.HasMin && CString(n.MinValue, 256) != CString(o.MinValue, 256)) return true;
    if (n.HasMax && CString(n.MaxValue, 256) != CString(o.MaxValue, 256)) return true;
    if (n.HasDefault && CString(n.DefaultValue, 256) != CString(o.DefaultValue, 256)) return true;
  }
  return false;
}

// Also numbers the new links: one that matches an old link in full takes over its RIntNo, and the
// others are left at 0. A removed link shows either in the count or, when another took its place,
// as a new link without a match.
bool RIntsChanged(TPDXRIntList& newRInts, int newCount, const TPDXRIntList& oldRInts) {
  bool changed = newCount != static_cast<int>(oldRInts.size());
  for (int i = 0; i < newCount; ++i) {
    TPDXRIntDesc& n = newRInts[static_cast<std::size_t>(i)];
    n.RIntNo = 0;
    bool matched = false;
    for (const auto& o : oldRInts) {
      const std::string nn = CString(n.Name, sizeof n.Name), on = CString(o.Name, sizeof o.Name);
      if (!SameText(nn, on)) continue;
      // The same name in another case counts as a change, and the link gets no old number.
      if (nn != on) {
        changed = true;
        break;
      }
      // Parent tables compare by file name alone, so the same parent given with and without its
      // folder is no change.
      bool same = SameText(ExtractFileName(CString(n.ParentTable, sizeof n.ParentTable)),
                           ExtractFileName(CString(o.ParentTable, sizeof o.ParentTable))) &&
                  n.Rule == o.Rule && n.FieldCount == o.FieldCount;
      for (int k = 0; same && k < n.FieldCount && k < 16; ++k)
        same = n.Fields[k] == o.Fields[k] && n.ParentFields[k] == o.ParentFields[k];
      if (same) {
        n.RIntNo = o.RIntNo;
        matched = true;
      }
      break;
    }
    if (!matched) changed = true;
  }
  return changed;
}
