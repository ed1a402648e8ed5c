// Index, seeking and rescans. A seek reads only the few index fields it needs and one
// packet; an index that leads to a wrong packet is given up for good and the seek repeated.
#include "asf_internal.h"
#include "byte_cursor.h"

using media::ByteCursor;

namespace {

constexpr uint64_t kUnitsPerMillisecond = 10000; // 100-nanosecond units
constexpr uint16_t kNearestPastCleanpoint = 3;   // Index Type
constexpr size_t kIndexObjectFixedSize = 10;     // interval, specifier count, block count
constexpr size_t kSimpleIndexEntrySize = 6;      // Packet Number, Packet Count
constexpr int64_t kRescanLength = 0x7FFFFFFF;

template <size_t N>
int ReadAt(ASFDemuxerRecord *d, uint64_t offset, uint8_t (&buffer)[N]) {
    return d->readProc(d->readRefcon, buffer, offset, N);
}

// Looks the time up in the Index Object. Returns a read error, or 0 with `found` telling
// whether the object gave a packet; an object without a usable specifier is dropped.
int LookUpIndexObject(ASFDemuxerRecord *d, uint64_t time, bool &found, uint32_t &packet) {
    found = false;
    const uint64_t base = d->indexObjectOffset;
    uint8_t fixed[kIndexObjectFixedSize];
    if (int err = ReadAt(d, base, fixed)) return err;
    ByteCursor c(fixed, sizeof fixed);
    uint32_t interval = c.u32le();
    uint16_t specifierCount = c.u16le();
    uint32_t blockCount = c.u32le();
    if (interval == 0 || specifierCount == 0 || blockCount == 0) return 0; // unusable, kept

    uint32_t chosen = 0;
    bool haveSpecifier = false;
    for (uint32_t i = 0; i < specifierCount && !haveSpecifier; ++i) {
        uint8_t specifier[4];
        if (int err = ReadAt(d, base + kIndexObjectFixedSize + 4ull * i, specifier)) return err;
        ByteCursor s(specifier, sizeof specifier);
        uint16_t streamNumber = s.u16le();
        uint16_t indexType = s.u16le();
        if (indexType == kNearestPastCleanpoint && asf::FindStream(d, streamNumber & 0xFF)) {
            chosen = i;
            haveSpecifier = true;
        }
    }
    if (!haveSpecifier) {
        d->indexObjectOffset = 0;
        return 0;
    }
    // A packet size of 0 turns no byte position into a packet number.
    if (d->maxDataPacketSize == 0) return errBadData;

    uint64_t slot = time / kUnitsPerMillisecond / interval;
    uint64_t block = base + kIndexObjectFixedSize + 4ull * specifierCount;
    for (uint32_t b = 0; b < blockCount; ++b) {
        uint8_t countBytes[4];
        if (int err = ReadAt(d, block, countBytes)) return err;
        uint64_t entries = ByteCursor(countBytes, 4).u32le();
        if (slot < entries) {
            uint8_t position[8];
            uint8_t offset[4];
            if (int err = ReadAt(d, block + 4 + 8ull * chosen, position)) return err;
            uint64_t row = block + 4 + 8ull * specifierCount + 4ull * (slot * specifierCount + chosen);
            if (int err = ReadAt(d, row, offset)) return err;
            uint64_t bytes = ByteCursor(position, 8).u64le() + ByteCursor(offset, 4).u32le();
            packet = static_cast<uint32_t>(bytes / d->maxDataPacketSize);
            found = true;
            return 0;
        }
        slot -= entries;
        block += 4 + 8ull * specifierCount + 4ull * specifierCount * entries;
    }
    return 0; // the slot lies beyond the blocks: unusable for this time, kept
}

int LookUpSimpleIndex(ASFDemuxerRecord *d, uint64_t time, uint32_t &packet) {
    if (d->simpleIndexInterval == 0) return errBadData;
    uint64_t entry = time / d->simpleIndexInterval;
    uint8_t bytes[kSimpleIndexEntrySize];
    if (int err = ReadAt(d, d->simpleIndexOffset + kSimpleIndexEntrySize * entry, bytes)) return err;
    packet = ByteCursor(bytes, sizeof bytes).u32le();
    return 0;
}

// Packets spread evenly over the play duration. A duration below 1 ms gives packet 0.
uint32_t Estimate(const ASFDemuxerRecord *d, uint64_t time) {
    uint64_t durationMs = d->playDuration / kUnitsPerMillisecond;
    if (durationMs == 0) return 0;
    return static_cast<uint32_t>(time / kUnitsPerMillisecond * d->dataPacketsCount / durationMs);
}

void DropFramesUnderWay(ASFDemuxerRecord *d) {
    media::ClientHeap heap = asf::HeapOf(d);
    for (ASFDemuxerStreamRecord *s = d->streams; s; s = s->next) {
        heap.release(s->frameData);
        s->frameData = nullptr;
        s->frameFilled = 0;
    }
}

bool IndexInUse(const ASFDemuxerRecord *d) { return d->simpleIndexOffset != 0 || d->indexObjectOffset != 0; }

// One attempt from a given time: pick a packet, load it, check where it landed.
int Attempt(ASFDemuxerRecord *d, uint64_t &time, bool &prerollRemoved, uint64_t *landingTime) {
    uint32_t packet = 0;
    bool found = false;
    if (d->indexObjectOffset != 0) {
        if (int err = LookUpIndexObject(d, time, found, packet)) return err;
    }
    if (!found && d->simpleIndexOffset != 0) {
        if (int err = LookUpSimpleIndex(d, time, packet)) return err;
        found = true;
    }
    if (!found) {
        // Payload times count from the file's start, the target from the presentation's;
        // the preroll is taken off once per seek.
        if (!prerollRemoved) {
            uint64_t preroll = d->preroll;
            bool fits = preroll <= UINT64_MAX / kUnitsPerMillisecond;
            time = fits && time >= preroll * kUnitsPerMillisecond ? time - preroll * kUnitsPerMillisecond : 0;
            prerollRemoved = true;
        }
        packet = Estimate(d, time);
    }

    d->currentPacket = static_cast<int32_t>(packet - 1u);
    if (int err = asf::LoadPacket(d, packet)) return err;

    uint64_t target = time / kUnitsPerMillisecond + d->preroll;
    uint32_t landed = d->payloads[0].time;
    if (landed > target && IndexInUse(d)) return errBadData;
    if (landingTime) *landingTime = uint64_t(landed) * kUnitsPerMillisecond;
    return 0;
}

} // namespace

extern "C" int ASFDemuxerSeek(ASFDemuxerRecord *d, int64_t requested, uint64_t *landingTime) {
    asf::ReleasePayloads(d);
    d->currentPacket = -1;
    uint64_t time = requested < 0 ? 0 : static_cast<uint64_t>(requested);
    bool prerollRemoved = false;
    for (;;) {
        DropFramesUnderWay(d);
        if (!d->seekable) return 0;
        if (time > d->playDuration) time = d->playDuration;
        int err = Attempt(d, time, prerollRemoved, landingTime);
        if (err == 0) return 0;
        asf::ReleasePayloads(d);
        if (!IndexInUse(d)) return err;
        // Give up what was tried: the Simple Index always, and an Index Object still in
        // use too, since repeating it would meet the same entry again and never end.
        d->simpleIndexOffset = 0;
        d->indexObjectOffset = 0;
    }
}

extern "C" int ASFDemuxerRescanForIndices(ASFDemuxerRecord *d) {
    if (IndexInUse(d)) return 0;
    uint8_t keep = d->stopWalk;
    d->stopWalk = 0;
    int result = asf::WalkObjects(d, 0, kRescanLength, asf::kIndexScanTable);
    d->stopWalk = keep;
    return result;
}
