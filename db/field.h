#pragma once
// Fields, field definitions and index definitions of the dataset layer.
//
// A field reads and writes its value through its dataset (GetFieldData/SetFieldData on
// the record buffer of the dataset's current state). The bytes a field hands over are the
// dataset's own buffer formats, the same for every dataset:
//
//   ftString, ftFixedChar, ftWideString   Size + 1 bytes, GBK text, zero-terminated
//   ftSmallint                            int16          ftWord       uint16
//   ftInteger, ftAutoInc                  int32          ftLargeint   int64
//   ftBoolean                             int16 (0 false, anything else true)
//   ftFloat, ftCurrency                   double
//   ftBCD, ftFMTBcd                       TBcd (34 bytes, below)
//   ftDate                                int32 day number of the time stamp (days since 0001-01-01, plus 1)
//   ftTime                                int32 milliseconds of the day
//   ftDateTime, ftTimeStamp               double: milliseconds since the time-stamp origin
//   ftBytes                               Size bytes     ftVarBytes: uint16 length + Size bytes
//   blob kinds (ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary)
//                                         no bytes in the buffer; read and written through
//                                         TDataSet::CreateBlobStream
// Text in the buffers is GBK; the As... accessors speak UTF-8.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/exception.h"
#include "base/fileenv.h"
#include "base/format.h"  // SameText for field names
#include "base/stream.h"
#include "base/variant.h"
#include "db/fieldtype.h"

class TDataSet;
class TField;
class TDialogs;

// Errors of the dataset layer.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};
[[noreturn]] void DatabaseError(const std::string& message);
// Replaces each %s / %d of fmt in turn by the next argument.
std::string FormatMessage(std::string_view fmt, std::initializer_list<std::string> args);
[[noreturn]] void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<std::string> args);

// Shows an exception which must not propagate (filter callbacks, blob streams written in
// destructors) as an error message of dialogs, as a rule the dataset's (TDataSet::Dialogs);
// an Abort() passes silently.
void HandleDataException(const std::exception& e, TDialogs& dialogs);
// Calls HandleDataException for the exception being handled (use inside catch (...)).
void HandleCurrentDataException(TDialogs& dialogs);

// ---- time stamps: the buffer formats of dates and times -------------------------------
struct TTimeStamp {
  std::int32_t Time = 0;  // milliseconds of the day
  std::int32_t Date = 0;  // days since 0001-01-01, plus 1 (DateDelta + day number)
};
// Dates and times lie in the calendar: days 1 (0001-01-01) to 3652059 (9999-12-31),
// times of the day from 0 to 86399999 ms; as a TDateTime, above -693594 and below 2958466.
// A value outside it is damage when read (a stored file's bytes) and an error when
// written; the conversions raise EDatabaseError (DateOutsideCalendarText) for it and never
// compute with it.
inline constexpr std::int32_t kFirstTimeStampDate = 1, kLastTimeStampDate = 3652059;
bool ValidTimeStamp(const TTimeStamp& ts);
bool DateTimeInCalendar(TDateTime value);
// Milliseconds of a TTimeStamp as TimeStampToMSecs gives them, inside the calendar.
bool MSecsInCalendar(double msecs);
// "日期时间值不在公元1年1月1日至9999年12月31日之间", with "字段“<name>”的" before it
// when a field is named.
std::string DateOutsideCalendarText(const std::string& fieldName = "");
// The error raised for such a value, with DateOutsideCalendarText as its text.
class EDateOutsideCalendar : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};
[[noreturn]] void DateOutsideCalendar(const std::string& fieldName = "");
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
double TimeStampToMSecs(const TTimeStamp& ts);
// A value outside the calendar gives a time stamp outside it too (day 0), never a wrapped one.
TTimeStamp MSecsToTimeStamp(double msecs);

