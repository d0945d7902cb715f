// Restructuring a table: new fields, indexes, checks or links, another block size or
// language driver, keeping the records.
//
// A restructure that rewrites the data (fields, key or storage changed) builds the whole
// new family beside the old one, in the "@" family of the same folder (or at the new
// name), copies every record into it and only then puts it in place of the old family
// in one journaled change: a restructure cut off at any point leaves the old table as it
// was, at worst with the "@" family beside it. A restructure that only adds or drops
// secondary indexes or changes checks keeps the data file and changes the index files and
// the validity file.

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "paradox/pdxfamily.h"
#include "paradox/pdxlocale.h"
#include "paradox/pdxmaint.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"

namespace {

std::string CString(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

// One new field that takes the values of an old one.
struct TFieldMapping {
  int Source = 0, Dest = 0;  // 1-based field numbers
  std::uint16_t SourceOffset = 0, DestOffset = 0, Length = 0;
  bool Convert = false, Blob = false;
};

std::vector<TFieldMapping> MapFields(const TPDXFieldList& oldFields, const TPDXFieldList& newFields, int newCount,
                                     bool languageChanged) {
  std::vector<TFieldMapping> out;
  for (int i = 0; i < newCount; ++i) {
    const TPDXFieldDesc& n = newFields[static_cast<std::size_t>(i)];
    if (n.SourceField == 0 || n.SourceField > oldFields.size()) continue;
    const TPDXFieldDesc& o = oldFields[n.SourceField - 1u];
    TFieldMapping m;
    m.Source = n.SourceField;
    m.Dest = i + 1;
    m.SourceOffset = o.Offset;
    m.DestOffset = n.Offset;
    m.Length = n.Length;
    m.Blob = pk::IsBlobKind(n.Kind) && pk::IsBlobKind(o.Kind);
    m.Convert = n.Kind != o.Kind || n.Decimals != o.Decimals || n.Length != o.Length || pk::IsBlobKind(n.Kind) ||
                (languageChanged && n.Kind == pk::Alpha);
    out.push_back(m);
  }
  return out;
}

// The two tables of a record copy and the mapping from the source's fields to the
// destination's.
class TRecordCopy {
 public:
  explicit TRecordCopy(TFileEnv& env) : From(env), To(env) {}
  TPXTable From, To;

  PDXResult Open(const std::string& source, const TPDXFieldList& newFields, int newCount, bool languageChanged,
                 const std::string& dest) {
    PDXResult r = From.OpenToRead(source);
    if (r != 0) return r;
    To.NoLock = true;
    To.Exclusive = true;
    To.FileName = dest;
    if ((r = To.Open()) != 0) return r;
    // Every index of the new family is kept up with the copy, or the copy stops.
    if (!To.AllIndexesOpen()) return 16;
    mapping_ = MapFields(From.Fields(), newFields, newCount, languageChanged);
    From.FieldDefs->SetActive(true);
    To.FieldDefs->SetActive(true);
    src_.assign(static_cast<std::size_t>(From.RecordSize()), 0);
    From.First();
    From.Next();
    return 0;
  }
  ~TRecordCopy() {
    if (To.FieldDefs) To.FieldDefs->SetRecordBuffer(nullptr);
    if (From.FieldDefs) From.FieldDefs->SetRecordBuffer(nullptr);
  }
  // Whether an auto-increment field of the destination takes its values from the source.
  bool MapsAutoInc() const {
    return std::any_of(mapping_.begin(), mapping_.end(), [&](const TFieldMapping& m) {
      return To.Fields()[static_cast<std::size_t>(m.Dest - 1)].Kind == pk::AutoInc;
    });
  }
  bool AtEnd() { return From.Eof() || From.RecordsInBlock() == 0; }
  void Next() { From.Next(); }
  // Builds the destination record of the current source record in rec (record size of
  // the destination); blob values wait in the destination's blob cache until posted.
  PDXResult Build(std::vector<std::uint8_t>& rec) {
    std::memcpy(src_.data(), From.CurrentRecord(), src_.size());
    std::fill(rec.begin(), rec.end(), 0);
    From.FieldDefs->SetRecordBuffer(src_.data());
    To.FieldDefs->SetRecordBuffer(rec.data());
    for (const auto& m : mapping_) {
      if (m.Blob) {
        std::string value;
        if (PDXResult r = From.ReadBlobValue(m.Source, src_.data(), value); r != 0) return r;
        if (!value.empty())
          if (PDXResult r = To.PutBlob(m.Dest, rec.data(), value); r != 0) return r;
      } else if (m.Convert) {
        try {
          To.FieldDefs->GetField(m.Dest)->SetValue(From.FieldDefs->GetField(m.Source)->GetValue());
        } catch (const Exception&) {
          // A value that does not convert leaves the new field empty.
          std::memset(rec.data() + m.DestOffset, 0, m.Length);
        }
      } else {
        std::memcpy(rec.data() + m.DestOffset, src_.data() + m.SourceOffset, m.Length);
      }
    }
    return 0;
  }

 private:
  std::vector<TFieldMapping> mapping_;
  std::vector<std::uint8_t> src_;
};

// Copies every record of source into dest, each placed by its new key through the
// destination's index upkeep (8 for a key met twice, or when a unique secondary index
// refuses it).
PDXResult CopyRecordsKeyed(const std::string& source, const TPDXFieldList& newFields, int newCount,
                           bool languageChanged, const std::string& dest, TFileEnv& env) {
  TRecordCopy copy(env);
  PDXResult r = copy.Open(source, newFields, newCount, languageChanged, dest);
  if (r != 0) return r;
  // Auto-increment values that come along are kept; a new auto-increment field numbers
  // the records afresh.
  copy.To.BulkCopy = copy.MapsAutoInc();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(copy.To.RecordSize()));
  for (; !copy.AtEnd(); copy.Next()) {
    if ((r = copy.Build(rec)) != 0) return r;
    // The insert writes the record's cached blobs.
    if ((r = copy.To.InsertNoCheck(rec.data())) != 0) return r;
  }
  copy.To.Flush();
  return 0;
}

// Copies every record of source into the empty table dest in the source's order, which
// must be the destination's key order: the data file is filled block after block, each
// block packed full, and each block's first key entered into the primary index. Every
// record's entry goes into each secondary index (8 when a unique one refuses it); a
// record whose key is not above the one before it ends the copy with 8.
PDXResult CopyRecordsBlockwise(const std::string& source, const TPDXFieldList& newFields, int newCount,
                               bool languageChanged, const std::string& dest, TFileEnv& env) {
  TRecordCopy copy(env);
  PDXResult r = copy.Open(source, newFields, newCount, languageChanged, dest);
  if (r != 0) return r;
  TPXTable& to = copy.To;
  to.BulkCopy = copy.MapsAutoInc();
  const std::size_t size = static_cast<std::size_t>(to.RecordSize());
  const int perBlock = to.RecordsPerBlock();
  std::vector<std::uint8_t> block(size * static_cast<std::size_t>(perBlock));
  std::vector<std::uint8_t> rec(size);
  int inBlock = 0;
  bool first = true;
  auto writeBlock = [&] {
    to.AppendLoadedBlock(block.data(), inBlock);
    to.ApplyUpdates();
    to.ApplyStats();
    to.WriteHeader();
    inBlock = 0;
  };
  for (; !copy.AtEnd(); copy.Next()) {
    if ((r = copy.Build(rec)) != 0) return r;
    to.AssignAutoInc(rec.data());
    std::uint8_t* const slot = block.data() + static_cast<std::size_t>(inBlock) * size;
    if (to.PrimaryKeyLength > 0 && !first) {
      const std::uint8_t* last = inBlock > 0 ? slot - size : block.data() + (static_cast<std::size_t>(perBlock) - 1) * size;
      if (to.CompareKeys(rec.data(), last, to.PrimaryKeyLength) <= 0) return 8;
    }
    if ((r = to.PostBlobs(rec.data())) != 0) return r;
    for (TXnn* x : to.SecondaryIndexes) {
      if (!x->CheckUnique(nullptr, rec.data())) return 8;
      if ((r = x->InsertRecord(rec.data())) != 0) return r;
    }
    std::memcpy(slot, rec.data(), size);
    first = false;
    if (++inBlock == perBlock) writeBlock();
  }
  if (inBlock > 0) writeBlock();
  to.First();
  to.Flush();
  return 0;
}

// Whether the records of the old table come in the new table's key order: every key
// field takes the bytes of the same old key field unchanged, and alpha keys keep their
// language driver.
bool KeyKeepsItsOrder(const TPDXFieldList& newFields, int keyCount, const TPDXFieldList& oldFields,
                      bool languageChanged) {
  for (int k = 0; k < keyCount; ++k) {
    const TPDXFieldDesc& n = newFields[static_cast<std::size_t>(k)];
    if (n.SourceField != k + 1 || static_cast<std::size_t>(k) >= oldFields.size()) return false;
    const TPDXFieldDesc& o = oldFields[static_cast<std::size_t>(k)];
    if (n.Kind != o.Kind || n.Size != o.Size || n.Decimals != o.Decimals || n.Length != o.Length) return false;
    if (languageChanged && n.Kind == pk::Alpha) return false;
  }
  return true;
}

// The validity file of the table at db: the field list, the checks and the child links
// (each also recorded in its master's validity file), and the master links kept from
// before. Nothing to keep removes the file.
PDXResult WriteValidity(TFileEnv& env, const std::string& db, const TPDXFieldList& fields, int fieldCount,
                        const TPDXValCheckList& checks, int checkCount, const TPDXRIntList& rints, int rintCount,
                        const std::vector<TPDXRefIntRec>& masterLinks) {
  const std::string valPath = ChangeFileExt(db, ".VAL");
  if (checkCount == 0 && rintCount == 0 && masterLinks.empty()) {
    env.RemoveFile(ResolveFileCase(env, valPath));
    return 0;
  }
  TPXRelatedTables related(env);
  TPDXValFile val(valPath, env, nullptr, &related);
  PDXResult r = val.OpenValStream();
  if (r != 0) return r;
  if ((r = val.SetFieldList(fields, fieldCount)) != 0) return r;
  for (int i = 0; i < checkCount; ++i)
    if ((r = val.SetValCheck(checks[static_cast<std::size_t>(i)])) != 0) return r;
  for (int i = 0; i < rintCount; ++i)
    if ((r = val.AddChildLink(rints[static_cast<std::size_t>(i)])) != 0) return r;
  val.MasterLinks = masterLinks;
  val.SaveValFile();
  return 0;
}

// Removes the links in which the table at db is the detail from its masters' validity
// files, and hands back the links in which it is the master.
std::vector<TPDXRefIntRec> DetachFromMasters(TFileEnv& env, const std::string& db) {
  const std::string valPath = ResolveFileCase(env, ChangeFileExt(db, ".VAL"));
  if (!env.FileExists(valPath)) return {};
  TPDXValFile old(valPath, env);
  if (old.OpenValStream() != 0) return {};
  old.LoadValFile();
  std::vector<TPDXRefIntRec> masters = std::move(old.MasterLinks);
  old.MasterLinks.clear();
  old.RemoveLinksOf(ExtractFileName(db));
  return masters;
}

// Adds secondary indexes to an open table and fills them from its records; on a failure
// (8 when a unique index meets a value twice) the new index files are removed again.
PDXResult AddIndexes(TPXTable& t, std::vector<TIndexDesc>& added, const std::string& language, TFileEnv& env) {
  if (added.empty()) return 0;
  if (!t.Exclusive) return 88;
  if (!t.PrimaryIndex) return 24;
  const int pkCount = t.HeaderU16(pxh::KeyFieldCount);
  std::vector<std::string> made;
  auto undo = [&](PDXResult code) {
    for (const auto& f : made) {
      try {
        env.RemoveFile(f);
      } catch (...) {
        // the code given is what the caller must see; a file that stays is checked against
        // the table when it next opens
      }
    }
    t.ReopenFamily();
    return code;
  };
  for (auto& x : added) {
    std::string xn = ChangeFileExt(t.FileName, ".Xnn");
    std::memset(x.FileName, 0, sizeof x.FileName);
    std::memcpy(x.FileName, xn.data(), std::min<std::size_t>(xn.size(), 260));
    PDXResult r = CreateSecondaryIndex(x, t.Fields(), static_cast<int>(t.Fields().size()), pkCount, language, env);
    if (r != 0) return undo(r);
    std::string path = CString(x.FileName, sizeof x.FileName);
    made.push_back(path);
    std::string y = path;
    y[y.size() - 3] = y[y.size() - 3] == 'x' ? 'y' : 'Y';
    made.push_back(y);
  }
  t.FreshIndexFiles = made;
  PDXResult r = t.ReopenFamily();
  t.FreshIndexFiles.clear();
  if (r != 0) return r;
  std::vector<TXnn*> fresh;
  for (TXnn* x : t.SecondaryIndexes)
    for (const auto& m : made)
      if (SameText(ExtractFileName(x->FileName), ExtractFileName(m))) fresh.push_back(x);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  t.First();
  for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next()) {
    std::memcpy(rec.data(), t.CurrentRecord(), rec.size());
    for (TXnn* x : fresh) {
      if (!x->CheckUnique(nullptr, rec.data())) return undo(8);
      if ((r = x->InsertRecord(rec.data())) != 0) return undo(r);
    }
  }
  t.Flush();
  return 0;
}

