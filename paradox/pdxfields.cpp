/*
 * Turns the raw bytes of a table record into Variant values and back, with one object per field. A
 * field asks its owner for the record buffer at each access, so it follows whichever is in force:
 * the caller's buffer, the owner's own, or the data file's current record. Plain values pass
 * through the data file's GetField and PutField, blobs through the table host's blob calls. On a
 * blob field, Touched marks a blob opened to stay open: a read frees what it opened itself, while
 * a touched blob waits for the owner's Clear.
 */
#include "paradox/pdxfields.h"

#include <cmath>
#include <cstring>

#include "base/fileenv.h"
#include "base/format.h"
#include "base/textcodec.h"

// For BCD, Size carries the number of decimals instead of the stored length, so code that needs
// the byte length reads the descriptor's Length, as GetValue and AssignValue do.
TPDXField::TPDXField(TPDXFieldDefs* owner, const TPDXFieldDesc& desc)
    : Owner(owner),
      Name(gbk::Decode(desc.NameText())),
      Kind(desc.Kind),
      DataType(PDXFieldKindToFieldType(desc.Kind)),
      Size(desc.Kind == pk::BCD ? desc.Decimals : desc.Size),
      Offset(desc.Offset),
      FieldNo(desc.FieldNo) {}

std::uint8_t* TPDXField::Record() { return Owner->RecordBuffer(); }

// The flag is set before the open, so later calls return 0 without opening again, and the owner's
// Clear will free the blob.
PDXResult TPDXField::OpenIfUntouched() {
  if (Touched) return 0;
  Touched = true;
  return Owner->Table->OpenBlob(FieldNo, Record());
}

Variant TPDXField::GetValue() {
  IPDXTableHost& t = *Owner->Table;
  TPXBase& data = t.DataFile();
  std::uint8_t* rec = Record();
  const TPDXFieldDesc& d = data.Fields()[FieldNo - 1];
  // Returned before the blank test, so a Bytes field gives its full Length of bytes and does not
  // read as Null.
  if (Kind == pk::Bytes) return Variant::FromBytes(std::string(reinterpret_cast<const char*>(rec + d.Offset), d.Length));
  if (data.IsFieldBlank(FieldNo, rec)) return Variant::Null();
  if (pk::IsBlobKind(Kind)) {
    // Remembers whether this read did the opening. If so, the exits after a successful open free
    // the blob again; a blob already touched stays open, with any changes it holds.
    bool opened = !Touched;
    if (opened && t.OpenBlob(FieldNo, rec) != 0) return Variant::Null();
    std::uint32_t size = 0, count = 0;
    t.GetBlobSize(FieldNo, rec, size);
    // The length comes from the record: never trust it beyond what the blob file holds.
    const std::string blobFile = t.BlobFileName();
    const TFileInfo file = !blobFile.empty() ? data.FileEnv().FileInfo(blobFile) : TFileInfo{.IsRegular = true};
    std::string value;
    // Checked before the resize, so a damaged length cannot demand a huge allocation. The slack is
    // 65536 bytes: with a blob file of 10000 bytes, a size up to 75536 passes and 75537 raises.
    // The sum is made in 64 bits and cannot wrap at 4 GB.
    if (file.IsRegular && size <= static_cast<std::uint64_t>(file.Size) + 64 * 1024) {
      value.resize(size);
      PDXResult r = t.GetBlob(FieldNo, rec, 0, size, value.data(), count);
      // Keeps just the bytes delivered, which may be fewer than asked for; result 30 is accepted
      // along with them.
      value.resize(count);
      if (r != 0 && r != 30) {
        if (opened) t.FreeBlob(FieldNo);
        throw PDXError(data.TableName + ": " + PDXErrorMessage(r));
      }
    } else {
      if (opened) t.FreeBlob(FieldNo);
      throw PDXError(data.TableName + ": " + PDXErrorMessage(39));
    }
    if (opened) t.FreeBlob(FieldNo);
    // Memo text is stored in the table's code page; the other blob kinds are bytes as they are.
    return Variant(Kind == pk::Memo ? gbk::Decode(value) : value);
  }
  std::string out;
  data.GetField(FieldNo, rec, false, &out);
  switch (Kind) {
    case pk::Alpha:
      // Going through c_str() ends the text at the first zero byte, dropping whatever follows it
      // in the field.
      return Variant(gbk::Decode(std::string(out.c_str())));
    case pk::Short:
      return Variant(static_cast<int>(le::I16(out.data())));
    case pk::Long:
    case pk::AutoInc:
      return Variant(static_cast<int>(le::I32(out.data())));
    case pk::Logical:
      return Variant(le::I16(out.data()) != 0);
    case pk::Number:
    case pk::Currency: {
      double v;
      std::memcpy(&v, out.data(), 8);
      return Variant(v);
    }
    case pk::BCD: {
      TBcd bcd;
      std::memcpy(static_cast<void*>(&bcd), out.data(), 18);
      // The currency form is an integer count of ten-thousandths: 123456 gives 12.3456.
      return Variant(static_cast<double>(BcdToCurrency(bcd)) / 10000.0);
    }
    case pk::Date:
    case pk::Time:
      return Variant::FromDateTime(PDXValueToDateTime(Kind, le::I32(out.data())));
    case pk::Timestamp: {
      double v;
      std::memcpy(&v, out.data(), 8);
      return Variant::FromDateTime(PDXValueToDateTime(Kind, v));
    }
    default:
      return Variant::Null();
  }
}

