// Mutated ASF files through the packet layer: every frame to the end (a stream disposed
// midway), packets from a client procedure, a few seeks and a rescan. Every block must
// be back with the allocator once the client has freed its frames and disposed the demuxer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arena_heap.h"
#include "asf_guids.h"
#include "asf_internal.h"
#include "asfdemuxer.h"
#include "test_callbacks.h"

namespace {

using testsupport::ArenaHeap;

// While packets come from the input (of gInputSize bytes), a block larger than the input
// plus 64 KiB is a finding: the packet layer backs what it allocates by bytes that exist.
// Packets from the client come without an input size; for them the heap refuses what it
// cannot give, as the probe's does, above a bound that keeps the fuzzer inside its memory
// limit. A heap that reuses its memory: a parse takes a block per frame and per packet.
bool gPacketsFromTheInput = false;
size_t gInputSize = 0;

int CappedAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    if (gPacketsFromTheInput && size > gInputSize + (64u << 10)) {
        std::fprintf(stderr, "finding: a block of %u bytes from an input of %zu bytes\n", size, gInputSize);
        std::abort();
    }
    if (size > (32u << 20)) return -1;
    return testsupport::ArenaAlloc(refcon, zeroFill, size, block);
}

// The packet layer's peak over what the header left: within 8 N + 1 MiB for N bytes of input.
void CheckPeak(const ArenaHeap &alloc, uint64_t base) {
    const uint64_t grown = alloc.counting.peakBytes - base;
    if (grown > 8 * uint64_t{gInputSize} + (1u << 20)) {
        std::fprintf(stderr, "finding: a peak of %llu bytes over the header's from an input of %zu bytes\n",
                     static_cast<unsigned long long>(grown), gInputSize);
        std::abort();
    }
}

struct PacketFeed {
    const uint8_t *data;
    size_t size;
    size_t next;
    uint32_t packetSize;
};
PacketFeed *gFeed = nullptr;

int FeedPacket(void *, uint8_t *buffer) {
    PacketFeed &f = *gFeed;
    if (f.packetSize == 0 || f.size - f.next < f.packetSize) return -39;
    std::memcpy(buffer, f.data + f.next, f.packetSize);
    f.next += f.packetSize;
    return 0;
}

// Where the next call starts from: the packet cursor and, with packets from the client, the feed.
struct Cursor {
    int32_t packet;
    uint32_t payloads, position;
    size_t fed;
    bool operator==(const Cursor &) const = default;
};

Cursor Where(const ASFDemuxerRecord *d) {
    return {d->currentPacket, d->payloadCount, d->payloadPosition, gFeed ? gFeed->next : 0};
}

void DisposeSecondStream(ASFDemuxerRecord *d) {
    if (d->streams && d->streams->next) ASFDemuxerStreamDispose(d->streams->next);
}

// Up to `calls` frames, going on after bad data as a tolerant client would; the second stream
// is disposed before call `disposeAt`. The cursor moves only on a packet that loads, so a
// call that met bad data and left it where it was would be repeated exactly by every
// further call: the drain ends there, with the disposal that those calls would have made.
void Drain(ASFDemuxerRecord *d, int calls, int disposeAt = -1) {
    for (int i = 0; i < calls; ++i) {
        if (i == disposeAt) DisposeSecondStream(d);
        uint8_t *frame = nullptr;
        uint32_t size = 0;
        ASFDemuxerStreamRecord *stream = nullptr;
        uint64_t time = 0;
        uint8_t key = 0;
        const Cursor before = Where(d);
        int err = ASFDemuxerNextFrame(d, &frame, &size, &stream, &time, &key);
        if (err == 0) {
            // Write every byte and the 4 spare ones (the sanitizer checks memset's whole
            // range), so that a short block shows.
            std::memset(frame, static_cast<uint8_t>(i), size + 4);
            if (stream->demuxer != d) std::abort();
            d->freeProc(d->allocRefcon, frame);
        } else if (err != errBadData) {
            return;
        } else if (Where(d) == before) {
            if (i < disposeAt && disposeAt < calls) DisposeSecondStream(d);
            return;
        }
    }
}

constexpr size_t kRawConfigSize = 16;