// Indexes serving the constraints that no index given serves (named "FK<n>_<link>").
TPDXIndexList ForeignKeyIndexes(const TPDXIndexList& indexes, int indexCount, TPDXRIntList& rints, int rintCount) {
  TPDXIndexList out;
  for (int c = 0; c < rintCount; ++c) {
    TPDXRIntDesc& rint = rints[static_cast<std::size_t>(c)];
    std::string chosen;
    bool found = false;
    for (int i = 0; i < indexCount && !found; ++i) {
      const auto& x = indexes[static_cast<std::size_t>(i)];
      if (x.CaseInsensitive || x.KeyFieldCount < rint.FieldCount) continue;
      bool lead = true;
      for (int k = 0; lead && k < rint.FieldCount; ++k) lead = x.KeyFields[k] == rint.Fields[k];
      if (lead) {
        found = true;
        chosen = CString(x.Name, 32);
      }
    }
    if (!found) {
      for (int k = 0;; ++k) {
        chosen = "FK" + std::to_string(k) + "_" + CString(rint.Name, 26);
        bool taken = false;
        for (int i = 0; i < indexCount && !taken; ++i) taken = SameText(CString(indexes[static_cast<std::size_t>(i)].Name, 32), chosen);
        for (auto& f : out) taken = taken || SameText(CString(f.Name, 32), chosen);
        if (!taken) break;
      }
      TIndexDesc x{};
      std::memcpy(x.Name, chosen.data(), std::min<std::size_t>(chosen.size(), 31));
      x.KeyFieldCount = rint.FieldCount;
      for (int k = 0; k < rint.FieldCount && k < 16; ++k) x.KeyFields[k] = rint.Fields[k];
      out.push_back(x);
    }
    std::memset(rint.IndexName, 0, sizeof rint.IndexName);
    std::memcpy(rint.IndexName, chosen.data(), std::min<std::size_t>(chosen.size(), 25));
  }
  return out;
}

}  // namespace

