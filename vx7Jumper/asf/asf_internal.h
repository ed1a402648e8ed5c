// Shared between the demuxer's source files; not part of the exported interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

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

// The only way objects are visited (header walk, nested runs, index scan): each object of
// the run goes to the table's handler, until a handler sets stopWalk.
int WalkObjects(ASFDemuxerRecord *demuxer, uint64_t offset, int64_t length, const ObjectDispatchRow *table);

// The walk itself, for readers that look at objects the tables skip or whose places they
// do not keep: each object's GUID, content offset and content size (negative when its
// size field is below 24) go to `visit`, in file order, with the walk's bounds and rules;
// the demuxer is only read through. A visitor's non-zero result ends the run with that
// result; setting `stop` ends it with 0.
using ObjectVisitor = int (*)(void *context, const uint8_t *guid, uint64_t contentOffset, int64_t contentSize,
                              bool &stop);
int VisitObjects(const ASFDemuxerRecord *demuxer, uint64_t offset, int64_t length, ObjectVisitor visit,
                 void *context);

// Simple Index Object and Index Object, for ASFDemuxerRescanForIndices.
extern const ObjectDispatchRow kIndexScanTable[];

// File Properties Flags bit 0: a live encoder wrote the file, so its File Size, Data Packets
// Count and durations are not valid (they are 0) and the data run as far as the packets do.
inline bool IsBroadcast(const ASFDemuxerRecord *demuxer) { return (demuxer->fileFlags & 1) != 0; }

// What the demuxer keeps for itself behind the records a client reads: the blocks of the
// record and of each stream record are allocated at these sizes (the client never
// allocates either), so the public layouts stay as they are.
struct DemuxerState {
    ASFDemuxerRecord record;
    // Packets read from the file in one read, so that the input is copied in large pieces
    // rather than packet by packet; packetBuffer points at the packet in hand inside it.
    uint8_t *window;
    uint32_t windowSlots;   // packets the window holds
    uint32_t windowFirst;   // number of the packet in its first slot
    uint32_t windowPackets; // slots that hold packets read from the file; 0: none
};
struct StreamState {
    ASFDemuxerStreamRecord record;
    // Bytes of the block under frameData that are the frame's (the 4 spare bytes left out):
    // frameSize, or less while a frame that the input cannot yet back grows with its data.
    uint32_t frameCapacity;
};
static_assert(std::is_standard_layout_v<DemuxerState> && offsetof(DemuxerState, record) == 0);
static_assert(std::is_standard_layout_v<StreamState> && offsetof(StreamState, record) == 0);

inline DemuxerState &StateOf(ASFDemuxerRecord *demuxer) { return *reinterpret_cast<DemuxerState *>(demuxer); }
inline StreamState &StateOf(ASFDemuxerStreamRecord *stream) { return *reinterpret_cast<StreamState *>(stream); }

inline media::ClientHeap HeapOf(const ASFDemuxerRecord *demuxer) {
    return media::ClientHeap{demuxer->allocProc, demuxer->freeProc, demuxer->allocRefcon};
}

// First stream of the list with that number, or null. Inline: the packet loader looks
// a stream up for every packet.
inline ASFDemuxerStreamRecord *FindStream(const ASFDemuxerRecord *demuxer, unsigned streamNumber) {
    for (ASFDemuxerStreamRecord *s = demuxer->streams; s; s = s->next)
        if (s->streamNumber == streamNumber) return s;
    return nullptr;
}

// Releases the packet window, which packetBuffer points into; empty afterwards.
inline void ReleasePacketWindow(ASFDemuxerRecord *demuxer) {
    DemuxerState &state = StateOf(demuxer);
    // Without a window, packetBuffer is a block of its own (a record filled in by hand).
    HeapOf(demuxer).release(state.window ? state.window : demuxer->packetBuffer);
    state.window = nullptr;
    state.windowSlots = 0;
    state.windowPackets = 0;
    demuxer->packetBuffer = nullptr;
}

// Confirms, before a block is sized by a length from the file, that the `size` bytes at
// `offset` exist: inside the size given to ASFDemuxerNew, or else by a read of their last
// byte (the input may be larger than the size given). The result is that read's error, as
// reading them all would have been, or -13 for a range beyond 64 bits.
inline int ConfirmBytesExist(ASFDemuxerRecord *demuxer, uint64_t offset, uint64_t size) {
    if (size == 0) return 0;
    if (offset > UINT64_MAX - size) return errBadData;
    const uint64_t end = offset + size;
    if (end <= demuxer->inputSize) return 0;
    uint8_t last = 0;
    return demuxer->readProc(demuxer->readRefcon, &last, end - 1, 1);
}

