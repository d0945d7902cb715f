#pragma once
// Packets written row by row: the rows are asked for one at a time and the bytes go to a
// sink in pieces, so that neither the rows' values nor the whole packet need be held.
// The same checks as TPacket::Validate apply, row by row.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "db/packet.h"

// The state and original of each row, known before the rows are written.
struct TPacketRowHead {
  std::uint8_t state = rsUnmodified;
  std::int32_t original = -1;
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