// ---- BCD: 32 packed decimal digits -----------------------------------------------------
struct TBcd {
  std::uint8_t Precision = 0;          // number of digits
  std::uint8_t SignSpecialPlaces = 0;  // bit 7 sign (1 negative), low 6 bits decimal places
  std::uint8_t Fraction[32] = {};      // two digits a byte, most significant first
};
static_assert(sizeof(TBcd) == 34);
// Text "-123.45" <-> BCD. Raises EConvertError for text that is not a number.
TBcd StrToBcd(std::string_view text);
std::string BcdToStr(const TBcd& bcd);
double BcdToDouble(const TBcd& bcd);
TBcd DoubleToBcd(double value, int places = -1);  // -1: as many places as needed (up to 8)
// The same value normalised to the given precision and decimal places (digits beyond are rounded).
TBcd NormalizeBcd(const TBcd& bcd, int precision, int places);
// Compares two BCD values by their exact decimal value (-1, 0, 1).
int CompareBcd(const TBcd& a, const TBcd& b);
// The value rounded half up to at most `places` decimal places (places < 0: unchanged).
TBcd RoundBcdPlaces(const TBcd& bcd, int places);

// ---- field kinds, attributes, options ---------------------------------------------------
enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
using fk = TFieldKind;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// Field definition attributes (a set).
using TFieldAttributes = unsigned;
constexpr TFieldAttributes faHiddenCol = 1, faReadonly = 2, faRequired = 4, faLink = 8,
                           faUnNamed = 16, faFixed = 32;

// Provider flags of a field (a set).
using TProviderFlags = unsigned;
constexpr TProviderFlags pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfProvHidden = 8;

using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField& sender, const std::string& text)>;