// Null and empty values take the Clear path. Table and stream errors pass through unchanged
// because their handlers come first; any other Exception, such as a failed conversion or the range
// errors of AssignValue, is replaced by a message naming the field.
void TPDXField::SetValue(const Variant& value) {
  if (value.IsEmptyOrNull()) {
    Clear();
    return;
  }
  try {
    AssignValue(value);
  } catch (const PDXError&) {
    throw;
  } catch (const EStreamError&) {
    throw;
  } catch (const Exception&) {
    throw PDXError(PDXFormat("Invalid value for field %s", Name));
  }
}

void TPDXField::AssignValue(const Variant& value) {
  IPDXTableHost& host = *Owner->Table;
  TPXBase& t = host.DataFile();
  const TPDXFieldDesc& d = t.Fields()[FieldNo - 1];
  std::uint8_t* rec = Record();
  switch (DataType) {
    case ftString: {
      // Cut after encoding, since Length counts bytes in the table's code page, not characters of
      // the incoming text.
      std::string bytes(gbk::CutBytes(gbk::Encode(value.AsString()), d.Length));
      t.PutField(FieldNo, rec, bytes.c_str());
      break;
    }
    case ftSmallint: {
      std::int64_t v = value.AsInt64();
      // Tested while still 64 bits wide: narrowing first would turn 40000 into -25536 and store it
      // silently.
      if (v < INT16_MIN || v > INT16_MAX) throw Exception("out of range");
      std::int16_t s = static_cast<std::int16_t>(v);
      t.PutField(FieldNo, rec, &s);
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      std::int64_t v = value.AsInt64();
      if (v < INT32_MIN || v > INT32_MAX) throw Exception("out of range");
      std::int32_t l = static_cast<std::int32_t>(v);
      t.PutField(FieldNo, rec, &l);
      break;
    }
    case ftFloat:
    case ftCurrency: {
      double v = value.AsFloat();
      t.PutField(FieldNo, rec, &v);
      break;
    }
    case ftBoolean: {
      std::int16_t b = value.AsBoolean() ? 1 : 0;
      t.PutField(FieldNo, rec, &b);
      break;
    }
    case ftBCD: {
      double v = value.AsFloat() * 10000.0;
      // Written as a negated comparison so that NaN is refused too. The bound keeps llround within
      // 64 bits, whose limit is about 9.22e18; 12.3456 arrives here as 123456.
      if (!(std::fabs(v) < 9.2e18)) throw Exception("out of range");
      TBcd bcd = CurrencyToBcd(std::llround(v), d.Decimals);
      t.PutField(FieldNo, rec, &bcd);
      break;
    }
    case ftDate:
    case ftTime: {
      std::int32_t v = static_cast<std::int32_t>(DateTimeToPDXValue(Kind, value.AsDateTime()));
      t.PutField(FieldNo, rec, &v);
      break;
    }
    case ftDateTime: {
      double v = DateTimeToPDXValue(Kind, value.AsDateTime());
      t.PutField(FieldNo, rec, &v);
      break;
    }
    case ftBytes: {
      std::string bytes = value.Bytes();
      // Makes the value exactly Length bytes, zero-filled or cut, so that a whole field can be
      // copied from it.
      bytes.resize(d.Length, '\0');
      t.PutField(FieldNo, rec, bytes.data());
      break;
    }
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftBlob: {
      // Memo text goes to the table's code page; any other value is stored byte for byte.
      std::string bytes = value.Type() == VarType::Bytes ? value.Bytes()
                          : DataType == ftMemo           ? gbk::Encode(value.AsString())
                                                         : value.AsString();
      // The blob is opened before its first write and then stays open, so a second assignment goes
      // straight to PutBlob. Result 35 from the open does not stop the write.
      if (!Touched) {
        Touched = true;
        PDXResult r = host.OpenBlob(FieldNo, rec);
        if (r != 0 && r != 35) throw PDXError(t.TableName + ": " + PDXErrorMessage(r));
      }
      PDXResult r = host.PutBlob(FieldNo, rec, bytes);
      if (r != 0) throw PDXError(t.TableName + ": " + PDXErrorMessage(r));
      break;
    }
    default:
      break;
  }
  Touched = true;
}

