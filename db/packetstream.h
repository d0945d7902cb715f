#pragma once
// Packets written row by row: the rows are asked for one at a time and the bytes go to a
// sink in pieces, so that neither the rows' values nor the whole packet need be held.
// The same checks as TPacket::Validate apply, row by row. Binary packets are also read
// row by row, for a table that takes the values as they come.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "db/packet.h"

// The state and original of each row, known before the rows are written.
struct TPacketRowHead {
  std::uint8_t state = rsUnmodified;
  std::int32_t original = -1;
  std::uint64_t tag = 0;  // the record's identity (TPacketRow::tag)
};

// Fills `values` (one per field) with the values of row `index`; may be asked for a row
// more than once.
using TPacketRowValues = std::function<void(std::size_t index, std::vector<Variant>& values)>;
using TPacketSink = std::function<void(std::string_view bytes)>;

// head: fields, parameters and change order (its rows are not used); rows: one head per row.
void WritePacketStream(const TPacket& head, const std::vector<TPacketRowHead>& rows, const TPacketRowValues& values,
                       TPacketFormat format, const TPacketSink& sink);

// The parts of TPacket::Validate: the fields and parameters; the change order against the
// row heads; one row's values (index counts from 0).
void ValidatePacketHead(const TPacket& head);
void ValidatePacketChangeOrder(const TPacket& head, const std::vector<TPacketRowHead>& rows);
void ValidatePacketRow(const TPacket& head, std::size_t index, const TPacketRowHead& row,
                       const std::vector<Variant>& values);

// The XML and binary writers behind WritePacketStream.
void WritePacketStreamBinary(const TPacket& head, const std::vector<TPacketRowHead>& rows,
                             const TPacketRowValues& values, const TPacketSink& sink);
void WritePacketStreamXml(const TPacket& head, const std::vector<TPacketRowHead>& rows,
                          const TPacketRowValues& values, const TPacketSink& sink);

// Takes a binary packet's rows as they are read: Begin with the head once it is checked,
// then for each row Row, followed by one call per value that is not null: Text for a
// text field (its GBK bytes as stored), Value for any other.
class TPacketValueSink {
 public:
  virtual ~TPacketValueSink() = default;
  virtual void Begin(const TPacket& head) = 0;
  // The number of rows that follow (checked against the bytes left), before the first.
  virtual void Rows(std::size_t count) { (void)count; }
  virtual void Row(std::size_t index, const TPacketRowHead& row) = 0;
  virtual void Text(int field, std::string_view gbk) = 0;
  virtual void Value(int field, const Variant& value) = 0;
};

// True when the bytes start as a binary packet does.
bool LooksLikeBinaryPacket(std::string_view bytes);
// Reads a binary packet as ReadPacketBinary does, with the same checks (the head before the
// first row, each row as it is read), handing the values to the sink instead of keeping
// them: the packet returned has its rows' states and originals, without values. Raises
// EPacketError; the sink may have taken rows by then.
TPacket ReadPacketStreamBinary(std::string_view bytes, TPacketValueSink& sink);
