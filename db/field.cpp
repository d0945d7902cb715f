/*
 * Converts field values between the raw bytes of a dataset record and text, numbers, dates and
 * variants. Typed getters fetch bytes through ReadRaw and GetData, while setters check and pack
 * the value and end in SetData, which passes the buffer to the owning dataset; a null buffer means
 * a null value. Blob contents travel through dataset streams instead. While OnValidate runs,
 * GetData answers from the pending buffer, so the handler sees the new value. Calendar and packed
 * decimal helpers near the top serve the date and BCD fields, and the end of the code creates
 * fields from type codes and searches field and index definitions.
 */
#include "db/field.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/dialogs.h"
#include "base/format.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "db/dataset.h"
#include "db/dbtext.h"

// ---- errors ---------------------------------------------------------------------------------

std::string FormatMessage(std::string_view fmt, std::initializer_list<std::string> args) {
  std::string out;
  auto it = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // Both placeholders behave alike, because the arguments arrive as text already. Other percent
    // signs are copied as they stand, so "100%" stays "100%" and "%%" stays two characters.
    if (fmt[i] == '%' && i + 1 < fmt.size() && (fmt[i + 1] == 's' || fmt[i + 1] == 'd')) {
      // A placeholder beyond the last argument disappears from the output, and surplus arguments
      // are ignored, so a wrong count does not read past the list.
      if (it != args.end()) out += *it++;
      ++i;
    } else {
      out += fmt[i];
    }
  }
  return out;
}

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<std::string> args) {
  throw EDatabaseError(FormatMessage(fmt, args));
}

void HandleDataException(const std::exception& e, TDialogs& dialogs) {
  if (IsSilentException(e)) return;
  dialogs.Message(e.what(), "", TMsgKind::Error);
}

// Call this only from inside a catch block. The bare throw raises the current exception again so
// that its type can be sorted out here; with no exception in flight it ends the program through
// std::terminate.
void HandleCurrentDataException(TDialogs& dialogs) {
  try {
    throw;
  } catch (const std::exception& e) {
    HandleDataException(e, dialogs);
  } catch (...) {
    HandleDataException(Exception("Unknown error"), dialogs);
  }
}

// ---- time stamps --------------------------------------------------------------------------------

bool ValidTimeStamp(const TTimeStamp& ts) {
  // Time counts milliseconds from midnight, so the upper bound is exclusive: a full day's worth
  // already belongs to the next Date.
  return ts.Date >= kFirstTimeStampDate && ts.Date <= kLastTimeStampDate && ts.Time >= 0 &&
         ts.Time < static_cast<std::int32_t>(MSecsPerDay);
}

// DateDelta is the distance between the day count of TDateTime and that of TTimeStamp. The lower
// bound is exclusive because the day is found by cutting toward zero: a value half a day above
// -DateDelta still lands on day 1. The finite test and both bounds must pass before a value is
// cast to an integer, where NaN or a huge number would be undefined behaviour.
bool DateTimeInCalendar(TDateTime value) {
  return std::isfinite(value) && value > -static_cast<double>(DateDelta) &&
         value < static_cast<double>(kLastTimeStampDate - DateDelta + 1);
}

// Accepts the half-open range from the first millisecond of the first day up to, but excluding,
// midnight after the last day. This keeps the day number computed in MSecsToTimeStamp within 32
// bits.
bool MSecsInCalendar(double msecs) {
  return std::isfinite(msecs) && msecs >= kFirstTimeStampDate * MSecsPerDay &&
         msecs < (kLastTimeStampDate + 1.0) * MSecsPerDay;
}

// An empty field name leaves out the leading phrase that names the field, so conversions that know
// no field can use the same message.
std::string DateOutsideCalendarText(const std::string& fieldName) {
  return (fieldName.empty() ? std::string() : "字段“" + fieldName + "”的") + "日期时间值不在公元1年1月1日至9999年12月31日之间";
}

void DateOutsideCalendar(const std::string& fieldName) { throw EDateOutsideCalendar(DateOutsideCalendarText(fieldName)); }

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  if (!DateTimeInCalendar(value)) DateOutsideCalendar();
  TTimeStamp ts;
  // The time of day is the size of the fraction and runs forward from midnight even for negative
  // values: -1.25 means day -1 at 06:00, not 18:00 on the day before. TimeStampToDateTime mirrors
  // this rule.
  double days = std::trunc(value);
  double frac = std::fabs(value - days);
  long long ms = std::llround(frac * MSecsPerDay);
  // Rounding to whole milliseconds can reach a full day. For 1.999999999999 the count equals
  // MSecsPerDay, which is no valid Time, so it becomes 0 and the day moves from 1 to 2.
  if (ms >= static_cast<long long>(MSecsPerDay)) {
    ms -= static_cast<long long>(MSecsPerDay);
    days += value < 0 ? -1 : 1;
  }
  ts.Time = static_cast<std::int32_t>(ms);
  ts.Date = static_cast<std::int32_t>(DateDelta + static_cast<long long>(days));
  // The last millisecond of 9999-12-31 rounds up into no day of the calendar.
  if (!ValidTimeStamp(ts)) DateOutsideCalendar();
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (!ValidTimeStamp(ts)) DateOutsideCalendar();
  const double days = static_cast<double>(static_cast<std::int64_t>(ts.Date) - DateDelta);
  const double t = ts.Time / MSecsPerDay;
  // For days before day 0 the fraction is subtracted, because DateTimeToTimeStamp reads it as a
  // magnitude. Day -1 at 06:00 gives -1 - 0.25 = -1.25; adding would give -0.75, which reads back
  // as day 0 at 18:00.
  return days < 0 ? days - t : days + t;
}

double TimeStampToMSecs(const TTimeStamp& ts) {
  // Day and time are merged into one millisecond count on the TTimeStamp day scale, so day 1 at
  // midnight is MSecsPerDay and not 0. MSecsToTimeStamp splits it again.
  return static_cast<double>(ts.Date) * MSecsPerDay + ts.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp ts;
  // Unlike its neighbours, this conversion reports bad input through the returned stamp and does
  // not throw. The caller has to test it with ValidTimeStamp, which lets
  // TDateTimeField::AsDateTime put the field's name in the error.
  if (!MSecsInCalendar(msecs)) return ts;  // day 0: outside the calendar
  double days = std::floor(msecs / MSecsPerDay);
  ts.Date = static_cast<std::int32_t>(days);
  ts.Time = static_cast<std::int32_t>(std::llround(msecs - days * MSecsPerDay));
  if (ts.Time >= static_cast<std::int32_t>(MSecsPerDay)) {  // rounded up to the next midnight
    ts.Time -= static_cast<std::int32_t>(MSecsPerDay);
    // The carry can step past the last calendar day when the input lies within half a millisecond
    // of its end, so the result needs the ValidTimeStamp test even though the input passed the
    // range check.
    ++ts.Date;
  }
  return ts;
}

// ---- BCD ----------------------------------------------------------------------------------------

