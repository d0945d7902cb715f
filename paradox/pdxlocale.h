#pragma once
// Language drivers: the character set and collation of a table. The program carries the
// tables of 117 drivers as one built-in resource, read into an immutable table of drivers
// when one is first asked for; every user shares those drivers for the program's life.

#include <cstdint>
#include <string>
#include <string_view>

#include "paradox/pdxerrors.h"

constexpr std::size_t kPdxDriverRecordSize = 1352;
constexpr std::size_t kPdxDriverResourceSize = 162280;

class TPDXLdObj {
 public:
  std::string Name;          // as asked for
  std::string DriverName;    // as stored in the resource
  std::string Description;
  std::uint16_t CodePage = 0;
  std::uint16_t Reserved1 = 0, Reserved2 = 0;
  std::uint8_t Tables[5][256] = {};  // native->ANSI, ANSI->native, upper, lower, sort weight
  std::uint16_t CheckWords[4] = {};

  // Loads the named driver from a resource image: 0, 131 (no such driver) or 132 (corrupt).
  PDXResult LoadFrom(std::string_view resource, const std::string& name);
};

// The built-in resource image.
std::string_view PdxLanguageDriverResource();

// 0 when a driver of that name (any case) exists, 131 when none does, 132 when the
// resource cannot be read.
PDXResult LanguageDriverExists(const std::string& name);
// The driver's code page; raises PDXError "Language Driver not found: <name>" when it
// cannot be loaded.
std::uint16_t LanguageCodePage(const std::string& name);
// The shared driver of that name (without regard to case), or the code 131/132 and no driver.
PDXResult GetLanguageDriver(const std::string& name, const TPDXLdObj*& driver);

// Table conversions of length bytes; source and dest may be the same buffer.
void NativeToAnsi(const TPDXLdObj& driver, const void* source, void* dest, std::size_t length);
void AnsiToNative(const TPDXLdObj& driver, const void* source, void* dest, std::size_t length);
void UpperCaseBytes(const TPDXLdObj& driver, const void* source, void* dest, std::size_t length);
void SortWeightBytes(const TPDXLdObj& driver, const void* source, void* dest, std::size_t length);
// Weighted comparisons: positive when b sorts after a.
int CompareWeighted(const TPDXLdObj& driver, const void* a, const void* b, std::size_t length);
int CompareWeightedNoCase(const TPDXLdObj& driver, const void* a, const void* b, std::size_t length);