// Drops the payload table of the packet in hand, and the position in it.
inline void ReleasePayloads(ASFDemuxerRecord *demuxer) {
    HeapOf(demuxer).release(demuxer->payloads);
    demuxer->payloads = nullptr;
    demuxer->payloadCount = 0;
    demuxer->payloadPosition = 0;
}

} // namespace asf

// ---- header layer (objects, records, lookups) ----
#include "byte_cursor.h"

namespace asf {

// The walk's tables (the index-scan table is declared above).
extern const ObjectDispatchRow kTopLevelTable[];
extern const ObjectDispatchRow kHeaderTable[];
extern const ObjectDispatchRow kHeaderExtensionTable[];
extern const ObjectDispatchRow kEmbeddedStreamTable[];

// Object handlers (asf_header_handlers.cpp). Each takes its content's file offset and size.
int HeaderObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int DataObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int SimpleIndexHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int IndexObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int FilePropertiesHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int StreamPropertiesHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int HeaderExtensionHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int ContentDescriptionHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int ExtendedContentDescriptionHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int MetadataObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int MetadataLibraryHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int ExclusionHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);
int ExtendedStreamPropertiesHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize);

// Rewrites a BOOL, DWORD or WORD value in place from little-endian to host order.
void NormalizeValue(const ASFDemuxerDescriptorRecord &descriptor);

// A zero-filled copy of the next `length` bytes, 2 bytes longer so that it is always
// terminated; null for a length of 2 or less, bytes the cursor does not hold, or a failed
// allocation. The cursor moves on by `length` in every case.
uint16_t *CopyString(const media::ClientHeap &heap, media::ByteCursor &cursor, uint16_t length);

// One of the record's three descriptor tables with its count and raw object content.
struct DescriptorTrio {
    ASFDemuxerDescriptorRecord *ASFDemuxerRecord::*table;
    uint16_t ASFDemuxerRecord::*count;
    uint8_t *ASFDemuxerRecord::*data;
};
inline constexpr DescriptorTrio kContentDescriptors{&ASFDemuxerRecord::contentDescriptors,
                                                    &ASFDemuxerRecord::contentDescriptorCount,
                                                    &ASFDemuxerRecord::contentDescriptorData};
inline constexpr DescriptorTrio kMetadataDescriptors{&ASFDemuxerRecord::metadataDescriptors,
                                                     &ASFDemuxerRecord::metadataDescriptorCount,
                                                     &ASFDemuxerRecord::metadataDescriptorData};
inline constexpr DescriptorTrio kLibraryDescriptors{&ASFDemuxerRecord::libraryDescriptors,
                                                    &ASFDemuxerRecord::libraryDescriptorCount,
                                                    &ASFDemuxerRecord::libraryDescriptorData};

inline void ReleaseDescriptors(ASFDemuxerRecord *demuxer, const DescriptorTrio &trio) {
    const media::ClientHeap heap = HeapOf(demuxer);
    heap.release(demuxer->*trio.table);
    heap.release(demuxer->*trio.data);
    demuxer->*trio.table = nullptr;
    demuxer->*trio.data = nullptr;
    demuxer->*trio.count = 0;
}

} // namespace asf

// ---- packet layer (packets, payloads, frames, index, seeking) ----
namespace asf {

// A length-type field of a packet: type 0 absent (value 0), 1 one byte, 2 two bytes,
// 3 four bytes, little-endian. Moves the cursor by the field's size; 0 once the cursor failed.
inline uint32_t ReadVarField(media::ByteCursor &cursor, unsigned lengthType) {
    switch (lengthType & 3) {
    case 1: return cursor.u8();
    case 2: return cursor.u16le();
    case 3: return cursor.u32le();
    default: return 0;
    }
}

// Loads data packet `packetNumber` into packetBuffer and splits it into `payloads`.
// On failure: no payloads, currentPacket unchanged, packetBuffer kept.
int LoadPacket(ASFDemuxerRecord *demuxer, uint32_t packetNumber);

} // namespace asf