namespace {

// A restructure's request, the table as it is, and what changes.
struct TRestructure {
  TRestructure(TPDXFieldList& f, std::uint16_t fc, TPDXValCheckList& vc, std::uint16_t vn, TPDXIndexList& x,
               std::uint16_t xn, TPDXRIntList& ri, std::uint16_t rn, const TPDXEnvironment& environment_, TFileEnv& env_)
      : fields(f), fieldCount(fc), valChecks(vc), valCount(vn), indexes(x), indexCount(xn), rints(ri), rintCount(rn),
        environment(environment_), env(env_) {}
  TPDXFieldList& fields;
  std::uint16_t fieldCount;
  TPDXValCheckList& valChecks;
  std::uint16_t valCount;
  TPDXIndexList& indexes;
  std::uint16_t indexCount;
  TPDXRIntList& rints;
  std::uint16_t rintCount;
  const TPDXEnvironment& environment;
  TFileEnv& env;
  std::string src, dst, dir, language, oldLanguage;
  bool newFile = false, languageChanged = false, storageChanged = false, fieldsChanged = false, keyChanged = false,
       indexesChanged = false, checksChanged = false, rintsChanged = false;
  int block = 0;
  const TIndexDesc* primary = nullptr;
  TPDXTableInfo props;
  TPDXFieldList oldFields;
  TPDXValCheckList oldChecks;
  TPDXRIntList oldRInts;
  TPDXIndexList oldIndexes;