namespace {
// Digits of a BCD value as text ("-12.50" form without exponent).
std::string BcdDigits(const TBcd& b, bool& negative, int& places) {
  // One byte holds two things: the top bit is the sign and the low six bits are the number of
  // decimal places, which therefore cannot exceed 63.
  negative = (b.SignSpecialPlaces & 0x80) != 0;
  places = b.SignSpecialPlaces & 0x3F;
  // The result is bare digits without sign or point. Bytes 0x12 0x50 with precision 4 and 2 places
  // give "1250", and callers split it by places into "12" and "50".
  std::string digits;
  // Precision comes straight from the stored value, so it is capped: 64 digits at two per byte use
  // bytes 0 to 31 of Fraction.
  int prec = b.Precision > 64 ? 64 : b.Precision;
  for (int i = 0; i < prec; ++i) {
    std::uint8_t byte = b.Fraction[i / 2];
    // The high half of a byte holds the earlier digit. A half-byte above 9 is no decimal digit and
    // is read as 9, so the text stays numeric for the code that parses it again.
    int d = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    digits += static_cast<char>('0' + (d > 9 ? 9 : d));
  }
  return digits;
}
}  // namespace

TBcd StrToBcd(std::string_view text) {
  std::string t = Trim(text);
  bool negative = false;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  std::string intPart, fracPart;
  bool dot = false, any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      (dot ? fracPart : intPart) += c;
      any = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else if (c == ',' && !dot) {
      // A comma before the point counts as a group separator and is skipped, so "1,234.5" reads as
      // 1234.5. After the point it falls through to the error.
      continue;
    } else if (c == 'e' || c == 'E') {
      // Exponent notation is handed over whole and goes through a double, which keeps about
      // fifteen digits. The mutual recursion ends there, because DoubleToBcd passes back fixed
      // notation without an exponent.
      return DoubleToBcd(StrToFloat(t));
    } else {
      throw NotValidError(text, "BCD value");
    }
  }
  // Empty text, a lone sign and a lone point all end here, so callers that want blank text to mean
  // null must handle it first, as TBCDField::SetAsString does.
  if (!any) throw NotValidError(text, "BCD value");
  while (intPart.size() > 1 && intPart[0] == '0') intPart.erase(0, 1);
  // A zero whole part takes up no digit: "0.50" is stored as the digits "50" with precision 2 and
  // 2 places. Trailing zeros of the fraction are kept.
  if (intPart == "0") intPart.clear();
  // The places must fit in six bits, hence 63. After that, fraction digits are dropped from the
  // end, without rounding, until at most 64 digits remain. Whole digits are not dropped; too many
  // of them raise an error.
  if (fracPart.size() > 63) fracPart.resize(63);
  while (intPart.size() + fracPart.size() > 64 && !fracPart.empty()) fracPart.pop_back();
  if (intPart.size() > 64) throw NotValidError(text, "BCD value");
  std::string digits = intPart + fracPart;
  if (digits.empty()) digits = "0";
  TBcd b;
  b.Precision = static_cast<std::uint8_t>(digits.size());
  b.SignSpecialPlaces = static_cast<std::uint8_t>(fracPart.size());
  // Zero is stored without the sign bit, so "-0.00" and "0.00" have the same sign.
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  if (negative && !zero) b.SignSpecialPlaces |= 0x80;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    int d = digits[k] - '0';
    // The even position assigns the byte and the odd one adds the low half to it, so the digits
    // must be packed in ascending order.
    if (k % 2 == 0) b.Fraction[k / 2] = static_cast<std::uint8_t>(d << 4);
    else b.Fraction[k / 2] |= static_cast<std::uint8_t>(d);
  }
  return b;
}

std::string BcdToStr(const TBcd& b) {
  bool negative;
  int places;
  std::string digits = BcdDigits(b, negative, places);
  // Small values may hold fewer digits than places, and the split below needs at least as many.
  // The digit "5" with 3 places is widened to "005" and comes out as "0.005".
  if (places > static_cast<int>(digits.size())) digits.insert(0, places - digits.size(), '0');
  std::string ip = digits.substr(0, digits.size() - places);
  std::string fp = digits.substr(digits.size() - places);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
  if (ip.empty()) ip = "0";
  std::string out = ip;
  if (!fp.empty()) out += "." + fp;
  // The sign is added last, when the zeros are gone, so a negative zero prints as plain "0".
  if (negative && out != "0") out.insert(0, "-");
  return out;
}

namespace {
// Integer digits without leading zeros and fraction digits without trailing zeros.
void BcdParts(const TBcd& b, bool& negative, std::string& ip, std::string& fp) {
  int places;
  std::string digits = BcdDigits(b, negative, places);
  if (places > static_cast<int>(digits.size())) digits.insert(0, static_cast<std::size_t>(places) - digits.size(), '0');
  ip = digits.substr(0, digits.size() - static_cast<std::size_t>(places));
  fp = digits.substr(digits.size() - static_cast<std::size_t>(places));
  std::size_t lead = ip.find_first_not_of('0');
  // A zero whole part becomes empty here, unlike in BcdToStr. CompareBcd depends on this, since it
  // ranks whole parts by length.
  ip.erase(0, lead == std::string::npos ? ip.size() : lead);
  std::size_t trail = fp.find_last_not_of('0');
  fp.resize(trail == std::string::npos ? 0 : trail + 1);
  // Clearing the sign of zero makes -0 and 0 compare as equal in CompareBcd.
  if (ip.empty() && fp.empty()) negative = false;
}
}  // namespace

int CompareBcd(const TBcd& a, const TBcd& b) {
  bool na, nb;
  std::string ia, fa, ib, fb;
  BcdParts(a, na, ia, fa);
  BcdParts(b, nb, ib, fb);
  // Differing signs settle the order without looking at digits. Zero counts as positive, so it
  // ranks above each negative value.
  if (na != nb) return na ? -1 : 1;
  int c = 0;
  // With leading zeros removed, the longer whole part is the larger number, and equal lengths
  // compare as text in numeric order. For 12.5 and 9.75 the lengths 2 and 1 already decide.
  if (ia.size() != ib.size()) {
    c = ia.size() < ib.size() ? -1 : 1;
  } else if (int k = ia.compare(ib); k != 0) {
    c = k < 0 ? -1 : 1;
  } else if (int f = fa.compare(fb); f != 0) {
    c = f < 0 ? -1 : 1;  // no trailing zeros, so the shorter of two equal prefixes is smaller
  }
  // The steps above compare magnitudes, so the answer is turned round when both values are
  // negative: 12.5 is above 9.75, but -12.5 is below -9.75.
  return na ? -c : c;
}

TBcd RoundBcdPlaces(const TBcd& bcd, int places) {
  bool negative;
  std::string ip, fp;
  BcdParts(bcd, negative, ip, fp);
  // A value that already fits is returned untouched, with its stored trailing zeros, and a
  // negative number of places means no rounding at all.
  if (places < 0 || static_cast<int>(fp.size()) <= places) return bcd;
  // The first dropped digit alone decides, and the sign plays no part, so halves move away from
  // zero. For -2.345 at 2 places the digit is '5', "234" becomes "235" and the result is -2.35.
  bool up = fp[static_cast<std::size_t>(places)] >= '5';
  std::string all = ip + fp.substr(0, static_cast<std::size_t>(places));
  if (up) {
    int k = static_cast<int>(all.size()) - 1;
    for (; k >= 0; --k) {
      if (all[static_cast<std::size_t>(k)] != '9') {
        ++all[static_cast<std::size_t>(k)];
        break;
      }
      all[static_cast<std::size_t>(k)] = '0';
    }
    // The carry ran through a row of nines. For 9.995 at 2 places, "999" turns into "000" and then
    // "1000", which is split into "10" and "00". It also covers 0.5 at 0 places, where no digits
    // are left and the result is "1".
    if (k < 0) all.insert(0, "1");
  }
  // The point is found by counting from the right, because a carry may have lengthened the whole
  // part. At least that many digits are present, since the fraction was longer than places.
  std::string text = all.substr(0, all.size() - static_cast<std::size_t>(places));
  if (text.empty()) text = "0";
  if (places > 0) text += "." + all.substr(all.size() - static_cast<std::size_t>(places));
  if (negative) text.insert(0, "-");
  return StrToBcd(text);
}

