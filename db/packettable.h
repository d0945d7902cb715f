#pragma once
// The engine table (db/dsengine.h) of a data packet (db/packet.h): read from the packet's
// bytes, and written as a packet. The client dataset loads and saves its data through
// these.

#include <functional>
#include <memory>
#include <string>

#include "base/fileenv.h"
#include "db/dsengine.h"
#include "db/packetstream.h"

// Raises an engine failure as the caller's own error; it does not return.
using TEngineErrorRaiser = std::function<void(const dsengine::EDSError&)>;

// Builds the engine table a packet's bytes (binary or XML) describe: the fields and
// properties of its head, every stored row, each record as the chain of its versions, the
// change log, and the indexes the packet names. Raises EPacketError for a damaged packet;
// the engine's failures in making the table and its indexes go through `raise`.
std::shared_ptr<dsengine::Table> ReadTablePacket(const std::string& bytes, const TEngineErrorRaiser& raise);

// Writes the table as a packet, row by row, to the sink: the rows' values are read from the
// table as each row is written, so nothing beyond the bytes in flight is held.
void WriteTablePacket(const dsengine::Table& t, bool xml, const TPacketSink& sink);

// Saves the table straight to the file through the file layer, a piece at a time; the old
// file stays until the new one is whole.
void SaveTablePacket(const dsengine::Table& t, const std::string& fileName, bool xml, TFileEnv& env);