// Inputs that are no ASF file are taken as bare packets behind 16 bytes that set up the
// record, so that packet parsing and seeking get fuzzed without a header around them.
ASFDemuxerRecord *HandBuilt(const uint8_t *data, size_t size, ArenaHeap &alloc,
                            testsupport::MemoryReader &reader) {
    if (size < kRawConfigSize) return nullptr;
    void *block = nullptr;
    if (CappedAlloc(&alloc, 1, sizeof(asf::DemuxerState), &block)) return nullptr;
    auto *d = static_cast<ASFDemuxerRecord *>(block);
    d->allocProc = CappedAlloc;
    d->freeProc = testsupport::ArenaFree;
    d->allocRefcon = &alloc;
    d->readProc = testsupport::MemoryRead;
    d->readRefcon = &reader;
    d->stopWalk = 1;
    d->currentPacket = -1;
    d->maxDataPacketSize = data[0] == 0xFF ? 0 : 16u + data[0] * 4u;
    d->seekable = data[1] & 1;
    d->preroll = (data[1] >> 1) * 100u;
    d->firstPacketOffset = kRawConfigSize;
    d->dataPacketsCount = d->maxDataPacketSize ? (size - kRawConfigSize) / d->maxDataPacketSize + 1 : 1;
    uint64_t duration = 0;
    std::memcpy(&duration, data + 4, 4);
    d->playDuration = duration * 1000;
    d->simpleIndexInterval = uint64_t(data[8]) * 100000;
    d->simpleIndexOffset = data[9] ? kRawConfigSize + data[9] * 4u : 0;
    d->indexObjectOffset = data[10] ? kRawConfigSize + data[10] * 4u : 0;
    // Bit 0 of byte 11: a live encoder's file, whose packets end with the input or with a
    // Data Object that ends byte 12 x 16 bytes behind the first packet.
    d->fileFlags = data[11] & 1;
    d->inputSize = size;
    d->dataObjectEnd = kRawConfigSize + data[12] * 16u;
    for (int i = 2; i <= 3; ++i) {
        if (CappedAlloc(&alloc, 1, sizeof(asf::StreamState), &block)) break;
        auto *s = static_cast<ASFDemuxerStreamRecord *>(block);
        s->streamNumber = data[i] & 0x7F;
        s->demuxer = d;
        s->next = d->streams;
        d->streams = s;
    }
    return d;
}

// What ASFDemuxerDispose releases of a record made by hand.
void ReleaseHandBuilt(ASFDemuxerRecord *d) {
    while (ASFDemuxerStreamRecord *s = d->streams) {
        d->streams = s->next;
        d->freeProc(d->allocRefcon, s->frameData);
        d->freeProc(d->allocRefcon, s);
    }
    d->freeProc(d->allocRefcon, d->payloads);
    d->freeProc(d->allocRefcon, asf::StateOf(d).window);
    d->freeProc(d->allocRefcon, d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    gPacketsFromTheInput = false;
    ArenaHeap alloc;
    testsupport::MemoryReader reader;
    reader.bytes = std::span<const uint8_t>(data, size);
    ASFDemuxerRecord *d = nullptr;
    const bool asfFile = size >= 16 && asf::GuidEquals(data, asf::kHeaderObject);
    if (!asfFile) {
        d = HandBuilt(data, size, alloc, reader);
        if (!d) {
            if (alloc.counting.live != 0) std::abort();
            return 0;
        }
    } else if (ASFDemuxerNew(&d, size, testsupport::MemoryRead, &reader, CappedAlloc, testsupport::ArenaFree, &alloc) !=
               0) {
        if (alloc.counting.live != 0) std::abort();
        return 0;
    }

    // The header's blocks are the header target's to check.
    gInputSize = size;
    gPacketsFromTheInput = true;
    alloc.counting.peakBytes = alloc.counting.bytesLive;
    const uint64_t base = alloc.counting.bytesLive;
    Drain(d, 2000, 20);

    if (d->packetBuffer && d->maxDataPacketSize >= 36) {
        uint32_t sendTime = 0, duration = 0;
        ASFDemuxerScanPacket(d, d->packetBuffer, &sendTime, &duration);
    }

    const int64_t tail = size >= 8 ? static_cast<int64_t>(data[size - 1]) << 20 | data[size - 2] << 8 : 0;
    const int64_t targets[] = {0, static_cast<int64_t>(d->playDuration / 2), tail, -1, INT64_MAX};
    for (int64_t t : targets) {
        uint64_t landing = 0;
        ASFDemuxerSeek(d, t, &landing);
        Drain(d, 30);
    }

    ASFDemuxerRescanForIndices(d);
    uint64_t landing = 0;
    ASFDemuxerSeek(d, static_cast<int64_t>(d->playDuration / 3), &landing);
    Drain(d, 30);

    CheckPeak(alloc, base);
    gPacketsFromTheInput = false;

    PacketFeed feed{data, size, static_cast<size_t>(d->firstPacketOffset < size ? d->firstPacketOffset : size),
                    d->maxDataPacketSize};
    gFeed = &feed;
    ASFDemuxerSetGetNextPacketProc(d, FeedPacket);
    Drain(d, 200);
    ASFDemuxerSetGetNextPacketProc(d, nullptr);
    gFeed = nullptr;

    if (asfFile) ASFDemuxerDispose(d);
    else ReleaseHandBuilt(d);
    if (alloc.counting.live != 0) std::abort();
    return 0;
}