double BcdToDouble(const TBcd& b) { return std::strtod(BcdToStr(b).c_str(), nullptr); }

TBcd DoubleToBcd(double value, int places) {
  // NaN and infinity would otherwise be printed as words, which StrToBcd cannot read as digits.
  if (!std::isfinite(value)) throw EConvertError("Invalid BCD value");
  char buf[64];
  if (places < 0) {
    // Fifteen significant digits hide the binary tail of a double, so 0.1 becomes "0.1" and not a
    // long row of digits near it.
    std::snprintf(buf, sizeof buf, "%.15g", value);
    std::string s = buf;
    if (s.find_first_of("eE") != std::string::npos) {
      // The short form switches to an exponent for very small or large values. Fixed notation with
      // 8 decimals replaces it: 0.00001234 first prints as "1.234e-05" and then as "0.00001234".
      std::snprintf(buf, sizeof buf, "%.8f", value);
    }
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", places > 30 ? 30 : places, value);
  }
  return StrToBcd(buf);
}

// Returns the same number laid out with a fixed count of digits, padded with zeros on both sides:
// 12.5 with precision 6 and 2 places is stored as the digits "001250". places must be zero or
// more, because it is used directly as an index into the digit text.
TBcd NormalizeBcd(const TBcd& bcd, int precision, int places) {
  char buf[128];
  std::string s = BcdToStr(bcd);
  // round through decimal text
  TBcd r = StrToBcd(s);
  bool negative;
  int p;
  // After the trip through text, the places of r never exceed its digit count, so the substr calls
  // below need no padding like that in BcdToStr.
  std::string digits = BcdDigits(r, negative, p);
  if (p > places) {
    // round half up on the digit text
    std::string ip = digits.substr(0, digits.size() - p);
    std::string fp = digits.substr(digits.size() - p);
    bool up = fp[places] >= '5';
    std::string all = ip + fp.substr(0, places);
    // Rounding 0.7 to 0 places leaves no digits at all, so a "0" is supplied for the carry loop to
    // raise to "1".
    if (all.empty()) all = "0";
    if (up) {
      int k = static_cast<int>(all.size()) - 1;
      while (k >= 0) {
        if (all[k] == '9') { all[k] = '0'; --k; } else { ++all[k]; break; }
      }
      // A carry out of the top digit makes the number one digit longer, so the limit on whole
      // digits is tested after rounding.
      if (k < 0) all.insert(0, "1");
    }
    std::string text = all.substr(0, all.size() - places);
    if (text.empty()) text = "0";
    if (places > 0) text += "." + all.substr(all.size() - places);
    if (negative) text.insert(0, "-");
    r = StrToBcd(text);
    std::snprintf(buf, sizeof buf, "%s", text.c_str());
  }
  // pad to the requested places and precision
  r = StrToBcd(BcdToStr(r));
  digits = BcdDigits(r, negative, p);
  std::string ip = digits.substr(0, digits.size() - p);
  std::string fp = digits.substr(digits.size() - p);
  while (static_cast<int>(fp.size()) < places) fp += '0';
  int intDigits = precision - places;
  if (intDigits < 0) intDigits = 0;
  // The whole part may exceed its room only by zeros, as happens for the value 0 when no whole
  // digits are allowed. With precision 4 and 2 places, 99.995 has been rounded to 100 by now, and
  // its leading "1" raises the overflow error.
  if (static_cast<int>(ip.size()) > intDigits) {
    std::string lead = ip.substr(0, ip.size() - intDigits);
    if (lead.find_first_not_of('0') != std::string::npos) throw EConvertError("BCD overflow");
    ip = ip.substr(ip.size() - intDigits);
  }
  while (static_cast<int>(ip.size()) < intDigits) ip.insert(0, "0");
  std::string all = ip + fp;
  TBcd out;
  out.Precision = static_cast<std::uint8_t>(all.size());
  out.SignSpecialPlaces = static_cast<std::uint8_t>(places) | (negative ? 0x80 : 0);
  for (std::size_t k = 0; k < all.size() && k < 64; ++k) {
    int d = all[k] - '0';
    if (k % 2 == 0) out.Fraction[k / 2] = static_cast<std::uint8_t>(d << 4);
    else out.Fraction[k / 2] |= static_cast<std::uint8_t>(d);
  }
  return out;
}

// ---- TField ---------------------------------------------------------------------------------------

TField::TField(TFieldType type, int size) : dataType_(type), size_(size) {}

TField::~TField() = default;

void TField::SetDataSet(TDataSet* ds) {
  if (ds == dataSet_) return;
  if (ds) {
    // The dataset becomes the owner through a unique_ptr made from this pointer. A field that
    // joins must therefore have been created with new and must not be held by another owner, or it
    // would be deleted twice.
    ds->AddField(std::unique_ptr<TField>(this));
  } else if (dataSet_) {
    dataSet_->RemoveField(this);
  }
}

int TField::DataSize() const { return 0; }

int TField::Index() const { return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1; }

void TField::SetIndex(int index) {
  if (dataSet_) dataSet_->MoveField(this, index);
}

// Shared by the display property setters, which compare the old value first, so setting the same
// value again raises no event. An inactive dataset is not notified.
void TField::LayoutChanged() {
  if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange, 0);
}

void TField::SetVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  LayoutChanged();
}

void TField::SetDisplayLabel(std::string v) {
  if (displayLabel_ == v) return;
  displayLabel_ = std::move(v);
  LayoutChanged();
}

void TField::SetDisplayWidth(int v) {
  if (displayWidth_ == v) return;
  displayWidth_ = v;
  LayoutChanged();
}

void TField::SetAlignment(TAlignment a) {
  if (alignment_ == a) return;
  alignment_ = a;
  LayoutChanged();
}

// The order of the tests matters: in the dsSetKey state only membership in the index counts, and
// readOnly_ is not consulted. A lookup field gets its value from its key fields, so it is editable
// only if it names some and every one of them is editable. Field kinds not listed, and fields of a
// closed dataset, are refused.
bool TField::CanModify() const {
  if (!dataSet_ || !dataSet_->Active()) return false;
  if (dataSet_->State() == dsSetKey) return IsIndexField();
  if (readOnly_ || !dataSet_->CanModify()) return false;
  switch (fieldKind_) {
    case fk::fkData:
    case fk::fkInternalCalc: return true;
    case fk::fkLookup:
      for (TField* key : dataSet_->GetFieldList(keyFields_))
        if (!key->CanModify()) return false;
      return !keyFields_.empty();
    default: return false;
  }
}

bool TField::IsIndexField() const { return dataSet_ && dataSet_->GetIsIndexField(*this); }

void TField::CheckInactive() const {
  if (dataSet_) dataSet_->CheckInactive();
}

