/*
 * Explains a key clash from a table file's bytes alone, without opening it as a table. The packet
 * is decoded along with its stored index definitions, its rows are reduced to one live version per
 * record, and each unique index is then checked against those rows until one repeats.
 */
#include "data/tablefilewords.h"

#include <cctype>
#include <map>
#include <vector>

#include "db/packet.h"

namespace {

// A record's value of a field: that of its last version, or of the version before where a
// later one leaves the field unassigned; none when no version has one.
Variant RecordValue(const TPacket& p, int lastRow, std::size_t field) {
  for (int row = lastRow; row >= 0;) {
    const TPacketRow& r = p.rows[static_cast<std::size_t>(row)];
    if (field < r.values.size() && !r.values[field].IsEmpty()) return r.values[field];
    // Going only to a lower row number guarantees the walk ends, even if the links form a loop.
    row = r.original >= 0 && r.original < row ? r.original : -1;
  }
  return Variant();
}

}  // namespace

std::string RepeatedKeyWords(const std::string& bytes,
                             const std::function<std::string(const std::string&)>& fieldTitle) {
  TPacket p;
  std::vector<TPacketIndex> indexes;
  try {
    p = ReadPacket(bytes);
    for (const TPacketParam& param : p.params)
      if (param.name == kPacketIndexParam && !param.value.IsEmptyOrNull())
        indexes = DecodePacketIndexes(param.value.AsString(), static_cast<int>(p.fields.size()));
  } catch (const EPacketError&) {
    return "";
  }
  std::vector<int> live;  // the last row of each record still there
  for (const TPacketRecord& rec : PacketRecords(p))
    if (!(p.rows[static_cast<std::size_t>(rec.Last)].state & rsDeleted)) live.push_back(rec.Last);
  for (const TPacketIndex& ix : indexes) {
    if (!ix.unique) continue;
    std::map<std::vector<std::string>, int> seen;
    for (int row : live) {
      std::vector<std::string> key;
      for (std::size_t k = 0; k < ix.fields.size(); ++k) {
        const Variant v = RecordValue(p, row, static_cast<std::size_t>(ix.fields[k]));
        // The "=" keeps an empty string ("=") distinct from a null (""), while two nulls in a
        // field do match each other.
        std::string text = v.IsEmptyOrNull() ? std::string() : "=" + v.AsString();
        if (k < ix.caseInsensitive.size() && ix.caseInsensitive[k])
          for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        key.push_back(std::move(text));
      }
      // Keys were upper-cased only for comparison; the message rereads the later record, so "AB"
      // followed by "ab" under a case-insensitive index is reported as "ab".
      if (!seen.emplace(key, row).second) {
        std::string words;
        for (std::size_t k = 0; k < ix.fields.size(); ++k) {
          const std::size_t field = static_cast<std::size_t>(ix.fields[k]);
          const Variant v = RecordValue(p, row, field);
          words += (k ? "、" : "") + fieldTitle(p.fields[field].name) +
                   (v.IsEmptyOrNull() ? std::string("为空") : "为“" + v.AsString() + "”");
        }
        return words + "的记录不止一条";
      }
    }
  }
  return "";
}
