// Seeking by Index Object, Simple Index and estimate, and the fall-backs between them.
#include <gtest/gtest.h>

#include "asf_internal.h"
#include "packet_builder.h"

using namespace packettest;

namespace {

constexpr uint32_t kPacketSize = 64;
constexpr uint64_t kMs = 10000; // 100-nanosecond units per millisecond
constexpr uint64_t kNotWritten = 0xDEADBEEF;

// `count` packets, packet i carrying one whole frame of stream 2 at i * 100 ms of the
// presentation (`prerollMs` later on the file's clock).
std::vector<Packet> TimedPackets(uint32_t count, uint32_t prerollMs = 0) {
    std::vector<Packet> packets;
    for (uint32_t i = 0; i < count; ++i) {
        Payload p;
        p.stream = 2;
        p.object = i;
        p.replicated = SizeAndTime(4, i * 100 + prerollMs);
        p.data = Pattern(4, static_cast<uint8_t>(i));
        Packet packet;
        packet.payloads = {p};
        packets.push_back(packet);
    }
    return packets;
}

struct Seekable : HandBuilt {
    explicit Seekable(uint32_t count, uint32_t packetSize = kPacketSize, uint32_t prerollMs = 0)
        : HandBuilt(packetSize, TimedPackets(count, prerollMs), {1, 2}, prerollMs) {
        d->seekable = 1;
        d->playDuration = count * 100 * kMs;
    }
    int Seek(int64_t time, uint64_t &landing) {
        landing = kNotWritten;
        return ASFDemuxerSeek(d, time, &landing);
    }
    uint64_t NextTime() {
        Frame f;
        EXPECT_EQ(Next(f), 0);
        return f.time;
    }
};

// An Index Object: interval 200 ms, stream 1 with Index Type 1 first, then stream 2 with
// Nearest Past Cleanpoint; block 1 holds slots 0-2, block 2 slots 3-4. Each row points the
// first specifier at packet 1 and the second at the packets given.
std::vector<uint8_t> IndexObject(uint32_t packetSize, std::vector<uint32_t> secondSpecifierPackets) {
    Bytes b;
    b.u32(200).u16(2).u32(2);
    b.u16(1).u16(1).u16(2).u16(3);
    size_t slot = 0;
    for (uint32_t entries : {3u, 2u}) {
        b.u32(entries).u64(0).u64(packetSize); // block positions: the second specifier's start one packet in
        for (uint32_t r = 0; r < entries; ++r, ++slot)
            b.u32(packetSize).u32((secondSpecifierPackets[slot] - 1) * packetSize + 7);
    }
    return b;
}

// An Index Object of one Nearest Past Cleanpoint specifier for stream 2, interval 100 ms,
// the rows over two blocks of `firstBlock` and the rest.
std::vector<uint8_t> IndexObjectOf(uint32_t packetSize, const std::vector<uint32_t> &packets, size_t firstBlock) {
    Bytes b;
    b.u32(100).u16(1).u32(2).u16(2).u16(3);
    const size_t sizes[] = {firstBlock, packets.size() - firstBlock};
    size_t row = 0;
    for (size_t entries : sizes) {
        b.u32(static_cast<uint32_t>(entries)).u64(0);
        for (size_t r = 0; r < entries; ++r, ++row) b.u32(packets[row] * packetSize);
    }
    return b;
}

std::vector<uint8_t> SimpleIndex(std::vector<uint32_t> packets) {
    Bytes b;
    for (uint32_t p : packets) b.u32(p).u16(1);
    return b;
}

} // namespace

TEST(Seek, NotSeekableLeavesTheCursorAtTheStart) {
    Seekable h(5);
    h.d->seekable = 0;
    h.NextTime();
    h.NextTime();
    uint64_t landing;
    EXPECT_EQ(h.Seek(300 * kMs, landing), 0);
    EXPECT_EQ(landing, kNotWritten);
    EXPECT_EQ(h.d->currentPacket, -1);
    EXPECT_EQ(h.NextTime(), 0u);
}