// Returns false when the value is null. A null buffer asks just that question without copying,
// which is how IsNull works; otherwise the buffer must have room for DataSize bytes.
bool TField::GetData(void* buffer) const {
  if (!dataSet_) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  // Inside OnValidate the answer is the value about to be stored, not the one in the record. A
  // null pending buffer means the field is being cleared.
  if (validating_) {
    if (!valueBuffer_) return false;
    if (buffer) std::memcpy(buffer, valueBuffer_, DataSize());
    return true;
  }
  return dataSet_->GetFieldData(*this, buffer);
}

// A null buffer stores a null value; Clear relies on this.
void TField::SetData(const void* buffer) {
  if (!dataSet_) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  dataSet_->SetFieldData(*this, buffer);
}

// Lets the OnValidate handler read the pending value through the normal getters. The handler can
// refuse the value by throwing, as the exception passes through to the caller. The scope guard
// resets the state in that case too; otherwise later reads would use a pointer to a buffer that no
// longer exists.
void TField::Validate(const void* buffer) {
  if (OnValidate) {
    valueBuffer_ = buffer;
    validating_ = true;
    TScopeExit done([this] {
      validating_ = false;
      valueBuffer_ = nullptr;
    });
    OnValidate(*this);
  }
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
  if (dataSet_) dataSet_->DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(this));
}

bool TField::ReadRaw(std::vector<std::uint8_t>& buf) const {
  // Eight zeroed bytes follow the data, so the fixed-size copies in the numeric and date getters
  // stay inside the buffer, and string data without an end mark still meets a zero.
  buf.assign(static_cast<std::size_t>(DataSize()) + 8, 0);
  return GetData(buf.data());
}

// This must not return: the accessors below consist of this call alone and have no value to give
// back. A field class overrides the conversions it supports, and the rest end in this error.
void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt("Invalid type conversion for field '%s' (%s)", {DisplayName(), typeName});
}

std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
std::int64_t TField::AsLargeInt() const { AccessError("Integer"); }
void TField::SetAsLargeInt(std::int64_t) { AccessError("Integer"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
Variant TField::AsVariant() const { AccessError("Variant"); }

void TField::SetAsVariant(const Variant& v) {
  if (v.IsEmptyOrNull()) {
    Clear();
  } else {
    SetVarValue(v);
  }
}

void TField::SetVarValue(const Variant& v) {
  // The type held by the variant picks the setter, and the field class then does its own
  // conversion and range check. An integer given to a string field thus arrives at SetAsLargeInt
  // of that class.
  switch (v.Type()) {
    case VarType::String: SetAsString(v.AsString()); break;
    case VarType::Integer: SetAsLargeInt(v.AsInt64()); break;
    case VarType::Float: SetAsFloat(v.AsFloat()); break;
    case VarType::Decimal:
      // BCD and text fields take every digit; the others the nearest double
      if (dataType_ == ftBCD || dataType_ == ftFMTBcd || dataType_ == ftString || dataType_ == ftFixedChar ||
          dataType_ == ftWideString || dataType_ == ftMemo || dataType_ == ftFmtMemo)
        SetAsString(v.AsString());
      else SetAsFloat(v.AsFloat());
      break;
    case VarType::Boolean: SetAsBoolean(v.AsBoolean()); break;
    case VarType::DateTime: SetAsDateTime(v.AsDateTime()); break;
    case VarType::Bytes: SetAsString(v.Bytes()); break;
    default: AccessError("Variant");
  }
}

Variant TField::OldValue() const {
  return dataSet_ ? dataSet_->GetStateFieldValue(dsOldValue, *this) : Variant::Null();
}
Variant TField::NewValue() const {
  return dataSet_ ? dataSet_->GetStateFieldValue(dsNewValue, *this) : Variant::Null();
}
Variant TField::CurValue() const {
  return dataSet_ ? dataSet_->GetStateFieldValue(dsCurValue, *this) : Variant::Null();
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

void TField::Assign(const TField& source) {
  if (source.IsNull()) {
    Clear();
  } else if (dynamic_cast<const TBCDField*>(&source) &&
             (dynamic_cast<TBCDField*>(this) || dynamic_cast<TStringField*>(this))) {
    // A BCD value goes over as its decimal text: its variant is a double, which keeps
    // about fifteen digits.
    SetAsString(source.AsString());
  } else {
    SetAsVariant(source.AsVariant());
  }
}

void TField::GetText(std::string& text, bool /*displayText*/) const { text = AsString(); }

// A handler replaces the built-in formatting completely. The text starts out empty, so a handler
// that assigns nothing yields a blank display. Text does the same with the last argument false,
// asking for the text to edit.
std::string TField::DisplayText() const {
  std::string t;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), t, true);
  } else {
    GetText(t, true);
  }
  return t;
}

std::string TField::Text() const {
  std::string t;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), t, false);
  } else {
    GetText(t, false);
  }
  return t;
}

void TField::SetText(const std::string& text) {
  // An assigned handler takes the place of SetAsString and has to store the value itself.
  if (OnSetText) {
    OnSetText(*this, text);
  } else {
    SetAsString(text);
  }
}

bool TField::IsValidChar(std::string_view ch) const { return !ch.empty(); }

void TField::CalcLookupValue() {
  // Without an open lookup dataset or key fields there is nothing to search with, so the field
  // becomes null and does not keep a value from an earlier lookup.
  if (!lookupDataSet_ || !lookupDataSet_->Active() || keyFields_.empty()) {
    SetData(nullptr);
    return;
  }
  // The key values are read in the order of keyFields_ and matched with lookupKeyFields_, so both
  // lists must name their fields in the same order. An empty or null result clears the field
  // through SetAsVariant.
  Variant keys = dataSet_->FieldValues(keyFields_);
  Variant v = lookupDataSet_->Lookup(lookupKeyFields_, keys, lookupResultField_);
  SetAsVariant(v);
}

// ---- TStringField ------------------------------------------------------------------------------

std::string TStringField::AsString() const {
  std::vector<std::uint8_t> buf;
  if (!ReadRaw(buf)) return {};
  const char* p = reinterpret_cast<const char*>(buf.data());
  // The search for the end mark stops after size_ + 1 bytes, so text that fills the field
  // completely is still read correctly. A null value reads as empty text; IsNull tells the two
  // apart.
  return gbk::Decode(std::string_view(p, strnlen(p, static_cast<std::size_t>(size_) + 1)));
}

void TStringField::SetAsString(const std::string& v) {
  // The size counts GBK bytes and not characters: size 5 holds two Chinese characters and one
  // ASCII letter. Longer text is shortened without an error.
  std::string bytes = std::string(gbk::CutBytes(gbk::Encode(v), static_cast<std::size_t>(size_)));
  // The extra byte stays zero and ends the text. Empty text still passes a buffer, so it is a
  // different call from Clear, which passes null.
  std::vector<char> buf(static_cast<std::size_t>(size_) + 1, 0);
  std::memcpy(buf.data(), bytes.data(), bytes.size());
  SetData(buf.data());
}

