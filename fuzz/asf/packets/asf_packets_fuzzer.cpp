// Mutated ASF files through the packet layer: every frame to the end (a stream disposed
// midway), packets from a client procedure, a few seeks and a rescan. Every block must
// be back with the allocator once the client has freed its frames and disposed the demuxer.
#include <cstdlib>
#include <cstring>

#include "asfdemuxer.h"
#include "test_callbacks.h"

namespace {

using testsupport::CountingAllocator;

// The probe's heap refuses what it cannot give; so does this one, above a bound that keeps
// the fuzzer inside its memory limit.
int CappedAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    if (size > (32u << 20)) return -1;
    return testsupport::CountingAlloc(refcon, zeroFill, size, block);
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

// Up to `calls` frames, going on after bad data as a tolerant client would.
void Drain(ASFDemuxerRecord *d, int calls, int disposeAt = -1) {
    for (int i = 0; i < calls; ++i) {
        if (i == disposeAt && d->streams && d->streams->next) ASFDemuxerStreamDispose(d->streams->next);
        uint8_t *frame = nullptr;
        uint32_t size = 0;
        ASFDemuxerStreamRecord *stream = nullptr;
        uint64_t time = 0;
        uint8_t key = 0;
        int err = ASFDemuxerNextFrame(d, &frame, &size, &stream, &time, &key);
        if (err == 0) {
            // Touch every byte and the 4 spare ones, so that a short block shows.
            volatile uint8_t sink = 0;
            for (uint32_t k = 0; k < size + 4; ++k) frame[k] = static_cast<uint8_t>(sink + k);
            if (stream->demuxer != d) std::abort();
            d->freeProc(d->allocRefcon, frame);
        } else if (err != errBadData) {
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CountingAllocator alloc;
    testsupport::MemoryReader reader;
    reader.bytes = std::span<const uint8_t>(data, size);
    ASFDemuxerRecord *d = nullptr;
    if (ASFDemuxerNew(&d, size, testsupport::MemoryRead, &reader, CappedAlloc, testsupport::CountingFree, &alloc) != 0) {
        if (alloc.live != 0) std::abort();
        return 0;
    }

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

    PacketFeed feed{data, size, static_cast<size_t>(d->firstPacketOffset < size ? d->firstPacketOffset : size),
                    d->maxDataPacketSize};
    gFeed = &feed;
    ASFDemuxerSetGetNextPacketProc(d, FeedPacket);
    Drain(d, 200);
    ASFDemuxerSetGetNextPacketProc(d, nullptr);
    gFeed = nullptr;

    ASFDemuxerDispose(d);
    if (alloc.live != 0) std::abort();
    return 0;
}