  bool Unchanged() const {
    return !storageChanged && !fieldsChanged && !indexesChanged && !checksChanged && !rintsChanged;
  }
};

// Reads the table as it is, checks the new descriptors as for a new table and finds what
// changes.
PDXResult PlanRestructure(TRestructure& p, std::uint16_t blockSize, const std::string& languageIn) {
  PDXResult r = GetTableProps(p.env, p.src, p.props);
  if (r != 0) return r;
  p.oldLanguage = CString(p.props.SortOrder, sizeof p.props.SortOrder);
  p.language = UpperCase(languageIn);
  p.languageChanged = !p.language.empty() && !SameText(p.language, p.oldLanguage);
  p.block = blockSize ? blockSize : static_cast<int>(p.props.BlockSize);
  p.storageChanged = p.languageChanged || p.block != static_cast<int>(p.props.BlockSize);
  if ((r = GetTableDescs(p.env, p.src, &p.oldFields, &p.oldChecks, &p.oldRInts, &p.oldIndexes)) != 0) return r;

  if ((r = CheckFieldDescs(p.fields, p.fieldCount)) != 0) return r;
  LayoutFieldDescs(p.fields, p.fieldCount);
  for (int i = 0; i < p.fieldCount; ++i)
    if (p.fields[static_cast<std::size_t>(i)].SourceField > p.oldFields.size()) return 120;
  p.fieldsChanged = FieldsChanged(p.fields, p.fieldCount, p.oldFields);
  if ((r = CheckIndexDescs(p.indexes, p.indexCount, p.fields, p.fieldCount)) != 0) return r;
  for (int i = 0; i < p.indexCount && !p.primary; ++i)
    if (p.indexes[static_cast<std::size_t>(i)].Primary) p.primary = &p.indexes[static_cast<std::size_t>(i)];
  if ((r = CheckValChecks(p.env, p.valChecks, p.valCount, p.fields, p.fieldCount, p.dst)) != 0) return r;
  if (p.rintCount > 0 && !p.primary && p.indexCount == 0) return 24;
  if (p.rintCount > 0 && (r = CheckRIntDescs(p.env, p.rints, p.rintCount, p.fields, p.fieldCount, p.primary, p.dst)) != 0)
    return r;
  p.indexesChanged = IndexesChanged(p.keyChanged, p.indexes, p.indexCount, static_cast<int>(p.props.KeyFieldCount),
                                    p.oldFields, p.fields, p.oldIndexes);
  p.checksChanged = p.fieldsChanged || ValChecksChanged(p.valChecks, p.valCount, p.oldChecks);
  p.rintsChanged = p.fieldsChanged || RIntsChanged(p.rints, p.rintCount, p.oldRInts);
  return 0;
}

// The "@" family made beside the table takes the old family's place in one change.
void ReplaceFamily(TRestructure& p, const std::string& made) {
  std::vector<TPDXFamilyStep> steps;
  std::vector<std::string> replaced;
  for (const auto& f : FamilyFiles(p.env, made)) {
    std::string name = ExtractFileName(f).substr(1);
    std::string targetName = ExtractFileName(ChangeFileExt(p.src, "")) + name.substr(name.rfind('.'));
    steps.push_back({ExtractFileName(f), targetName});
    replaced.push_back(UpperCase(targetName));
  }
  for (const auto& f : FamilyFiles(p.env, p.src)) {
    std::string name = ExtractFileName(f);
    if (UpperCase(name.substr(name.rfind('.'))) == ".VAL") continue;  // written after
    if (std::find(replaced.begin(), replaced.end(), UpperCase(name)) == replaced.end()) steps.push_back({"", name});
  }
  ApplyFamilySteps(p.env, p.src, steps);
}

// Writes the table anew: the copy, or an "@" family beside the table that then replaces
// it; then the validity file.
PDXResult RewriteTable(TRestructure& p) {
  const std::string target = p.newFile ? p.dst : p.dir + "@" + ExtractFileName(p.src);
  if (!p.newFile)
    for (const auto& f : FamilyFiles(p.env, target)) p.env.RemoveFile(f);  // an "@" family left by a cut-off run
  TPDXValCheckList noChecks;
  TPDXRIntList noLinks;
  TPDXIndexList all(p.indexes.begin(), p.indexes.begin() + p.indexCount);
  TPDXIndexList fk = ForeignKeyIndexes(p.indexes, p.indexCount, p.rints, p.rintCount);
  all.insert(all.end(), fk.begin(), fk.end());
  PDXResult r = CreateOrRestructureTable("", target, p.fields, p.fieldCount, noChecks, 0, all,
                                         static_cast<std::uint16_t>(all.size()), noLinks, 0,
                                         static_cast<std::uint16_t>(p.block), p.language, p.environment, p.env);
  if (r != 0) return r;
  for (int i = 0; i < p.indexCount; ++i) p.indexes[static_cast<std::size_t>(i)] = all[static_cast<std::size_t>(i)];
  // Records: block after block in the source's order when that is the new key order,
  // else each record placed by its new key; a failure leaves the target files as they
  // are and the source untouched.
  const int keyCount = p.primary ? p.primary->KeyFieldCount : 0;
  const bool keyed = p.keyChanged || !KeyKeepsItsOrder(p.fields, keyCount, p.oldFields, p.languageChanged);
  r = keyed ? CopyRecordsKeyed(p.src, p.fields, p.fieldCount, p.languageChanged, target, p.env)
            : CopyRecordsBlockwise(p.src, p.fields, p.fieldCount, p.languageChanged, target, p.env);
  if (r != 0) return r;
  std::vector<TPDXRefIntRec> masterLinks;
  if (!p.newFile) {
    masterLinks = p.keyChanged ? std::vector<TPDXRefIntRec>{} : DetachFromMasters(p.env, p.src);
    ReplaceFamily(p, target);
  }
  return WriteValidity(p.env, p.newFile ? p.dst : p.src, p.fields, p.fieldCount, p.valChecks, p.valCount, p.rints,
                       p.rintCount, masterLinks);
}

// Old indexes that no new index keeps lose their files (composite files close ranks), and
// the new ones are made and filled.
PDXResult ChangeIndexes(TRestructure& p, TPXTable& t) {
  std::vector<std::string> drop;
  for (const TIndexDesc& o : p.oldIndexes) {
    if (o.IndexNo != 0 || o.Primary) continue;
    std::string x = CString(o.FileName, sizeof o.FileName);
    drop.push_back(x);
    std::string y = x;
    y[y.size() - 3] = y[y.size() - 3] == 'x' ? 'y' : 'Y';
    drop.push_back(y);
  }
  t.CloseFamily();
  for (const auto& f : drop) p.env.RemoveFile(f);
  RenumberCompositeIndexes(p.src, p.env);
  PDXResult r = t.ReopenFamily();
  if (r != 0) return r;
  std::vector<TIndexDesc> added;
  for (int i = 0; i < p.indexCount; ++i)
    if (!p.indexes[static_cast<std::size_t>(i)].Primary && p.indexes[static_cast<std::size_t>(i)].IndexNo == 0)
      added.push_back(p.indexes[static_cast<std::size_t>(i)]);
  TPDXIndexList fk = ForeignKeyIndexes(p.indexes, p.indexCount, p.rints, p.rintCount);
  for (auto& x : fk) {
    bool exists = false;
    for (TXnn* s : t.SecondaryIndexes) exists = exists || SameText(s->IndexName, CString(x.Name, 32));
    if (!exists) added.push_back(x);
  }
  return AddIndexes(t, added, p.language, p.env);
}

// Only indexes, checks or links change: the data file stays.
PDXResult ChangeInPlace(TRestructure& p) {
  TPXSession session("PDXInternalSession", p.environment);
  session.Open();
  TPXDatabase* database = nullptr;
  PDXResult r = session.OpenDatabase("", p.dir.empty() ? "." : p.dir, false, false, database);
  if (r != 0) return r;
  TPXTable t(p.env, database);
  t.FileName = ExtractFileName(p.src);
  t.Exclusive = true;
  r = t.Open();
  if (r == 201 || r == 202) return 88;
  if (r != 0) return r;
  if (p.indexesChanged && (r = ChangeIndexes(p, t)) != 0) return r;
  if (p.checksChanged || p.rintsChanged) {
    std::vector<TPDXRefIntRec> masterLinks = DetachFromMasters(p.env, p.src);
    t.CloseFamily();
    r = WriteValidity(p.env, p.src, p.fields, p.fieldCount, p.valChecks, p.valCount, p.rints, p.rintCount, masterLinks);
    if (r != 0) return r;
  }
  return 0;
}

// Records that the new checks or links refuse are listed in the problems table (176).
PDXResult ListRefusedRecords(TRestructure& p) {
  if (!(p.checksChanged || p.rintsChanged) || (p.valCount == 0 && p.rintCount == 0) ||
      (p.newFile && p.props.RecordCount != 0))
    return 0;
  TPXTable t(p.env);
  t.NoLock = true;
  t.FileName = p.newFile ? p.dst : p.src;
  PDXResult r = t.Open();
  if (r != 0) return r;
  return t.Val ? t.Val->CheckIntegrity(p.dir + "!" + ExtractFileName(p.dst), true) : 0;
}

}  // namespace