// A blob is emptied by truncating it to length 0, opened first if untouched; any other kind is
// blanked by passing PutField a null pointer.
void TPDXField::Clear() {
  IPDXTableHost& host = *Owner->Table;
  TPXBase& t = host.DataFile();
  std::uint8_t* rec = Record();
  if (pk::IsBlobKind(Kind)) {
    if (!Touched) {
      Touched = true;
      PDXResult r = host.OpenBlob(FieldNo, rec);
      if (r != 0 && r != 35) throw PDXError(t.TableName + ": " + PDXErrorMessage(r));
    }
    PDXResult r = host.TruncateBlob(FieldNo, rec, 0);
    if (r != 0) throw PDXError(t.TableName + ": " + PDXErrorMessage(r));
  } else {
    t.PutField(FieldNo, rec, nullptr);
  }
  Touched = true;
}

TPDXFieldDefs::TPDXFieldDefs(IPDXTableHost* table) : Table(table) {}

TPDXFieldDefs::~TPDXFieldDefs() {
  try {
    Clear();
  } catch (...) {
    // a destructor cannot report; the blob caches go with the field objects
  }
}

void TPDXFieldDefs::Add(const TPDXFieldDesc& desc) { fields_.push_back(std::make_unique<TPDXField>(this, desc)); }

// Activating starts from a zeroed record of the table's record size, unless the caller has
// supplied a buffer. Deactivating drops the own buffer but keeps the caller's pointer, which comes
// back into use on the next activation.
void TPDXFieldDefs::SetActive(bool active) {
  active_ = active;
  if (active && !callerBuffer_) {
    own_.assign(static_cast<std::size_t>(Table->DataFile().RecordSize()), 0);
    buffer_ = own_.data();
  }
  if (!active) {
    own_.clear();
    if (!callerBuffer_) buffer_ = nullptr;
  }
}

// The caller's buffer is used in place and not owned, so it must hold a full record and outlive
// its use here. Passing null returns to a freshly zeroed own buffer while active, not to the
// earlier contents.
void TPDXFieldDefs::SetRecordBuffer(std::uint8_t* buffer) {
  callerBuffer_ = buffer != nullptr;
  if (buffer) {
    buffer_ = buffer;
  } else {
    buffer_ = active_ ? (own_.assign(static_cast<std::size_t>(Table->DataFile().RecordSize()), 0), own_.data()) : nullptr;
  }
}

// While inactive, even a buffer set by the caller is passed over in favour of the data file's
// current record.
std::uint8_t* TPDXFieldDefs::RecordBuffer() {
  if (active_ && buffer_) return buffer_;
  return Table->DataFile().CurrentRecord();
}

// Field numbers start at 1 and index the list directly, so fields must be added in field number
// order.
TPDXField* TPDXFieldDefs::GetField(int fieldNo) {
  if (fieldNo < 1 || fieldNo > Count()) return nullptr;
  return fields_[static_cast<std::size_t>(fieldNo - 1)].get();
}

TPDXField* TPDXFieldDefs::FieldByName(const std::string& name) {
  for (auto& f : fields_)
    if (SameText(f->Name, name)) return f.get();
  return nullptr;
}

// Blobs are freed before the field objects go, as the objects hold the flags that tell which are
// open. Pointers handed out by GetField and FieldByName are dead afterwards.
void TPDXFieldDefs::Clear() {
  for (auto& f : fields_)
    if (f->Touched && pk::IsBlobKind(f->Kind) && Table) Table->FreeBlob(f->FieldNo);
  fields_.clear();
}