// ---- TField ------------------------------------------------------------------------------
class TField {
 public:
  TField(TFieldType type, int size = 0);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // Identity and layout.
  TDataSet* DataSet() const { return dataSet_; }
  // Attaches the field to a dataset (which then owns it); nullptr detaches. The dataset
  // must be inactive.
  void SetDataSet(TDataSet* ds);
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string name) { fieldName_ = std::move(name); }
  std::string FullName() const { return fieldName_; }
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int n) { fieldNo_ = n; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  virtual void SetSize(int size) { size_ = size; }
  // Bytes this field takes in a record buffer (see the table at the top).
  virtual int DataSize() const;
  int Offset() const { return offset_; }  // offset in the calculated-field area
  void SetOffset(int offset) { offset_ = offset; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind k) { fieldKind_ = k; }
  bool Calculated() const { return fieldKind_ == fk::fkCalculated; }
  bool Lookup() const { return fieldKind_ == fk::fkLookup; }
  // Position in the dataset's field list; -1 without a dataset. Setting it moves the
  // field there (a value past either end goes to that end; open or closed) and tells the
  // data links of a layout change, so grid columns follow.
  int Index() const;
  void SetIndex(int index);
  virtual bool IsBlob() const { return false; }
  // Whether the field belongs to the current index of its dataset.
  bool IsIndexField() const;

  // Presentation.
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  // Whether a value may be written now: the field has an open dataset that can be
  // modified, is not read-only, and holds stored data (a data or internally calculated
  // field, or a lookup field whose key fields can be written); with the dataset in
  // set-key state, whether it belongs to the current index.
  bool CanModify() const;
  // Visible, DisplayLabel, DisplayWidth and Alignment shape the grid columns: a change
  // of any of them tells the data links of a layout change (deLayoutChange).
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string v);
  const std::string& DisplayName() const { return DisplayLabel(); }
  // Display width in characters; 0 stored means the type's default width.
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultWidth(); }
  void SetDisplayWidth(int v);
  int DisplayWidthSetting() const { return displayWidth_; }  // 0 when none is set
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(std::string v) { displayFormat_ = std::move(v); }
  const std::string& EditFormat() const { return editFormat_; }
  void SetEditFormat(std::string v) { editFormat_ = std::move(v); }
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(std::string v) { editMask_ = std::move(v); }
  const std::string& DefaultExpression() const { return defaultExpression_; }
  void SetDefaultExpression(std::string v) { defaultExpression_ = std::move(v); }
  // Constraints handed to engines that check them.
  const std::string& CustomConstraint() const { return customConstraint_; }
  void SetCustomConstraint(std::string v) { customConstraint_ = std::move(v); }
  const std::string& ImportedConstraint() const { return importedConstraint_; }
  void SetImportedConstraint(std::string v) { importedConstraint_ = std::move(v); }
  const std::string& ConstraintErrorMessage() const { return constraintErrorMessage_; }
  void SetConstraintErrorMessage(std::string v) { constraintErrorMessage_ = std::move(v); }
  bool HasConstraints() const {
    return !customConstraint_.empty() || !importedConstraint_.empty() || !defaultExpression_.empty();
  }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(std::string v) { origin_ = std::move(v); }
  TProviderFlags ProviderFlags() const { return providerFlags_; }
  void SetProviderFlags(TProviderFlags f) { providerFlags_ = f; }
  int Tag() const { return tag_; }
  void SetTag(int t) { tag_ = t; }
  const Variant& MinValueV() const { return minValue_; }
  const Variant& MaxValueV() const { return maxValue_; }
  void SetMinValue(Variant v) { minValue_ = std::move(v); }
  void SetMaxValue(Variant v) { maxValue_ = std::move(v); }

  // Lookup fields.
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* ds) { lookupDataSet_ = ds; }
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(std::string v) { keyFields_ = std::move(v); }
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(std::string v) { lookupKeyFields_ = std::move(v); }
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(std::string v) { lookupResultField_ = std::move(v); }

  // Events.
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // Values (strings UTF-8).
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& v);
  virtual std::int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(std::int64_t v);
  int AsInteger() const { return static_cast<int>(AsLargeInt()); }
  void SetAsInteger(int v) { SetAsLargeInt(v); }
  virtual double AsFloat() const;
  virtual void SetAsFloat(double v);
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double v) { SetAsFloat(v); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool v);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime v);
  // Null gives Null.
  virtual Variant AsVariant() const;
  void SetAsVariant(const Variant& v);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& v) { SetAsVariant(v); }
  Variant OldValue() const;
  Variant NewValue() const;
  Variant CurValue() const;
  virtual bool IsNull() const;
  virtual void Clear();
  // Copies the value of another field.
  virtual void Assign(const TField& source);

  // Text as shown (DisplayText) and as edited (Text), through OnGetText when set.
  std::string DisplayText() const;
  std::string Text() const;
  void SetText(const std::string& text);
  // Whether a character may be typed into the field (ch is one UTF-8 character).
  virtual bool IsValidChar(std::string_view ch) const;

  // Raw buffer access (dataset formats); GetData(nullptr) answers "not null".
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);  // nullptr clears
  // Runs OnValidate with the value about to be stored (GetData reads it meanwhile).
  void Validate(const void* buffer);
  // Field-change notice from the dataset.
  virtual void Change();
  void FocusControl();

  // Lookup value cache filled by the dataset while calculating.
  void CalcLookupValue();

 protected:
  virtual int DefaultWidth() const { return 10; }
  virtual void GetText(std::string& text, bool displayText) const;
  virtual void SetVarValue(const Variant& v);
  [[noreturn]] void AccessError(const char* typeName) const;
  // Tells the data links of an open dataset that what a grid shows of the field changed.
  void LayoutChanged();
  // Reads DataSize bytes into buf (resized); false for null.
  bool ReadRaw(std::vector<std::uint8_t>& buf) const;
  void CheckInactive() const;

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  int fieldNo_ = 0;
  TFieldType dataType_;
  int size_ = 0;
  int offset_ = 0;
  TFieldKind fieldKind_ = fk::fkData;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
  std::string displayLabel_;
  int displayWidth_ = 0;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  std::string displayFormat_, editFormat_, editMask_, defaultExpression_, origin_;
  std::string customConstraint_, importedConstraint_, constraintErrorMessage_;
  TProviderFlags providerFlags_ = pfInUpdate | pfInWhere;
  int tag_ = 0;
  Variant minValue_, maxValue_;
  TDataSet* lookupDataSet_ = nullptr;
  std::string keyFields_, lookupKeyFields_, lookupResultField_;
  mutable const void* valueBuffer_ = nullptr;
  mutable bool validating_ = false;

  friend class TDataSet;
};

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20, TFieldType type = ftString) : TField(type, size) {}
  int DataSize() const override { return size_ + 1; }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t v) override { SetAsString(std::to_string(v)); }
  double AsFloat() const override;
  void SetAsFloat(double v) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool v) override { SetAsString(v ? "T" : "F"); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  Variant AsVariant() const override;
  // Keeps the text's trailing blanks (true) or drops them when stored.
  bool Transliterate() const { return true; }

 protected:
  int DefaultWidth() const override { return size_; }
};

