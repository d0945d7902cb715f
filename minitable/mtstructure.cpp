/*
 * Builds a table's field and index lists and writes them as a file of equal-sized blocks: a
 * header, one block per field, then one per index. The lists are filled first; WriteStructure
 * walks them, and its block writers share one buffer, a block counter and a running record offset.
 * Field blocks must go out in list order, since each one takes its offset from those before it.
 * The finished file is closed before ProcessFileSet runs with the totals.
 */
#include "minitable/mtstructure.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/stream.h"
#include "base/textcodec.h"
#include "minitable/mtfileset.h"
#include "minitable/mtreal48.h"

int TMTFieldList::IndexOf(const std::string& name) const {
  // Searching from the end makes the last of several equal names win.
  for (int i = Count() - 1; i >= 0; --i)
    if (fields_[i].name == name) return i;
  return -1;
}

void TMTFieldList::SetField(bool isNew, int index, const std::string& name, char letter, int size,
                            int offset, std::uint8_t flags, const std::string& defText,
                            const std::string& minText, const std::string& maxText) {
  if (isNew) {
    fields_.emplace_back();
    index = Count() - 1;
  }
  TMTFieldDesc& f = fields_.at(index);
  // Resetting first keeps a replaced field from retaining its old default or limits.
  f = TMTFieldDesc();
  f.name = name;
  f.letter = letter;
  f.size = static_cast<std::int16_t>(size);
  f.offset = offset;
  f.flags = flags;
  // The top flag bit doesn't count: 0x80 gives 0, 0x81 gives 1.
  f.required = flags & 0x7F;
  if (!IsBlobLetter(letter) && !defText.empty()) {
    f.defaultText = defText;
    f.hasDefault = 1;
  }
  if (IsNumericLetter(letter)) {
    if (!minText.empty()) {
      f.minText = minText;
      f.hasMin = 1;
    }
    if (!maxText.empty()) {
      f.maxText = maxText;
      f.hasMax = 1;
    }
  }
}

int RecordLengthOf(const TMTFieldList& fields) {
  // The record starts with one byte per field, padded to a multiple of four, so five fields take 8
  // bytes.
  int length = AlignUp4(fields.Count());
  for (int i = 0; i < fields.Count(); ++i) length += AlignUp4(StoredFieldSize(fields.Field(i)));
  return length;
}

int TMTIndexList::IndexOf(const std::string& name) const {
  for (int i = Count() - 1; i >= 0; --i)
    if (names_[i] == name) return i;
  return -1;
}

void TMTIndexList::AddIndex(const std::string& name, const std::vector<int>& fields, int options) {
  names_.push_back(name);
  fields_.push_back(fields);
  options_.push_back(options);
}

namespace {

void PutShortString(std::uint8_t* at, const std::string& utf8, std::size_t maxBytes) {
  // Encoded before cutting, because the limit counts GBK bytes; the target needs maxBytes + 1
  // bytes for the length byte.
  std::string bytes = gbk::Encode(utf8);
  std::string_view cut = gbk::CutBytes(bytes, maxBytes);
  at[0] = static_cast<std::uint8_t>(cut.size());
  std::memcpy(at + 1, cut.data(), cut.size());
}

}  // namespace

void TMiscFileOps::WriteFieldBlock(const TMTFieldDesc& f) {
  // The buffer still holds the previous block, whose texts would otherwise leak into unused areas.
  std::fill(block_.begin(), block_.end(), 0);
  std::uint8_t* b = block_.data();
  PutShortString(b, f.name, 63);
  b[65] = static_cast<std::uint8_t>(f.letter);
  int stored = StoredFieldSize(f);
  le::PutI32(b + 320, stored);
  le::PutI32(b + 324, offset_);
  // With three fields the first offset is 4; a stored size of 5 moves the next one to 12.
  offset_ += AlignUp4(stored);
  if (IsBlobLetter(f.letter)) hasBlobs_ = true;
  le::PutI32(b + 332, f.required);
  le::PutI32(b + 336, f.hasDefault);
  le::PutI32(b + 340, f.hasMin);
  le::PutI32(b + 344, f.hasMax);
  if (f.required) le::PutI32(b + 328, f.flags);
  auto text = [&](const std::string& t) { return f.letter == 'C' ? StripDollar(t) : t; };
  if (f.hasDefault) PutShortString(b + 128, text(f.defaultText), 63);
  if (f.hasMin) PutShortString(b + 192, text(f.minText), 63);
  if (f.hasMax) PutShortString(b + 256, text(f.maxText), 63);
  file_->Write(std::int64_t(blockNo_++) * kStructBlock, b, kStructBlock);
}

void TMiscFileOps::WriteIndexBlock(const std::string& name, const std::vector<int>& keys, int options) {
  std::fill(block_.begin(), block_.end(), 0);
  std::uint8_t* b = block_.data();
  PutShortString(b, name, 63);
  // Nineteen keys of 4 bytes from 324 end exactly at 400, where the options begin.
  int k = static_cast<int>(std::min<std::size_t>(keys.size(), 19));
  le::PutI32(b + 320, k);
  for (int j = 0; j < k; ++j) le::PutI32(b + 324 + 4 * j, keys[j]);
  DoubleToReal48(options, b + 400);
  file_->Write(std::int64_t(blockNo_++) * kStructBlock, b, kStructBlock);
}

int TMiscFileOps::WriteStructure(TFileEnv& env, const std::string& path, const TMTFieldList& fields,
                                 const TMTIndexList& indexes) {
  name_ = ChangeFileExt(path, ".mti");
  fieldCount_ = fields.Count();
  indexCount_ = indexes.Count();
  hasBlobs_ = false;
  blockNo_ = 0;
  block_.assign(kStructBlock, 0);
  file_ = std::make_unique<TMappedFile>();
  file_->Create(env, MemberPath(name_));
  std::uint8_t* b = block_.data();
  le::PutI32(b + 320, fieldCount_);
  le::PutI32(b + 324, indexCount_);
  DoubleToReal48(5.2, b + 418);
  file_->Write(0, b, kStructBlock);
  blockNo_ = 1;
  offset_ = AlignUp4(fieldCount_);
  for (int i = 0; i < fieldCount_; ++i) WriteFieldBlock(fields.Field(i));
  for (int i = 0; i < indexCount_; ++i)
    WriteIndexBlock(indexes.GetName(i), indexes.GetFields(i), indexes.GetOptions(i));
  // Record length and blob flag are known only after the field blocks, and those reused the
  // buffer, so the header is read back before it is completed.
  file_->Read(0, b, kStructBlock);
  le::PutI32(b + 328, offset_);
  le::PutI32(b + 332, hasBlobs_ ? 1 : 0);
  file_->Write(0, b, kStructBlock);
  // Leaves out the header, so the result is the number of field and index blocks.
  int result = static_cast<int>(file_->Size() / kStructBlock) - 1;
  file_->Close();
  file_.reset();
  ProcessFileSet(env, 4, indexCount_, offset_, path, "", true, false, true, false, false, hasBlobs_);
  return result;
}