PDXResult RestructureTable(const std::string& sourcePath, const std::string& destPath, TPDXFieldList& fields,
                           std::uint16_t fieldCount, TPDXValCheckList& valChecks, std::uint16_t valCount,
                           TPDXIndexList& indexes, std::uint16_t indexCount, TPDXRIntList& rints,
                           std::uint16_t rintCount, std::uint16_t blockSize, const std::string& languageIn,
                           const TPDXEnvironment& environment, TFileEnv& env) {
  if (fields.size() < fieldCount || valChecks.size() < valCount || indexes.size() < indexCount ||
      rints.size() < rintCount || fieldCount == 0)
    return 120;
  TRestructure p(fields, fieldCount, valChecks, valCount, indexes, indexCount, rints, rintCount, environment, env);
  p.src = ResolveFileCase(env, ChangeFileExt(sourcePath, ".DB"));
  p.dst = ResolveFileCase(env, ChangeFileExt(destPath.empty() ? sourcePath : destPath, ".DB"));
  const bool sameFile = SameText(p.src, p.dst);
  if (!sameFile && env.FileExists(p.dst)) return 26;
  if (!env.FileExists(p.src)) return 25;
  FinishFamilyJournal(env, p.src);

  PDXResult r = PlanRestructure(p, blockSize, languageIn);
  if (r != 0) return r;
  if (p.Unchanged()) return sameFile ? 0 : CopyTableFamily(p.src, p.dst, env);
  // Detail tables hold this table's key: it cannot change under them.
  if (p.keyChanged && p.props.MasterLinks > 0) return 175;
  if (p.language.empty())
    p.language = p.oldLanguage.empty() ? GetTableLanguage(environment, env, p.src) : UpperCase(p.oldLanguage);
  if (std::string(",1024,2048,4096,16384,32768,").find("," + std::to_string(p.block) + ",") == std::string::npos)
    return 75;
  if ((r = LanguageDriverExists(p.language)) != 0) return r;

  p.dir = ExtractFilePath(p.src);
  // A problems table of an earlier run goes first.
  for (const auto& f : FamilyFiles(env, p.dir + "!" + ExtractFileName(p.dst))) env.RemoveFile(f);
  p.newFile = !sameFile;
  const bool rewrite = p.newFile || p.fieldsChanged || p.keyChanged || p.storageChanged;
  r = rewrite ? RewriteTable(p) : ChangeInPlace(p);
  if (r != 0) return r;
  return ListRefusedRecords(p);
}