class TNumericField : public TField {
 public:
  using TField::TField;
  std::string AsString() const override;

 protected:
  void GetText(std::string& text, bool displayText) const override;
  bool IsValidChar(std::string_view ch) const override;
  virtual std::string FormatValue(const std::string& format) const;
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TFieldType type = ftInteger);
  int DataSize() const override;
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t v) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double v) override;
  void SetAsString(const std::string& v) override;
  Variant AsVariant() const override;

 protected:
  int DefaultWidth() const override;
  std::string FormatValue(const std::string& format) const override;
};
class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
 public:
  TLargeintField() : TIntegerField(ftLargeint) {}
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TFieldType type = ftFloat) : TNumericField(type, 0) {}
  int DataSize() const override { return 8; }
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t v) override { SetAsFloat(static_cast<double>(v)); }
  double AsFloat() const override;
  void SetAsFloat(double v) override;
  void SetAsString(const std::string& v) override;
  Variant AsVariant() const override;
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p; }

 protected:
  int DefaultWidth() const override { return 10; }
  std::string FormatValue(const std::string& format) const override;
  int precision_ = 15;
};
class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) {}
};

// ftBCD and ftFMTBcd values; DataType() tells which.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(int size = 4, TFieldType type = ftBCD) : TNumericField(type, size) {}
  int DataSize() const override { return sizeof(TBcd); }
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p; }
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t v) override { SetAsFloat(static_cast<double>(v)); }
  double AsFloat() const override;
  void SetAsFloat(double v) override;
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  Variant AsVariant() const override;
  bool IsValidChar(std::string_view ch) const override;

 protected:
  int DefaultWidth() const override { return precision_ > 0 ? precision_ + 2 : 10; }
  void SetBcd(TBcd b, const std::string& typed);
  int precision_ = 0;
};

// A BCD field that also serves as a logical value: nonzero is true. With precision 1
// the texts T/Y/是 store 1, F/N/否 store 0, and only T, F, Y, N may be typed.
class TBoolBCDField : public TBCDField {
 public:
  using TBCDField::TBCDField;
  bool AsBoolean() const override;
  void SetAsBoolean(bool v) override;
  void SetAsString(const std::string& v) override;
  bool IsValidChar(std::string_view ch) const override;
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}
  int DataSize() const override { return 2; }
  bool AsBoolean() const override;
  void SetAsBoolean(bool v) override;
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  std::int64_t AsLargeInt() const override { return AsBoolean() ? 1 : 0; }
  void SetAsLargeInt(std::int64_t v) override { SetAsBoolean(v != 0); }
  Variant AsVariant() const override;
  // "True;False" by default; the display texts for true and false.
  void SetDisplayValues(const std::string& v);

 protected:
  int DefaultWidth() const override;
  void GetText(std::string& text, bool displayText) const override;
  std::string trueText_ = "True", falseText_ = "False";
};

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = ftDateTime) : TField(type, 0) {}
  int DataSize() const override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime v) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double v) override { SetAsDateTime(v); }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  Variant AsVariant() const override;

 protected:
  int DefaultWidth() const override { return dataType_ == ftDateTime ? 19 : 10; }
  void GetText(std::string& text, bool displayText) const override;
};
class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}
};