// Blanks kept at the end of a string value (DisableStringTrim) do not spoil a number in it.
std::int64_t TStringField::AsLargeInt() const {
  std::int64_t v;
  if (!TryStrToInt64(Trim(AsString()), v)) throw NotValidError(AsString(), "integer value");
  return v;
}
double TStringField::AsFloat() const { return StrToFloat(AsString()); }
void TStringField::SetAsFloat(double v) { SetAsString(FloatToStr(v)); }
// Only the first letter counts, in either case: "yes" and "True" are true, "no" is false. Empty
// text, and with it null, is false, and other text raises the conversion error.
bool TStringField::AsBoolean() const {
  std::string s = AsString();
  if (s.empty()) return false;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  if (c == 'T' || c == 'Y') return true;
  if (c == 'F' || c == 'N') return false;
  AccessError("Boolean");
}
TDateTime TStringField::AsDateTime() const { return dbtext::StrToDateTime(AsString()); }
void TStringField::SetAsDateTime(TDateTime v) { SetAsString(DateTimeToStr(v)); }
Variant TStringField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsString());
}

// ---- numeric fields ---------------------------------------------------------------------------

std::string TNumericField::AsString() const {
  // Null is tested first because the numeric getters return 0 for it; without the test a null
  // field would show as "0".
  if (IsNull()) return {};
  return FormatValue({});
}

std::string TNumericField::FormatValue(const std::string&) const { return FloatToStr(AsFloat()); }

void TNumericField::GetText(std::string& text, bool displayText) const {
  if (IsNull()) {
    text.clear();
    return;
  }
  // Edit text never uses the display format, which may add characters that cannot be parsed back.
  // With no edit format set, the display format is selected here but the next line passes an empty
  // one instead, giving the plain number.
  const std::string& fmt = displayText || editFormat_.empty() ? displayFormat_ : editFormat_;
  text = FormatValue(displayText || !editFormat_.empty() ? fmt : std::string());
}

bool TNumericField::IsValidChar(std::string_view ch) const {
  // This filters single key presses, and a character of several bytes is refused. The order of the
  // characters is not checked here; SetAsString parses the complete text.
  if (ch.size() != 1) return false;
  char c = ch[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

TIntegerField::TIntegerField(TFieldType type) : TNumericField(type, 0) {
  alignment_ = TAlignment::taRightJustify;
}

// These sizes must agree with the byte counts copied in AsLargeInt and SetAsLargeInt for the same
// type.
int TIntegerField::DataSize() const {
  switch (dataType_) {
    case ftSmallint:
    case ftWord: return 2;
    case ftLargeint: return 8;
    default: return 4;
  }
}

int TIntegerField::DefaultWidth() const {
  switch (dataType_) {
    case ftSmallint: return 6;
    case ftWord: return 5;
    case ftLargeint: return 15;
    default: return 10;
  }
}

// The stored width and sign depend on the type: the bytes FF FF are -1 in a ftSmallint field but
// 65535 in a ftWord field. Null gives 0, so callers that care must ask IsNull.
std::int64_t TIntegerField::AsLargeInt() const {
  std::vector<std::uint8_t> buf;
  if (!ReadRaw(buf)) return 0;
  switch (dataType_) {
    case ftSmallint: { std::int16_t v; std::memcpy(&v, buf.data(), 2); return v; }
    case ftWord: { std::uint16_t v; std::memcpy(&v, buf.data(), 2); return v; }
    case ftLargeint: { std::int64_t v; std::memcpy(&v, buf.data(), 8); return v; }
    default: { std::int32_t v; std::memcpy(&v, buf.data(), 4); return v; }
  }
}

void TIntegerField::SetAsLargeInt(std::int64_t v) {
  std::int64_t lo, hi;
  switch (dataType_) {
    case ftSmallint: lo = -32768; hi = 32767; break;
    case ftWord: lo = 0; hi = 65535; break;
    case ftLargeint: lo = INT64_MIN; hi = INT64_MAX; break;
    default: lo = INT32_MIN; hi = INT32_MAX; break;
  }
  // The configured limits can narrow the range of the type but not widen it. In a ftSmallint field
  // a minimum of 0 raises the lower bound from -32768, while a minimum of -100000 changes nothing.
  if (minValue_.IsNumeric() && minValue_.AsInt64() > lo) lo = minValue_.AsInt64();
  // A maximum of 0 counts as not set, and the limit of the type stays in force.
  if (maxValue_.IsNumeric() && maxValue_.AsInt64() != 0 && maxValue_.AsInt64() < hi) hi = maxValue_.AsInt64();
  // The range test has to come before the narrowing casts below, which would wrap: 40000 would be
  // stored in a ftSmallint field as -25536.
  if (v < lo || v > hi) {
    DatabaseErrorFmt("%s is not a valid value for field '%s'. The allowed range is %d to %d",
                     {std::to_string(v), DisplayName(), std::to_string(lo), std::to_string(hi)});
  }
  std::uint8_t buf[8] = {};
  switch (dataType_) {
    case ftSmallint: { auto x = static_cast<std::int16_t>(v); std::memcpy(buf, &x, 2); break; }
    case ftWord: { auto x = static_cast<std::uint16_t>(v); std::memcpy(buf, &x, 2); break; }
    case ftLargeint: std::memcpy(buf, &v, 8); break;
    default: { auto x = static_cast<std::int32_t>(v); std::memcpy(buf, &x, 4); break; }
  }
  SetData(buf);
}

// Halves are rounded away from zero, so 2.5 becomes 3 and -2.5 becomes -3, and the result then
// passes the range check.
void TIntegerField::SetAsFloat(double v) { SetAsLargeInt(std::llround(v)); }

void TIntegerField::SetAsString(const std::string& v) {
  std::string t = Trim(v);
  // Blank text means null, not zero and not an error. The float, BCD, Boolean and date fields
  // follow the same rule.
  if (t.empty()) {
    Clear();
    return;
  }
  std::int64_t n;
  if (!TryStrToInt64(t, n)) {
    DatabaseErrorFmt("'%s' is not a valid integer value for field '%s'", {v, DisplayName()});
  }
  SetAsLargeInt(n);
}

Variant TIntegerField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsLargeInt());
}

std::string TIntegerField::FormatValue(const std::string& format) const {
  // The plain form prints the integer itself. Only the formatted form goes through a double, which
  // holds whole numbers exactly up to 2 to the power of 53.
  if (format.empty()) return std::to_string(AsLargeInt());
  return FormatFloat(format, static_cast<double>(AsLargeInt()));
}

std::int64_t TFloatField::AsLargeInt() const { return std::llround(AsFloat()); }

double TFloatField::AsFloat() const {
  std::vector<std::uint8_t> buf;
  if (!ReadRaw(buf)) return 0;
  double v;
  std::memcpy(&v, buf.data(), 8);
  return v;
}

void TFloatField::SetAsFloat(double v) {
  if (minValue_.IsNumeric() || maxValue_.IsNumeric()) {
    double lo = minValue_.IsNumeric() ? minValue_.AsFloat() : 0;
    double hi = maxValue_.IsNumeric() ? maxValue_.AsFloat() : 0;
    // Two limits of 0 mean that no range is set. With a minimum of -5 and a maximum of 10, the
    // value 10.5 is refused and the message shows both ends.
    if ((lo != 0 || hi != 0) && (v < lo || v > hi)) {
      DatabaseErrorFmt("%s is not a valid value for field '%s'. The allowed range is %s to %s",
                       {FloatToStr(v), DisplayName(), FloatToStr(lo), FloatToStr(hi)});
    }
  }
  SetData(&v);
}

void TFloatField::SetAsString(const std::string& v) {
  std::string t = Trim(v);
  if (t.empty()) {
    Clear();
    return;
  }
  double d;
  if (!TryStrToFloat(t, d)) {
    DatabaseErrorFmt("'%s' is not a valid floating point value for field '%s'", {v, DisplayName()});
  }
  SetAsFloat(d);
}

