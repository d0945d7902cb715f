#pragma once
// Signatures: a blob field of a person's record may hold a signature record naming some
// fields of the same dataset, the texts they had when they were signed, the date of
// signing and the picture of a seal (docs/formats/signature-record.md). The program only
// reads such records. Two cell contents show one: TSignContent gives the seal picture and
// TSignDateContent the date of signing; both give nothing as soon as one signed field no
// longer holds its signed text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/graphic.h"
#include "base/stream.h"
#include "data/supplier.h"
#include "report/caption.h"

class TDataSet;
class TField;

// A signature record that cannot be read: damaged bytes, a wrong key, counts or lengths
// that do not fit in the record.
class ESignatureError : public Exception { using Exception::Exception; };

// The most bytes a signature record may inflate to. Records hold a few names and texts and
// one seal picture; anything larger is taken as damaged.
constexpr std::int64_t kMaxSignatureRecordSize = 32 * 1024 * 1024;

// Deciphers the whole of source (from its beginning) with decode and inflates the result;
// no decoder, more than limit inflated bytes, bytes that do not
// inflate or a cut stream raise ESignatureError.
std::string DecodeSignatureStream(TStream& source, const TRecordDecoder& decode,
                                  std::int64_t limit = kMaxSignatureRecordSize);

class TSignData {
 public:
  std::string FieldNames;           // the signed fields, a ';' list
  std::vector<std::string> Values;  // their signed texts, in the same order
  TDateTime SignDate = 0;

  // Reads a stored (enciphered, compressed) record. A version other than 256 or 257 drops
  // the seal and keeps names and values; a damaged record raises ESignatureError, a seal
  // that is no bitmap the picture reader's error.
  void LoadFromStream(TStream& stream, const TRecordDecoder& decode);
  // Reads the plain (deciphered and inflated) record bytes.
  void LoadFromRecord(std::string_view record);

  const std::string& GetFieldNames() const { return FieldNames; }
  void SetFieldNames(const std::string& names) { FieldNames = names; }
  const std::vector<std::string>& GetValues() const { return Values; }
  // The seal picture; an empty graphic when the record has none.
  const TGraphic& Seal() const { return seal_; }
  bool HasSeal() const { return !seal_.Empty(); }
  // Keeps a copy of the picture; an empty graphic drops the seal.
  void SetSeal(const TGraphic& seal) { seal_ = seal; }

 private:
  TGraphic seal_;
};

// The common part of the two signature contents: the blob field holding the record and a
// format text, stored after the caption part.
class TSignContentBase : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  const std::string& FieldName() const { return fieldName_; }
  const std::string& FormatText() const { return formatText_; }
  // A different name must be a field of the report's dataset (its error raises, nothing
  // changes).
  void SetFieldName(const std::string& name);
  void SetFormatText(const std::string& text) override;
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  // Maps FieldName through the report form's reference map; true (drop the content) when
  // there is no map or no pair for the name.
  bool RefreshReference() override;

 protected:
  // The signature field of the dataset the report's node shows now; raises when the report
  // has no data or the field is missing.
  TField* SignatureField() const;
  // The record of the signature field, read with the decoder of the supplier of the
  // report's data; false for a null field.
  bool ReadSignature(TSignData& data) const;

 private:
  std::string fieldName_, formatText_;
};

class TSignContent : public TSignContentBase {
 public:
  using TSignContentBase::TSignContentBase;
  std::string_view ClassName() const override { return "TSignContent"; }
  std::string_view GetEditPanelClass() const override { return "TSignContentEditPanel"; }
  // The seal when every signed field, named as stored, still holds its signed text; an
  // empty graphic otherwise. Fills SignedFields.
  TGraphic GetSeal();
  std::vector<std::string> SignedFields;
};

class TSignDateContent : public TSignContentBase {
 public:
  using TSignContentBase::TSignContentBase;
  std::string_view ClassName() const override { return "TSignDateContent"; }
  std::string_view GetEditPanelClass() const override { return "TSignDateContentEditPanel"; }
  // The date of signing in FormatText ("yyyy-mm-dd" when empty) when every signed field,
  // re-qualified with the signature field's table, still holds its signed text; empty
  // otherwise.
  std::string GetDateText();
};

// The seal as the full report prints it: black parts of the picture turned red. Bitmaps
// only; any other graphic comes back unchanged.
TGraphic RedSeal(const TGraphic& seal);

// Registers the two signature contents.
void RegisterSignContents(TReportClassRegister& reg);