// Fixed (ftBytes) and counted (ftVarBytes) byte values; AsString gives the bytes.
class TBinaryField : public TField {
 public:
  TBinaryField(TFieldType type, int size) : TField(type, size) {}
  int DataSize() const override { return dataType_ == ftVarBytes ? size_ + 2 : size_; }
  std::string AsString() const override;
  void SetAsString(const std::string& v) override;
  Variant AsVariant() const override;
};

class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = ftBlob, int size = 0) : TField(type, size) {}
  int DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  // The stored bytes (GBK for memo kinds).
  std::string AsBytes() const;
  void SetAsBytes(std::string_view bytes);
  std::string AsString() const override;  // memo kinds decode GBK
  void SetAsString(const std::string& v) override;
  Variant AsVariant() const override;
  bool IsNull() const override;
  void Clear() override { SetAsBytes({}); }
  int BlobSize() const { return static_cast<int>(AsBytes().size()); }
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName, TFileEnv& env);
  // Replaces the file atomically with the field's bytes (base/fileenv.h).
  void SaveToFile(const std::string& fileName, TFileEnv& env) const;
  bool IsMemo() const { return dataType_ == ftMemo || dataType_ == ftFmtMemo; }

 protected:
  int DefaultWidth() const override { return 10; }
  void GetText(std::string& text, bool displayText) const override;
};
class TMemoField : public TBlobField {
 public:
  TMemoField() : TBlobField(ftMemo) {}
};
class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// The field class made for a field type when a dataset creates its default fields (a
// fixed table). Every BCD field is made as TBoolBCDField.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size);
// Whether a field of the type has a field class.
bool IsSupportedFieldType(TFieldType type);
const char* FieldTypeName(TFieldType type);

// ---- field definitions --------------------------------------------------------------------
class TFieldDef {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  int FieldNo = 0;
  TFieldAttributes Attributes = 0;
  bool Required() const { return (Attributes & faRequired) != 0; }
  void SetRequired(bool v) { Attributes = v ? (Attributes | faRequired) : (Attributes & ~faRequired); }
  // A field object for this definition (not yet attached).
  std::unique_ptr<TField> CreateField() const;
};

class TFieldDefs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int i) { return items_.at(i); }
  const TFieldDef& operator[](int i) const { return items_.at(i); }
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  TFieldDef& AddFieldDef() { items_.emplace_back(); return items_.back(); }
  void Clear() { items_.clear(); }
  int IndexOf(std::string_view name) const;  // without regard to case
  const TFieldDef* Find(std::string_view name) const;
  bool Updated = false;
  std::vector<TFieldDef>::const_iterator begin() const { return items_.begin(); }
  std::vector<TFieldDef>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<TFieldDef> items_;
};

// ---- index definitions --------------------------------------------------------------------
using TIndexOptions = unsigned;
constexpr TIndexOptions ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8,
                        ixExpression = 16, ixNonMaintained = 32;

class TIndexDef {
 public:
  std::string Name;
  std::string Fields;          // ';' separated
  TIndexOptions Options = 0;
  std::string DescFields;      // fields sorted descending (';' separated)
  std::string CaseInsFields;   // fields compared without regard to case
  int GroupingLevel = 0;
};

class TIndexDefs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& operator[](int i) { return items_.at(i); }
  const TIndexDef& operator[](int i) const { return items_.at(i); }
  TIndexDef& Add(std::string name, std::string fields, TIndexOptions options = 0);
  TIndexDef& AddIndexDef() { items_.emplace_back(); return items_.back(); }
  void Clear() { items_.clear(); }
  void Delete(int i) { items_.erase(items_.begin() + i); }
  int IndexOf(std::string_view name) const;  // without regard to case
  const TIndexDef* Find(std::string_view name) const;
  // The first definition whose fields begin with the given ';' list (case-insensitive).
  const TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
  bool Updated = false;
  std::vector<TIndexDef>::const_iterator begin() const { return items_.begin(); }
  std::vector<TIndexDef>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<TIndexDef> items_;
};

// Splits a ';' field list (blanks around names dropped, empty names skipped).
std::vector<std::string> SplitFieldNames(std::string_view names);