Variant TFloatField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsFloat());
}

std::string TFloatField::FormatValue(const std::string& format) const {
  // Without a format the number is written in general form, with precision_ as its count of
  // significant digits.
  if (format.empty()) return FloatToStrF(AsFloat(), TFloatFormat::ffGeneral, precision_, 0);
  return FormatFloat(format, AsFloat());
}

// ---- BCD ---------------------------------------------------------------------------------------

std::int64_t TBCDField::AsLargeInt() const { return std::llround(AsFloat()); }

double TBCDField::AsFloat() const {
  std::vector<std::uint8_t> buf;
  if (!ReadRaw(buf)) return 0;
  TBcd b;
  // The record holds the bytes of a TBcd exactly as SetBcd passed them, so the layout of that
  // struct is also the layout of the field's data.
  std::memcpy(&b, buf.data(), sizeof b);
  return BcdToDouble(b);
}

void TBCDField::SetAsFloat(double v) {
  // Fifteen digits (what the double shows), then rounded to the places in decimal; more
  // places than the short form keeps are taken from the double directly.
  SetBcd(size_ > 8 ? DoubleToBcd(v, size_) : DoubleToBcd(v), FloatToStr(v));
}

// The value as it is kept: rounded half up to the field's decimal places, and refused when
// its whole part has more digits than the precision leaves room for. The value shown and
// the value stored are then the same.
void TBCDField::SetBcd(TBcd b, const std::string& typed) {
  // Rounding comes before the digit count because it can add a whole digit. With precision_ 4 and
  // size_ 2, 99.995 becomes 100, which no longer fits the two whole digits and is refused.
  if (size_ > 0) b = RoundBcdPlaces(b, size_);
  // A precision of 0 turns the digit check off.
  if (precision_ > 0) {
    const int places = size_ > 0 ? size_ : 0;
    const int room = precision_ > places ? precision_ - places : 0;
    std::string whole = BcdToStr(b);
    if (!whole.empty() && whole[0] == '-') whole.erase(0, 1);
    whole = whole.substr(0, whole.find('.'));
    // A zero before the point needs no room, so 0.5 fits a field whose precision equals its
    // places.
    if (whole == "0") whole.clear();
    if (static_cast<int>(whole.size()) > room) {
      // Builds the largest value that fits, for the message only: precision_ 6 with size_ 2 leaves
      // room for four whole digits and gives "9999.99".
      std::string most = room > 0 ? std::string(static_cast<std::size_t>(room), '9') : "0";
      if (places > 0) most += "." + std::string(static_cast<std::size_t>(places), '9');
      DatabaseErrorFmt("%s is not a valid value for field '%s'. The allowed range is %s to %s",
                       {typed, DisplayName(), "-" + most, most});
    }
  }
  SetData(&b);
}

std::string TBCDField::AsString() const {
  std::vector<std::uint8_t> buf;
  if (!ReadRaw(buf)) return {};
  TBcd b;
  std::memcpy(&b, buf.data(), sizeof b);
  return BcdToStr(b);
}

void TBCDField::SetAsString(const std::string& v) {
  std::string t = Trim(v);
  if (t.empty()) {
    Clear();
    return;
  }
  TBcd b;
  try {
    b = StrToBcd(t);
  } catch (const EConvertError&) {
    DatabaseErrorFmt("'%s' is not a valid BCD value for field '%s'", {v, DisplayName()});
  }
  SetBcd(b, t);
}

Variant TBCDField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  // The variant is made from the decimal text and not from AsFloat, so digits beyond the reach of
  // a double are kept.
  return Variant::FromDecimal(AsString());
}

bool TBCDField::IsValidChar(std::string_view ch) const { return TNumericField::IsValidChar(ch); }

bool TBoolBCDField::AsBoolean() const { return AsFloat() != 0; }

void TBoolBCDField::SetAsBoolean(bool v) { SetAsFloat(v ? 1 : 0); }

void TBoolBCDField::SetAsString(const std::string& v) {
  // With a precision of 1 the field works as a yes/no flag and takes words as well as numbers. Any
  // other precision means an ordinary BCD field.
  if (precision_ != 1) {
    TBCDField::SetAsString(v);
    return;
  }
  // Empty text stores 0 in a flag, whereas the ordinary BCD field turns blank text into null.
  if (v.empty()) {
    SetAsFloat(0);
    return;
  }
  // The first letter decides, so "Yes" and "true" both store 1. The Chinese words for yes and no
  // are compared as prefixes since they take several bytes, and remaining text such as "1" is
  // parsed as a number.
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
  if (c == 'T' || c == 'Y') {
    SetAsFloat(1);
  } else if (c == 'F' || c == 'N') {
    SetAsFloat(0);
  } else if (v.rfind("是", 0) == 0) {
    SetAsFloat(1);
  } else if (v.rfind("否", 0) == 0) {
    SetAsFloat(0);
  } else {
    TBCDField::SetAsString(v);
  }
}

bool TBoolBCDField::IsValidChar(std::string_view ch) const {
  if (precision_ != 1) return TBCDField::IsValidChar(ch);
  if (ch.size() != 1) return false;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch[0])));
  return c == 'T' || c == 'F' || c == 'Y' || c == 'N';
}

// ---- Boolean -------------------------------------------------------------------------------------

bool TBooleanField::AsBoolean() const {
  std::vector<std::uint8_t> buf;
  if (!ReadRaw(buf)) return false;
  std::int16_t v;
  std::memcpy(&v, buf.data(), 2);
  return v != 0;
}

void TBooleanField::SetAsBoolean(bool v) {
  // True is written as -1, which sets all 16 bits, but AsBoolean accepts any nonzero value as
  // true.
  std::int16_t x = v ? -1 : 0;
  SetData(&x);
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return {};
  return AsBoolean() ? trueText_ : falseText_;
}

// The configured display texts are accepted next to the fixed English words, without regard to
// case. The true side is tested first, so a text that matches both sides counts as true.
void TBooleanField::SetAsString(const std::string& v) {
  std::string t = Trim(v);
  if (t.empty()) {
    Clear();
    return;
  }
  if (SameText(t, trueText_) || SameText(t, "True") || SameText(t, "T") || SameText(t, "Y") ||
      SameText(t, "Yes") || t == "1") {
    SetAsBoolean(true);
  } else if (SameText(t, falseText_) || SameText(t, "False") || SameText(t, "F") ||
             SameText(t, "N") || SameText(t, "No") || t == "0") {
    SetAsBoolean(false);
  } else {
    DatabaseErrorFmt("'%s' is not a valid boolean value for field '%s'", {v, DisplayName()});
  }
}

Variant TBooleanField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsBoolean());
}

void TBooleanField::SetDisplayValues(const std::string& v) {
  // The part before the first semicolon is shown for true and the rest for false: "Open;Closed"
  // gives those two words. Without a semicolon the false text is empty, and false then looks the
  // same as null.
  auto p = v.find(';');
  trueText_ = v.substr(0, p);
  falseText_ = p == std::string::npos ? std::string() : v.substr(p + 1);
}

int TBooleanField::DefaultWidth() const {
  return static_cast<int>(std::max(gbk::ByteLength(trueText_), gbk::ByteLength(falseText_)));
}

