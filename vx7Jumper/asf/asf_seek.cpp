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

// A target (100-nanosecond units from the start of the presentation) on the indexes'
// clock: milliseconds from the start of the file's times, the preroll included. Clamped
// targets stay far below any overflow, but a preroll is the file's own number.
uint64_t IndexClockMs(const ASFDemuxerRecord *d, uint64_t time) {
    const uint64_t ms = time / kUnitsPerMillisecond;
    constexpr uint64_t kLimit = UINT64_MAX / kUnitsPerMillisecond;
    return d->preroll > kLimit - ms ? kLimit : ms + d->preroll;
}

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

    // The slots count on the file's clock, which runs a preroll ahead of the target's.
    uint64_t slot = IndexClockMs(d, time) / interval;
    uint64_t block = base + kIndexObjectFixedSize + 4ull * specifierCount;
    // The last row seen: a slot beyond the blocks (the index ends before the presentation
    // does, by up to a preroll) takes the last entry, the nearest cleanpoint before it.
    uint64_t lastBlock = 0;
    uint64_t lastRow = 0;
    bool haveRow = false;
    for (uint32_t b = 0; b < blockCount; ++b) {
        uint8_t countBytes[4];
        if (int err = ReadAt(d, block, countBytes)) return err;
        uint64_t entries = ByteCursor(countBytes, 4).u32le();
        if (slot < entries) {
            lastBlock = block;
            lastRow = slot;
            haveRow = true;
            break;
        }
        if (entries != 0) {
            lastBlock = block;
            lastRow = entries - 1;
            haveRow = true;
        }
        slot -= entries;
        block += 4 + 8ull * specifierCount + 4ull * specifierCount * entries;
    }
    if (!haveRow) return 0; // no entry at all: unusable, kept
    uint8_t position[8];
    uint8_t offset[4];
    if (int err = ReadAt(d, lastBlock + 4 + 8ull * chosen, position)) return err;
    uint64_t row = lastBlock + 4 + 8ull * specifierCount + 4ull * (lastRow * specifierCount + chosen);
    if (int err = ReadAt(d, row, offset)) return err;
    uint64_t bytes = ByteCursor(position, 8).u64le() + ByteCursor(offset, 4).u32le();
    packet = static_cast<uint32_t>(bytes / d->maxDataPacketSize);
    found = true;
    return 0;
}

int LookUpSimpleIndex(ASFDemuxerRecord *d, uint64_t time, uint32_t &packet) {
    if (d->simpleIndexInterval == 0 || d->simpleIndexCount == 0) return errBadData;
    // Entry n is the packet for the file's time n intervals, a preroll ahead of the
    // target's clock; a time past the last entry takes the last one.
    uint64_t entry = IndexClockMs(d, time) * kUnitsPerMillisecond / d->simpleIndexInterval;
    if (entry >= d->simpleIndexCount) entry = d->simpleIndexCount - 1u;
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

// One attempt from a given time: pick a packet, load it, check where it landed. The target
// is on the presentation's clock throughout (the indexes add the preroll themselves), and
// so are the payload times, which the packet loader gives with the preroll taken off.
int Attempt(ASFDemuxerRecord *d, uint64_t time, uint64_t *landingTime) {
    uint32_t packet = 0;
    bool found = false;
    if (d->indexObjectOffset != 0) {
        if (int err = LookUpIndexObject(d, time, found, packet)) return err;
    }
    if (!found && d->simpleIndexOffset != 0) {
        if (int err = LookUpSimpleIndex(d, time, packet)) return err;
        found = true;
    }
    if (!found) packet = Estimate(d, time);

    d->currentPacket = static_cast<int32_t>(packet - 1u);
    if (int err = asf::LoadPacket(d, packet)) return err;

    // An index promises a packet at or before the target; one that starts after it is
    // wrong. An estimate is taken where it lands. A payload stamped before the preroll ends
    // has a time that wrapped below 0: it lies before any target.
    uint64_t target = time / kUnitsPerMillisecond;
    uint32_t landed = d->payloads[0].time;
    const uint32_t prerollLow = static_cast<uint32_t>(d->preroll);
    const bool beforeStart = prerollLow != 0 && landed > UINT32_MAX - prerollLow;
    if (found && !beforeStart && landed > target) return errBadData;
    if (landingTime) *landingTime = uint64_t(landed) * kUnitsPerMillisecond;
    return 0;
}

} // namespace

extern "C" int ASFDemuxerSeek(ASFDemuxerRecord *d, int64_t requested, uint64_t *landingTime) {
    asf::ReleasePayloads(d);
    d->currentPacket = -1;
    uint64_t time = requested < 0 ? 0 : static_cast<uint64_t>(requested);
    for (;;) {
        DropFramesUnderWay(d);
        if (!d->seekable) return 0;
        if (time > d->playDuration) time = d->playDuration;
        int err = Attempt(d, time, landingTime);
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
