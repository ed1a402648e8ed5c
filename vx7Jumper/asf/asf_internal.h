// Shared between the demuxer's source files; not part of the exported interface.
#pragma once

#include <cstdint>

#include "asfdemuxer.h"
#include "client_block.h"

namespace asf {

using Guid = uint8_t[16];

// A handler gets the content's file offset and size (negative when the object's
// size field is below 24).
using ObjectHandler = int (*)(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);

struct ObjectDispatchRow {
    uint8_t guid[16];
    ObjectHandler handler; // null in the terminating row of 16 zero bytes
};

// The only way objects are visited (header walk, nested runs, index scan).
int WalkObjects(ASFDemuxerRecord *demuxer, uint64_t offset, int64_t length, const ObjectDispatchRow *table);

// Simple Index Object and Index Object, for ASFDemuxerRescanForIndices.
extern const ObjectDispatchRow kIndexScanTable[];

inline media::ClientHeap HeapOf(const ASFDemuxerRecord *demuxer) {
    return media::ClientHeap{demuxer->allocProc, demuxer->freeProc, demuxer->allocRefcon};
}

// Drops the payload table of the packet in hand.
inline void ReleasePayloads(ASFDemuxerRecord *demuxer) {
    HeapOf(demuxer).release(demuxer->payloads);
    demuxer->payloads = nullptr;
    demuxer->payloadCount = 0;
}

} // namespace asf

// ---- header layer (objects, records, lookups) ----
namespace asf {
} // namespace asf

// ---- packet layer (packets, payloads, frames, index, seeking) ----
namespace media {
class ByteCursor;
}
namespace asf {

// A length-type field of a packet: type 0 absent (value 0), 1 one byte, 2 two bytes,
// 3 four bytes, little-endian. Moves the cursor by the field's size; 0 once the cursor failed.
uint32_t ReadVarField(media::ByteCursor &cursor, unsigned lengthType);

// Loads data packet `packetNumber` into packetBuffer and splits it into `payloads`.
// On failure: no payloads, currentPacket unchanged, packetBuffer kept.
int LoadPacket(ASFDemuxerRecord *demuxer, uint32_t packetNumber);

// First stream of the list with that number (low 7 bits of a payload's stream byte), or null.
ASFDemuxerStreamRecord *FindStream(const ASFDemuxerRecord *demuxer, unsigned streamNumber);

} // namespace asf