void TBooleanField::GetText(std::string& text, bool) const { text = AsString(); }

// ---- dates ----------------------------------------------------------------------------------------

int TDateTimeField::DataSize() const { return dataType_ == ftDate || dataType_ == ftTime ? 4 : 8; }

TDateTime TDateTimeField::AsDateTime() const {
  std::vector<std::uint8_t> buf;
  if (!ReadRaw(buf)) return 0;
  TTimeStamp ts;
  switch (dataType_) {
    case ftDate: std::memcpy(&ts.Date, buf.data(), 4); ts.Time = 0; break;
    // Using DateDelta as the day makes the day part of the result 0, so a stored time of 06:00
    // comes back as 0.25.
    case ftTime: std::memcpy(&ts.Time, buf.data(), 4); ts.Date = DateDelta; break;
    default: {
      double ms;
      std::memcpy(&ms, buf.data(), 8);
      ts = MSecsToTimeStamp(ms);
    }
  }
  // A value no calendar holds comes from a damaged file: it is named, never computed with.
  if (!ValidTimeStamp(ts)) DateOutsideCalendar(DisplayName());
  return TimeStampToDateTime(ts);
}

void TDateTimeField::SetAsDateTime(TDateTime v) {
  // DateTimeToTimeStamp makes the same test but knows no field, so testing here first puts the
  // field's name in the message.
  if (!DateTimeInCalendar(v)) DateOutsideCalendar(DisplayName());
  TTimeStamp ts = DateTimeToTimeStamp(v);
  std::uint8_t buf[8] = {};
  switch (dataType_) {
    // Each type stores just its own half: a date field drops the time of day, and a time field
    // drops the day.
    case ftDate: std::memcpy(buf, &ts.Date, 4); break;
    case ftTime: std::memcpy(buf, &ts.Time, 4); break;
    default: {
      double ms = TimeStampToMSecs(ts);
      std::memcpy(buf, &ms, 8);
    }
  }
  SetData(buf);
}

std::string TDateTimeField::AsString() const {
  std::string t;
  GetText(t, false);
  return t;
}

void TDateTimeField::SetAsString(const std::string& v) {
  std::string t = Trim(v);
  if (t.empty()) {
    Clear();
    return;
  }
  TDateTime d;
  bool ok = dataType_ == ftTime ? dbtext::TryStrToTime(t, d) : dbtext::TryStrToDateTime(t, d);
  if (!ok) DatabaseErrorFmt("'%s' is not a valid date and time for field '%s'", {v, DisplayName()});
  SetAsDateTime(d);
}

Variant TDateTimeField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromDateTime(AsDateTime());
}

void TDateTimeField::GetText(std::string& text, bool displayText) const {
  if (IsNull()) {
    text.clear();
    return;
  }
  // The display format applies to shown text only. Text for editing, which AsString also uses,
  // takes the default format of the type.
  std::string fmt = displayText ? displayFormat_ : std::string();
  if (fmt.empty()) {
    // The date alone, the time alone, or the date with the time unless it is midnight.
    switch (dataType_) {
      case ftDate: fmt = FormatSettings().ShortDateFormat; break;
      case ftTime: fmt = FormatSettings().LongTimeFormat; break;
      default: fmt = "c";
    }
  }
  text = FormatDateTime(fmt, AsDateTime());
}

// ---- bytes ------------------------------------------------------------------------------------------

std::string TBinaryField::AsString() const {
  std::vector<std::uint8_t> buf;
  if (!ReadRaw(buf)) return {};
  // A ftVarBytes value starts with a two-byte length and only that many bytes are returned. A
  // ftBytes value has no length, so all size_ bytes come back, padding included.
  if (dataType_ == ftVarBytes) {
    std::uint16_t n;
    std::memcpy(&n, buf.data(), 2);
    // The length is read from the record, so it is capped at the field size to keep the copy
    // inside the buffer.
    if (n > size_) n = static_cast<std::uint16_t>(size_);
    return std::string(reinterpret_cast<const char*>(buf.data()) + 2, n);
  }
  return std::string(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(size_));
}

void TBinaryField::SetAsString(const std::string& v) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataSize()), 0);
  // Input longer than the field is cut. Two bytes written to a field of size 4 read back as four
  // bytes from ftBytes, zero-padded, and as two from ftVarBytes. For ftVarBytes, DataSize must
  // cover the length prefix as well as size_.
  std::size_t n = std::min(v.size(), static_cast<std::size_t>(size_));
  if (dataType_ == ftVarBytes) {
    auto len = static_cast<std::uint16_t>(n);
    std::memcpy(buf.data(), &len, 2);
    std::memcpy(buf.data() + 2, v.data(), n);
  } else if (n > 0) {
    // A field of size 0 has no buffer: nothing to copy.
    std::memcpy(buf.data(), v.data(), n);
  }
  SetData(buf.data());
}

Variant TBinaryField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromBytes(AsString());
}

// ---- blobs ------------------------------------------------------------------------------------------

std::string TBlobField::AsBytes() const {
  // Reading without a dataset, or when no stream is given, yields empty bytes, while SetAsBytes
  // without a dataset throws so that a write is not lost unnoticed.
  if (!dataSet_) return {};
  auto s = dataSet_->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  if (!s) return {};
  s->SetPosition(0);
  return s->ReadBytes(s->Size());
}

void TBlobField::SetAsBytes(std::string_view bytes) {
  if (!dataSet_) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  auto s = dataSet_->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  if (!s) return;
  s->WriteBytes(bytes);
}

std::string TBlobField::AsString() const {
  std::string b = AsBytes();
  // Memo types hold GBK text and are converted; other blobs are returned byte for byte, because
  // decoding would alter binary data.
  return IsMemo() ? gbk::Decode(b) : b;
}

void TBlobField::SetAsString(const std::string& v) { SetAsBytes(IsMemo() ? gbk::Encode(v) : v); }

Variant TBlobField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  if (IsMemo()) return Variant(AsString());
  return Variant::FromBytes(AsBytes());
}

bool TBlobField::IsNull() const { return !GetData(nullptr); }

void TBlobField::LoadFromStream(TStream& stream) {
  // The whole stream is taken, wherever its position stood before the call.
  stream.SetPosition(0);
  SetAsBytes(stream.ReadBytes(stream.Size()));
}

void TBlobField::SaveToStream(TStream& stream) const { stream.WriteBytes(AsBytes()); }

void TBlobField::LoadFromFile(const std::string& fileName, TFileEnv& env) {
  TFileStream f(fileName, fm::OpenRead, env);
  LoadFromStream(f);
}

void TBlobField::SaveToFile(const std::string& fileName, TFileEnv& env) const {
  // The blob is collected in memory first, so an error while reading it leaves the existing file
  // untouched.
  TMemoryStream bytes;
  SaveToStream(bytes);
  env.RemoveStaleTempsOf(fileName);
  env.ReplaceFile(fileName, bytes.Bytes());
}

void TBlobField::GetText(std::string& text, bool displayText) const {
  // Shown text is a placeholder, not the content: a ftGraphic field shows its type name in
  // brackets. For memos the letter case tells null, "(memo)", from filled, "(MEMO)". Only edit
  // text loads the content.
  if (displayText && !IsMemo()) {
    text = "(" + std::string(FieldTypeName(dataType_)) + ")";
    return;
  }
  if (displayText) {
    text = IsNull() ? "(memo)" : "(MEMO)";
    return;
  }
  text = AsString();
}