TEST(Seek, EstimateSpreadsPacketsOverThePlayDuration) {
    Seekable h(1000);
    h.d->playDuration = 1000000000; // 100 s
    uint64_t landing;
    ASSERT_EQ(h.Seek(500000000, landing), 0);
    EXPECT_EQ(h.d->currentPacket, 500);
    EXPECT_EQ(landing, 500 * 100 * kMs);
    EXPECT_EQ(h.NextTime(), 500 * 100 * kMs);
}

TEST(Seek, TargetIsClampedToThePresentation) {
    Seekable h(10);
    uint64_t landing;
    ASSERT_EQ(h.Seek(-5, landing), 0);
    EXPECT_EQ(h.d->currentPacket, 0);
    EXPECT_EQ(landing, 0u);
    // Above the play duration counts as the play duration: one packet behind the last.
    EXPECT_EQ(h.Seek(int64_t(1) << 60, landing), errEndOfData);
    EXPECT_EQ(landing, kNotWritten);
    EXPECT_EQ(h.d->currentPacket, 9);
    EXPECT_EQ(h.d->payloadCount, 0u);
}

TEST(Seek, PlayDurationBelowOneMillisecondLandsOnTheFirstPacket) {
    for (uint64_t duration : {0ull, 9999ull}) {
        Seekable h(10);
        h.d->playDuration = duration;
        uint64_t landing;
        ASSERT_EQ(h.Seek(5000, landing), 0) << duration;
        EXPECT_EQ(h.d->currentPacket, 0) << duration;
    }
}

TEST(Seek, DropsFramesUnderWay) {
    Packet split;
    Payload first;
    first.stream = 1;
    first.replicated = SizeAndTime(100, 0);
    first.data = Pattern(10, 0);
    split.payloads = {first};
    HandBuilt h(kPacketSize, {split, split});
    h.d->seekable = 1;
    h.d->playDuration = 200 * kMs;
    Frame f;
    EXPECT_EQ(h.Next(f), errEndOfData); // both packets read, the frame never completes
    ASSERT_NE(asf::FindStream(h.d, 1)->frameData, nullptr);
    uint64_t landing;
    ASFDemuxerSeek(h.d, 0, &landing);
    EXPECT_EQ(asf::FindStream(h.d, 1)->frameData, nullptr);
}

TEST(Seek, IndexObjectUsesTheFirstCleanpointSpecifierAndCrossesBlocks) {
    Seekable h(10);
    // Slot 3 (600 ms) is the first row of the second block.
    h.d->indexObjectOffset = h.Append(IndexObject(kPacketSize, {9, 9, 9, 5, 9}));
    uint64_t landing;
    ASSERT_EQ(h.Seek(600 * kMs, landing), 0);
    EXPECT_EQ(h.d->currentPacket, 5);
    EXPECT_EQ(landing, 500 * kMs);
    EXPECT_NE(h.d->indexObjectOffset, 0u);
    EXPECT_EQ(h.NextTime(), 500 * kMs);
}

TEST(Seek, IndexWithoutCleanpointSpecifierForAKnownStreamIsDropped) {
    HandBuilt other(kPacketSize, TimedPackets(10), {1, 3}); // no stream 2
    other.d->seekable = 1;
    other.d->playDuration = 1000 * kMs;
    other.d->indexObjectOffset = other.Append(IndexObject(kPacketSize, {9, 9, 9, 9, 9}));
    uint64_t landing = kNotWritten;
    ASSERT_EQ(ASFDemuxerSeek(other.d, 400 * kMs, &landing), 0);
    EXPECT_EQ(other.d->indexObjectOffset, 0u);
    EXPECT_EQ(other.d->currentPacket, 4); // by estimate
}

TEST(Seek, IndexThatLandsAfterTheTargetIsGivenUpAndTheSeekEnds) {
    struct Case {
        const char *name;
        bool indexObject;
        bool simpleIndex;
    } cases[] = {{"simple index", false, true}, {"index object", true, false}, {"both", true, true}};
    for (const Case &c : cases) {
        Seekable h(10);
        if (c.indexObject) h.d->indexObjectOffset = h.Append(IndexObject(kPacketSize, {9, 9, 9, 9, 9}));
        if (c.simpleIndex) {
            h.d->simpleIndexInterval = 100 * kMs;
            h.d->simpleIndexCount = 10;
            h.d->simpleIndexOffset = h.Append(SimpleIndex({0, 1, 2, 3, 4, 9, 6, 7, 8, 9}));
        }
        uint64_t landing;
        ASSERT_EQ(h.Seek(500 * kMs, landing), 0) << c.name;
        EXPECT_EQ(h.d->simpleIndexOffset, 0u) << c.name;
        EXPECT_EQ(h.d->indexObjectOffset, 0u) << c.name;
        EXPECT_EQ(h.d->currentPacket, 5) << c.name; // by estimate
        EXPECT_EQ(landing, 500 * kMs) << c.name;
    }
}

