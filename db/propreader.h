#pragma once
// Field properties stored with a field of a data packet (the "FIELDPROPS" parameter): a
// list of component properties in the runtime's binary property form, applied to the
// field when the dataset opens.
//
// The list: per property a name (1 length byte, then the bytes) and a value, a value
// being a type byte and its data:
//   0 null  1 list (values up to a null)  2/3/4/19 integer of 1/2/4/8 bytes
//   5 extended (10 bytes)  6 string (1 length byte)  7 identifier (1 length byte)
//   8 False  9 True  10 binary (4 length bytes)  11 set (names up to an empty one)
//   12 long string (4 length bytes)  13 nil  14 collection  15 single (4 bytes)
//   16 currency (8 bytes, 1/10000)  17 date (8-byte double)  18 wide string (4 length
//   bytes, UTF-16 units)  20 UTF-8 string (4 length bytes)
// An empty name (or the end of the bytes) ends the list. Strings other than the wide and
// UTF-8 ones are GBK. Integers are little-endian.

#include <string>
#include <string_view>

class TField;

class TPropReader {
 public:
  explicit TPropReader(std::string_view bytes) : bytes_(bytes) {}
  // Applies the properties a field has (DisplayLabel, DisplayWidth, Visible, ReadOnly,
  // Required, Alignment, DisplayFormat, EditFormat, EditMask, Origin, ProviderFlags,
  // Tag, DefaultExpression, CustomConstraint, ImportedConstraint, ConstraintErrorMessage)
  // and passes over the others. Damaged bytes raise EReadError before any property of
  // the list is applied.
  void ApplyTo(TField& field);

 private:
  std::string_view bytes_;
};
