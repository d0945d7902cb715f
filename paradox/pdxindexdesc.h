#pragma once
// The index descriptor that table creation takes and the cursor layer hands out.

#include <cstdint>
#include <vector>

struct TIndexDesc {
  char Name[32] = {};         // empty for the primary index
  char FileName[261] = {};    // full path of the index file, filled in by creation
  std::uint16_t IndexNo = 0;
  std::uint8_t Primary = 0, Unique = 0, Descending = 0, CaseInsensitive = 0;
  std::uint16_t KeyFieldCount = 0;
  std::uint16_t KeyFields[16] = {};     // 1-based table field numbers in key order
  std::uint8_t DescFields[16] = {};     // per key field: descending
  std::uint16_t KeyLength = 0;
};
using TPDXIndexList = std::vector<TIndexDesc>;
using TIndexDescList = TPDXIndexList;