TEST(Seek, SimpleIndexEntryGivesThePacket) {
    Seekable h(10);
    h.d->simpleIndexInterval = 100 * kMs;
    h.d->simpleIndexCount = 10;
    h.d->simpleIndexOffset = h.Append(SimpleIndex({0, 0, 1, 1, 3, 3, 3, 3, 3, 3}));
    uint64_t landing;
    ASSERT_EQ(h.Seek(550 * kMs, landing), 0);
    EXPECT_EQ(h.d->currentPacket, 3);
    EXPECT_EQ(landing, 300 * kMs);
    EXPECT_NE(h.d->simpleIndexOffset, 0u);
}

TEST(Seek, UnreadableOrUnusableIndicesFallBack) {
    {
        Seekable h(10);
        h.d->indexObjectOffset = 1u << 30; // beyond the file: the read fails
        h.d->simpleIndexOffset = 1u << 30;
        h.d->simpleIndexInterval = 100 * kMs;
        uint64_t landing;
        ASSERT_EQ(h.Seek(300 * kMs, landing), 0);
        EXPECT_EQ(h.d->currentPacket, 3);
        EXPECT_EQ(h.d->indexObjectOffset, 0u);
        EXPECT_EQ(h.d->simpleIndexOffset, 0u);
    }
    {
        // A zero interval leaves the Index Object in use; the estimate lands in time.
        Seekable h(10);
        Bytes unusable;
        unusable.u32(0).u16(1).u32(1);
        h.d->indexObjectOffset = h.Append(unusable);
        uint64_t landing;
        ASSERT_EQ(h.Seek(300 * kMs, landing), 0);
        EXPECT_EQ(h.d->currentPacket, 3);
        EXPECT_NE(h.d->indexObjectOffset, 0u);
    }
    {
        // A packet size of 0 gives no packet from a byte position: no division, and the
        // seek ends with the failed load of the estimate.
        Seekable h(10, 0);
        h.d->indexObjectOffset = h.Append(IndexObject(kPacketSize, {1, 1, 1, 1, 1}));
        uint64_t landing;
        EXPECT_EQ(h.Seek(300 * kMs, landing), errBadData);
        EXPECT_EQ(landing, kNotWritten);
        EXPECT_EQ(h.d->indexObjectOffset, 0u);
    }
}