// ---- field classes ----------------------------------------------------------------------------------

namespace {
using TFieldFactory = std::function<std::unique_ptr<TField>(TFieldType type, int size)>;

const std::map<TFieldType, TFieldFactory>& Factories() {
  // The table is built on first use, and the language guarantees that this happens once even with
  // several threads. It is constant afterwards, so lookups need no lock.
  static const std::map<TFieldType, TFieldFactory> f = [] {
    std::map<TFieldType, TFieldFactory> m;
    m[ftString] = [](TFieldType, int size) { return std::make_unique<TStringField>(size); };
    m[ftFixedChar] = [](TFieldType t, int size) { return std::make_unique<TStringField>(size, t); };
    m[ftWideString] = [](TFieldType t, int size) { return std::make_unique<TStringField>(size, t); };
    // A size of 0 becomes 38, the length of a GUID written as text with its braces.
    m[ftGuid] = [](TFieldType t, int size) { return std::make_unique<TStringField>(size ? size : 38, t); };
    m[ftSmallint] = [](TFieldType, int) { return std::make_unique<TSmallintField>(); };
    m[ftInteger] = [](TFieldType, int) { return std::make_unique<TIntegerField>(); };
    m[ftWord] = [](TFieldType, int) { return std::make_unique<TWordField>(); };
    m[ftAutoInc] = [](TFieldType, int) { return std::make_unique<TAutoIncField>(); };
    m[ftLargeint] = [](TFieldType, int) { return std::make_unique<TLargeintField>(); };
    m[ftBoolean] = [](TFieldType, int) { return std::make_unique<TBooleanField>(); };
    m[ftFloat] = [](TFieldType, int) { return std::make_unique<TFloatField>(); };
    m[ftCurrency] = [](TFieldType, int) { return std::make_unique<TCurrencyField>(); };
    // ftBCD gets the class that can act as a yes/no flag, but it does so only after CreateField
    // has set a precision of 1. ftFMTBcd gets the plain class.
    m[ftBCD] = [](TFieldType, int size) { return std::make_unique<TBoolBCDField>(size); };
    m[ftFMTBcd] = [](TFieldType t, int size) { return std::make_unique<TBCDField>(size, t); };
    m[ftDate] = [](TFieldType, int) { return std::make_unique<TDateField>(); };
    m[ftTime] = [](TFieldType, int) { return std::make_unique<TTimeField>(); };
    m[ftDateTime] = [](TFieldType, int) { return std::make_unique<TDateTimeField>(); };
    m[ftTimeStamp] = [](TFieldType t, int) { return std::make_unique<TDateTimeField>(t); };
    m[ftBytes] = [](TFieldType t, int size) { return std::make_unique<TBinaryField>(t, size); };
    m[ftVarBytes] = [](TFieldType t, int size) { return std::make_unique<TBinaryField>(t, size); };
    m[ftMemo] = [](TFieldType, int) { return std::make_unique<TMemoField>(); };
    m[ftGraphic] = [](TFieldType, int) { return std::make_unique<TGraphicField>(); };
    // These types share one class, so the type is passed on for the field to remember which one it
    // is.
    for (TFieldType t : {ftBlob, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob}) {
      m[t] = [](TFieldType tt, int size) { return std::make_unique<TBlobField>(tt, size); };
    }
    return m;
  }();
  return f;
}
}  // namespace

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size) {
  auto it = Factories().find(type);
  // The error carries the numeric type code. IsSupportedFieldType looks in the same table, so
  // callers can ask beforehand and avoid the exception.
  if (it == Factories().end()) {
    DatabaseErrorFmt("Field type %s is not supported", {std::to_string(static_cast<int>(type))});
  }
  return it->second(type, size);
}

bool IsSupportedFieldType(TFieldType type) { return Factories().count(type) != 0; }

const char* FieldTypeName(TFieldType type) {
  // The table is indexed by the value of the type, so its order must match the TFieldType
  // enumeration. Values past the end give "Unknown".
  static const std::array<const char*, 38> names = {
      "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
      "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
      "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
      "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
      "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
  return type < names.size() ? names[type] : "Unknown";
}

// ---- definitions ---------------------------------------------------------------------------------------

std::unique_ptr<TField> TFieldDef::CreateField() const {
  auto f = CreateFieldOfType(DataType, Size);
  f->SetFieldName(Name);
  f->SetFieldNo(FieldNo);
  f->SetRequired(Required());
  if (Attributes & faReadonly) f->SetReadOnly(true);
  // A BCD field takes the precision even when it is 0, which switches its digit check off. A float
  // field takes only a positive one and otherwise keeps the default of its class.
  if (auto* b = dynamic_cast<TBCDField*>(f.get())) b->SetPrecision(Precision);
  if (auto* fl = dynamic_cast<TFloatField*>(f.get()); fl && Precision > 0) fl->SetPrecision(Precision);
  return f;
}

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  TFieldDef d;
  d.Name = std::move(name);
  d.DataType = type;
  d.Size = size;
  // Field numbers start at 1 and follow the order of the calls, so the count is read before the
  // new item is appended. Names are not checked for duplicates.
  d.FieldNo = Count() + 1;
  d.SetRequired(required);
  items_.push_back(std::move(d));
  return items_.back();
}

namespace {
// Position of the definition with that name (without regard to case), or -1.
template <class Defs>
int IndexOfName(const Defs& items, std::string_view name) {
  // The search is linear and the first match wins, so a later definition with the same name cannot
  // be found by name.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (SameText(items[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

int TFieldDefs::IndexOf(std::string_view name) const { return IndexOfName(items_, name); }

const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  // The pointer refers to the item inside the list, so the caller does not own it and must not
  // keep it once the list changes.
  return i < 0 ? nullptr : &items_[i];
}

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  TIndexDef d;
  d.Name = std::move(name);
  d.Fields = std::move(fields);
  d.Options = options;
  items_.push_back(std::move(d));
  return items_.back();
}

int TIndexDefs::IndexOf(std::string_view name) const { return IndexOfName(items_, name); }

const TIndexDef* TIndexDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &items_[i];
}

const TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  // Finds an index whose leading fields are the wanted ones in the same order. "A;B" matches an
  // index on "A;B;C" but not one on "B;A". The case option must be equal, not merely compatible,
  // and the first fitting definition is returned. An empty list fits the first index with that
  // option.
  auto want = SplitFieldNames(fields);
  for (const auto& d : items_) {
    if (caseInsensitive != ((d.Options & ixCaseInsensitive) != 0)) continue;
    auto have = SplitFieldNames(d.Fields);
    // Besides skipping indexes that are too short, this keeps have[i] within bounds in the loop
    // below.
    if (have.size() < want.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < want.size() && ok; ++i) ok = SameText(have[i], want[i]);
    if (ok) return &d;
  }
  return nullptr;
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Since start moves one past each separator, it ends at the length plus one. Blank pieces are
  // dropped and names trimmed, so " A ;;B" gives "A" and "B", and empty input gives an empty list.
  while (start <= names.size()) {
    std::size_t p = names.find(';', start);
    if (p == std::string_view::npos) p = names.size();
    std::string n = Trim(names.substr(start, p - start));
    if (!n.empty()) out.push_back(std::move(n));
    start = p + 1;
  }
  return out;
}