TEST(Seek, FailedReadsAndAllocationsEndTheSeekWithoutLeaks) {
    for (bool failRead : {false, true}) {
        for (long k = 1; k < 50; ++k) {
            Seekable h(10);
            h.d->indexObjectOffset = h.Append(IndexObject(kPacketSize, {9, 9, 9, 5, 9}));
            h.d->simpleIndexInterval = 100 * kMs;
            h.d->simpleIndexOffset = h.Append(SimpleIndex({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
            if (failRead) h.reader.failAt = k;
            else h.alloc.failAt = h.alloc.allocations + k;
            uint64_t landing;
            int result = h.Seek(600 * kMs, landing);
            EXPECT_TRUE(result == 0 || result == (failRead ? h.reader.failureCode : h.alloc.failureCode)) << k;
            h.Release();
            EXPECT_EQ(h.alloc.live, 0) << k;
        }
    }
}

TEST(RescanForIndices, KnownIndexReadsNothing) {
    Seekable h(3);
    h.d->simpleIndexOffset = 1234;
    long reads = h.reader.reads;
    EXPECT_EQ(ASFDemuxerRescanForIndices(h.d), 0);
    EXPECT_EQ(h.reader.reads, reads);
    EXPECT_EQ(h.d->simpleIndexOffset, 1234u);
}

TEST(Seek, IndexesCountOnTheFilesClockAndLandAtOrBeforeTheTarget) {
    // Preroll 300 ms; packet i holds presentation time i * 100 ms. An index entry n names
    // the packet for file time n * 100 ms, that is presentation time n * 100 - 300: these
    // are such entries, the first three before the presentation starts.
    const std::vector<uint32_t> entries = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    // Entry 8 pointing one packet late: its packet starts 200 ms after the target of 500 ms,
    // less than a preroll, and is still wrong.
    std::vector<uint32_t> late = entries;
    late[8] = 7;
    const struct Case {
        const char *name;
        bool indexObject;
        const std::vector<uint32_t> &rows;
        uint64_t targetMs;
        int32_t packet;
        bool indexKept;
    } cases[] = {
        {"simple index, inside", false, entries, 550, 5, true},
        {"simple index, on an entry", false, entries, 400, 4, true},
        {"simple index, before the first entry's time", false, entries, 50, 0, true},
        // Past the last entry (file time 900 ms = 600 ms): the last entry, not the bytes behind.
        {"simple index, past its entries", false, entries, 950, 6, true},
        {"simple index, the end", false, entries, 1000, 6, true},
        {"simple index, late entry", false, late, 500, 5, false},
        {"index object, inside the second block", true, entries, 550, 5, true},
        {"index object, first block", true, entries, 350, 3, true},
        {"index object, past its blocks", true, entries, 990, 6, true},
        {"index object, late entry", true, late, 500, 5, false},
    };
    for (const Case &c : cases) {
        Seekable h(10, kPacketSize, 300);
        if (c.indexObject) {
            h.d->indexObjectOffset = h.Append(IndexObjectOf(kPacketSize, c.rows, 4));
        } else {
            h.d->simpleIndexInterval = 100 * kMs;
            h.d->simpleIndexCount = static_cast<uint32_t>(c.rows.size());
            h.d->simpleIndexOffset = h.Append(SimpleIndex(c.rows));
            // What lies behind the index is no entry: it would name the last packet.
            h.Append(SimpleIndex({9, 9, 9, 9, 9, 9}));
        }
        uint64_t landing;
        ASSERT_EQ(h.Seek(static_cast<int64_t>(c.targetMs * kMs), landing), 0) << c.name;
        EXPECT_EQ(h.d->currentPacket, c.packet) << c.name;
        EXPECT_EQ(landing, uint64_t(c.packet) * 100 * kMs) << c.name;
        EXPECT_EQ(h.NextTime(), uint64_t(c.packet) * 100 * kMs) << c.name;
        const bool kept = c.indexObject ? h.d->indexObjectOffset != 0 : h.d->simpleIndexOffset != 0;
        EXPECT_EQ(kept, c.indexKept) << c.name;
    }
}

TEST(Seek, PacketStampedBeforeThePrerollEndsLiesBeforeAnyTarget) {
    // Preroll 300 ms; packet 0's payload at file time 100 ms, 200 ms before the
    // presentation starts: the Simple Index's entry for it is right for a target of 0.
    std::vector<Packet> packets = TimedPackets(10, 300);
    packets[0].payloads[0].replicated = SizeAndTime(4, 100);
    HandBuilt h(kPacketSize, packets, {1, 2}, 300);
    h.d->seekable = 1;
    h.d->playDuration = 1000 * kMs;
    h.d->simpleIndexInterval = 100 * kMs;
    h.d->simpleIndexCount = 4;
    h.d->simpleIndexOffset = h.Append(SimpleIndex({0, 0, 0, 0}));
    uint64_t landing = kNotWritten;
    ASSERT_EQ(ASFDemuxerSeek(h.d, 0, &landing), 0);
    EXPECT_EQ(h.d->currentPacket, 0);
    EXPECT_NE(h.d->simpleIndexOffset, 0u) << "the index was right";
}

TEST(Seek, EstimateTakesTheTargetOnce) {
    // Preroll 300 ms and no index: 10 packets over 1 s, the target's packet by its time in
    // the presentation, not a preroll earlier.
    Seekable h(10, kPacketSize, 300);
    uint64_t landing;
    ASSERT_EQ(h.Seek(600 * kMs, landing), 0);
    EXPECT_EQ(h.d->currentPacket, 6);
    EXPECT_EQ(landing, 600 * kMs);
}
