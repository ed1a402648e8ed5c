// Packets, payloads and frame assembly over crafted packets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "asf_internal.h"
#include "byte_cursor.h"
#include "packet_builder.h"

using namespace packettest;

namespace {

constexpr uint32_t kPacketSize = 200;

// A complete media object in one payload: the offset stays 0 and the replicated data declares
// exactly the size of `data`, so the payload alone finishes its frame. `timeMs` is in
// milliseconds, while frames come out in units of 100 ns.
Payload Whole(uint8_t stream, uint32_t object, uint32_t timeMs, std::vector<uint8_t> data, bool key = false) {
    Payload p;
    p.stream = stream;
    p.key = key;
    p.object = object;
    p.replicated = SizeAndTime(static_cast<uint32_t>(data.size()), timeMs);
    p.data = std::move(data);
    return p;
}

// One piece of a larger object. Whole() has declared the piece's own length as the object size, so
// the replicated data is written again with `objectSize`. Without that, a first piece would pass
// for a finished frame.
Payload Fragment(uint8_t stream, uint32_t object, uint32_t offset, uint32_t objectSize, uint32_t timeMs,
                 std::vector<uint8_t> data) {
    Payload p = Whole(stream, object, timeMs, std::move(data));
    p.offset = offset;
    p.replicated = SizeAndTime(objectSize, timeMs);
    return p;
}

// With the default field types each payload carries a 2-byte length. The packet has no padding
// length field, so the zeros that Build adds at the end are not announced.
Packet Multiple(std::vector<Payload> payloads) {
    Packet p;
    p.payloads = std::move(payloads);
    return p;
}

// A single payload has no length field of its own, and its data ends where the padding begins. The
// 2-byte padding length is therefore needed to keep the zeros behind the data out of the frame.
Packet Single(Payload payload) {
    Packet p;
    p.multiple = false;
    p.paddingLengthType = 2;
    p.payloads = {std::move(payload)};
    return p;
}

} // namespace

TEST(ReadVarField, ReadsEachWidthLittleEndianAndMovesByIt) {
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        unsigned type;
        uint32_t value;
        size_t moved;
    } cases[] = {{0, 0, 0}, {1, 0x11, 1}, {2, 0x2211, 2}, {3, 0x44332211, 4}};
    for (const Case &c : cases) {
        media::ByteCursor cursor(bytes, sizeof bytes);
        EXPECT_EQ(asf::ReadVarField(cursor, c.type), c.value) << "type " << c.type;
        EXPECT_EQ(cursor.position(), c.moved) << "type " << c.type;
        // The same field as the last bytes of the view, where no wider load fits.
        media::ByteCursor atEnd(bytes, sizeof bytes);
        // Seeks so that the field ends exactly at the last byte. Type 3 takes 4 bytes, so it
        // starts at index 1 and reads 0x55443322; type 2 starts at index 3 and reads 0x5544.
        ASSERT_TRUE(atEnd.seek(sizeof bytes - c.moved));
        const uint32_t expected = c.moved == 0 ? 0 : c.type == 3 ? 0x55443322u : c.type == 2 ? 0x5544u : 0x55u;
        EXPECT_EQ(asf::ReadVarField(atEnd, c.type), expected) << "type " << c.type << " at the end";
        EXPECT_EQ(atEnd.remaining(), 0u) << "type " << c.type << " at the end";
        EXPECT_TRUE(atEnd.ok()) << "type " << c.type << " at the end";
    }
    // Three bytes cannot hold a 4-byte field: the value has to be 0 and the cursor has to record
    // the failure, which is how a caller tells it from a real zero.
    media::ByteCursor shortCursor(bytes, 3);
    EXPECT_EQ(asf::ReadVarField(shortCursor, 3), 0u);
    EXPECT_FALSE(shortCursor.ok());
}

// Send time and duration have no fixed position: they lie behind the error correction data and
// three fields of 0, 1, 2 or 4 bytes. The cases move them about and expect the same two values.
TEST(ScanPacket, ReturnsSendTimeAndDurationBehindTheVariableFields) {
    struct Case {
        const char *name;
        std::optional<uint8_t> errorCorrection;
        unsigned packetLengthType, sequenceType, paddingLengthType;
    } cases[] = {
        {"1-byte packet length, 2-byte padding", std::nullopt, 1, 0, 2},
        {"no error correction, nothing else", std::nullopt, 0, 0, 0},
        {"2 bytes of error correction data", 0x82, 2, 1, 1},
        {"error correction with another length type skips only the flags", 0xA2, 3, 3, 3},
        {"15 bytes of error correction and every field 4 bytes", 0x8F, 3, 3, 3},
    };
    for (const Case &c : cases) {
        Packet p;
        p.errorCorrectionFlags = c.errorCorrection;
        p.packetLengthType = c.packetLengthType;
        p.sequenceType = c.sequenceType;
        p.paddingLengthType = c.paddingLengthType;
        p.sendTime = 0x01020304;
        p.duration = 0x0506;
        p.payloads = {Whole(1, 0, 0, {1})};
        auto bytes = Build(p, 100);
        // The client's packet lies in a block of the largest header's size, so that a read
        // past it is caught.
        auto *copy = static_cast<uint8_t *>(std::malloc(36));
        // 36 bytes is what the last case needs: 1 flag byte, 15 bytes of correction data, 2 bytes
        // of flags, three 4-byte fields, and 6 bytes for send time and duration. The scan gets no
        // demuxer, so it has only these bytes to go by.
        std::memcpy(copy, bytes.data(), 36);
        uint32_t sendTime = 0, duration = 0;
        EXPECT_EQ(ASFDemuxerScanPacket(nullptr, copy, &sendTime, &duration), 0) << c.name;
        EXPECT_EQ(sendTime, 0x01020304u) << c.name;
        EXPECT_EQ(duration, 0x0506u) << c.name;
        std::free(copy);
    }
    // 0x90 is the flag byte that the malformed packets below use for opaque data. The scan has to
    // refuse it rather than return times.
    const uint8_t opaque[36] = {0x90};
    uint32_t sendTime = 7, duration = 7;
    EXPECT_EQ(ASFDemuxerScanPacket(nullptr, opaque, &sendTime, &duration), errBadData);
}

TEST(NextFrame, SinglePayloadsWithEveryLengthFieldWidth) {
    // The loop variable is a field type, not a byte count: type 3 stands for a 4-byte field. The
    // payload length type is left alone because a single payload does not write that field.
    for (unsigned width = 1; width <= 3; ++width) {
        Packet a = Single(Whole(1, 0, 100, Pattern(40, 1), true));
        Packet b = Single(Whole(2, 0, 120, Pattern(30, 9)));
        for (Packet *p : {&a, &b}) {
            p->packetLengthType = p->paddingLengthType = p->sequenceType = width;
            p->objectNumberType = p->offsetType = p->replicatedType = width;
        }
        // Only the second packet gets error correction data, so its fields are shifted by 3 bytes
        // against those of the first.
        b.errorCorrectionFlags = 0x82;
        HandBuilt h(kPacketSize, {a, b});
        int end = 0;
        auto frames = h.All(&end);
        EXPECT_EQ(end, errEndOfData) << "width " << width;
        ASSERT_EQ(frames.size(), 2u) << "width " << width;
        EXPECT_EQ(frames[0].stream, 1);
        // 100 ms times 10000 gives 1000000 units of 100 ns; there is no preroll to subtract here.
        EXPECT_EQ(frames[0].time, 1000000u);
        EXPECT_TRUE(frames[0].key);
        EXPECT_EQ(frames[0].bytes, Pattern(40, 1));
        EXPECT_EQ(frames[1].stream, 2);
        EXPECT_EQ(frames[1].time, 1200000u);
        EXPECT_FALSE(frames[1].key);
        EXPECT_EQ(frames[1].bytes, Pattern(30, 9));
    }
}

// The splitter reads fields that lie well inside the packet without a check per field and
// the last bytes of a packet with one: a packet gives the same frames whatever size it has,
// from the smallest that holds it on, so that its fields end at its last byte or far from it.
TEST(NextFrame, PacketsGiveTheSameFramesFromTheSmallestSizeThatHoldsThemOn) {
    struct Case {
        const char *name;
        bool multiple;
        unsigned width;
        std::optional<uint8_t> errorCorrection;
    } cases[] = {
        {"single payload, 1-byte fields", false, 1, std::nullopt},
        {"single payload, 2-byte fields, error correction", false, 2, 0x82},
        {"single payload, 4-byte fields", false, 3, std::nullopt},
        {"two payloads, 1-byte fields", true, 1, std::nullopt},
        {"two payloads, 2-byte fields, error correction", true, 2, 0x82},
        {"two payloads, 4-byte fields, 15 bytes of error correction", true, 3, 0x8F},
    };
    for (const Case &c : cases) {
        Packet p = c.multiple ? Multiple({Whole(1, 0, 100, {7}, true), Whole(2, 0, 120, {9, 8})})
                              : Single(Whole(1, 0, 100, {7}, true));
        p.errorCorrectionFlags = c.errorCorrection;
        p.packetLengthType = p.paddingLengthType = p.sequenceType = c.width;
        p.objectNumberType = p.offsetType = p.replicatedType = p.payloadLengthType = c.width;
        // Runs the same packet at another packet size in a fresh record. The end code is returned
        // with the frames, so a run that yields the right frames but ends in another error does
        // not count as the same.
        auto run = [&](uint32_t size) {
            HandBuilt h(size, {p});
            int end = 0;
            auto frames = h.All(&end);
            return std::make_pair(end, frames);
        };
        const auto reference = run(kPacketSize);
        ASSERT_EQ(reference.first, errEndOfData) << c.name;
        ASSERT_EQ(reference.second.size(), c.multiple ? 2u : 1u) << c.name;
        uint32_t smallest = 0;
        // Below the needed size Build cuts the packet off, so the result has to differ from the
        // reference. The first size that matches is remembered, and from there on a single
        // mismatch fails the test.
        for (uint32_t size = 8; size < 120; ++size) {
            const bool same = run(size) == reference;
            if (same && smallest == 0) smallest = size;
            EXPECT_TRUE(same || smallest == 0)
                << c.name << ", packet size " << size << " (holds it from " << smallest << ")";
        }
        // The bytes the packet takes: its header, and per payload its fields, replicated
        // data (8 bytes) and data (1 and 2 bytes).
        const uint32_t w = c.width == 3 ? 4 : c.width;
        // The flag byte itself and the data length in its low 4 bits: 0x82 gives 1 + 2 = 3 bytes,
        // 0x8F gives 1 + 15 = 16.
        const uint32_t correction = c.errorCorrection ? 1 + (*c.errorCorrection & 0x0F) : 0;
        const uint32_t header = correction + 2 + 3 * w + 6;
        // With 1-byte fields and no correction, a single payload needs 11 + 1 + 3 + 8 + 1 = 24
        // bytes. The largest case needs 36 + 1 + 26 + 27 = 90, which stays below the 120 where the
        // loop stops. Multiple payloads add a count byte, and a length field for each payload.
        const uint32_t holds =
            c.multiple ? header + 1 + (1 + 4 * w + 8 + 1) + (1 + 4 * w + 8 + 2) : header + 1 + 3 * w + 8 + 1;
        EXPECT_EQ(smallest, holds) << c.name;
    }
}

TEST(NextFrame, SinglePayloadWithoutPaddingFieldRunsToThePacketEnd) {
    Packet p = Single(Whole(1, 0, 0, Pattern(10, 0)));
    // Without a padding field the zeros behind the 10 pattern bytes belong to the payload, so the
    // object size has to be 177 for the frame to come out whole. The 23 header bytes are 8 for the
    // packet and 15 for the payload's fields and replicated data.
    p.paddingLengthType = 0;
    p.payloads[0].replicated = SizeAndTime(kPacketSize - 23, 0); // 23 bytes of headers before the data
    HandBuilt h(kPacketSize, {p});
    auto frames = h.All();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.size(), kPacketSize - 23);
}

TEST(NextFrame, CompressedSubPayloadsGetTimesByDelta) {
    Payload c;
    c.stream = 1;
    // In a compressed payload the offset field holds the presentation time. With a preroll of 500
    // ms the first frame comes at 1000 - 500 = 500 ms, or 5000000 units, and each further one 40
    // ms later.
    c.offset = 1000;
    c.compressedDelta = 40;
    c.subPayloads = {Pattern(5, 10), Pattern(7, 20), Pattern(3, 30)};
    // The end of the sub-payloads is found in two ways: from the payload length with multiple
    // payloads, and from the packet's padding with a single one.
    for (bool multiple : {false, true}) {
        Packet p = multiple ? Multiple({c}) : Single(c);
        HandBuilt h(kPacketSize, {p}, {1, 2}, 500);
        auto frames = h.All();
        ASSERT_EQ(frames.size(), 3u) << (multiple ? "multiple" : "single");
        EXPECT_EQ(frames[0].time, 5000000u);
        EXPECT_EQ(frames[1].time, 5400000u);
        EXPECT_EQ(frames[2].time, 5800000u);
        EXPECT_EQ(frames[0].bytes, Pattern(5, 10));
        EXPECT_EQ(frames[1].bytes, Pattern(7, 20));
        EXPECT_EQ(frames[2].bytes, Pattern(3, 30));
    }
}

TEST(LoadPacket, CompressedPayloadsAmongOthersKeepTheirOrderAndCountObjects) {
    Payload c;
    c.stream = 2;
    c.object = 7;
    c.offset = 300;
    c.compressedDelta = 10;
    c.subPayloads = {Pattern(4, 0), Pattern(4, 4)};
    // Has the compressed form and a delta byte but no sub-payload, so its length is 0. It must
    // neither end the packet nor leave a gap in the table.
    Payload empty = c;
    empty.subPayloads.clear();
    HandBuilt h(kPacketSize, {Multiple({Whole(1, 3, 100, Pattern(8, 0)), c, empty, Whole(1, 4, 110, Pattern(8, 8))})});
    ASSERT_EQ(asf::LoadPacket(h.d, 0), 0);
    ASSERT_EQ(h.d->payloadCount, 4u); // the empty compressed payload leaves no entry
    const ASFDemuxerPayloadRecord *e = h.d->payloads;
    // The sub-payloads of object 7 count on as 7 and 8, at 300 and 310. Table times are still in
    // milliseconds; the conversion to 100 ns units shows only in the delivered frames.
    EXPECT_EQ(e[0].mediaObjectNumber, 3u);
    EXPECT_EQ(e[1].mediaObjectNumber, 7u);
    EXPECT_EQ(e[2].mediaObjectNumber, 8u);
    EXPECT_EQ(e[1].time, 300u);
    EXPECT_EQ(e[2].time, 310u);
    EXPECT_EQ(e[2].objectSize, 4u);
    EXPECT_EQ(e[3].mediaObjectNumber, 4u);
    EXPECT_EQ(e[1].stream, asf::FindStream(h.d, 2));
    EXPECT_EQ(h.d->currentPacket, 0);
}

namespace {
// Blocks asked for without zero fill come back full of 0xA5, so a field that the demuxer
// leaves unwritten shows; every call is remembered with its size and fill request.
struct AllocationCall {
    uint32_t size;
    int zeroFill;
};
// Global because the allocator's refcon is already taken by the counting allocator. Each case
// clears it before loading its packet.
std::vector<AllocationCall> gAllocationCalls;

// Passes the refcon on unchanged, so the counts of live blocks still hold and the normal FreeProc
// can release what is allocated here. Failed calls are recorded too, but have no block to fill.
int PoisoningAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    gAllocationCalls.push_back({size, zeroFill});
    int err = testsupport::CountingAlloc(refcon, zeroFill, size, block);
    if (err == 0 && !zeroFill) std::memset(*block, 0xA5, size);
    return err;
}
} // namespace

TEST(LoadPacket, PayloadTableIsAZeroFilledBlockOfItsEntriesForEveryKindOfPacket) {
    Payload compressed;
    compressed.stream = 1;
    compressed.compressedDelta = 1;
    // Forty one-byte sub-payloads take 80 bytes, well within the packet, yet the packet has only
    // one payload. A table sized by the number of payloads would be far too small.
    for (int i = 0; i < 40; ++i) compressed.subPayloads.push_back({static_cast<uint8_t>(i)});
    Payload pair = compressed;
    pair.subPayloads.resize(2);
    struct Case {
        const char *name;
        Packet packet;
    } cases[] = {
        {"single", Single(Whole(1, 0, 0, Pattern(8, 0)))},
        {"multiple", Multiple({Whole(1, 3, 100, Pattern(8, 0)), Whole(9, 4, 110, Pattern(8, 8))})},
        {"compressed single, more entries than announced", Single(compressed)},
        {"compressed among multiple", Multiple({Whole(2, 3, 100, Pattern(8, 0)), pair})},
    };
    for (const Case &c : cases) {
        HandBuilt h(kPacketSize, {c.packet});
        // Swapped in only after the constructor has made the record and its streams, so the
        // recorded calls are those of LoadPacket.
        h.d->allocProc = PoisoningAlloc;
        gAllocationCalls.clear();
        ASSERT_EQ(asf::LoadPacket(h.d, 0), 0) << c.name;
        ASSERT_FALSE(gAllocationCalls.empty()) << c.name;
        // The table has to be the last block requested, and its size has to match the final entry
        // count exactly, with no room to spare.
        const AllocationCall &table = gAllocationCalls.back();
        EXPECT_EQ(table.size, h.d->payloadCount * sizeof(ASFDemuxerPayloadRecord)) << c.name;
        EXPECT_EQ(table.zeroFill, 1) << c.name;
        // Not one byte of any entry, padding included, is left as the allocator gave it.
        const auto *bytes = reinterpret_cast<const uint8_t *>(h.d->payloads);
        // Entries hold pointers, so the table's size is a multiple of 4 and the last word read
        // still lies inside it.
        for (size_t i = 0; i < table.size; i += 4) {
            uint32_t word;
            std::memcpy(&word, bytes + i, 4);
            EXPECT_NE(word, 0xA5A5A5A5u) << c.name << " byte " << i;
        }
    }
}

TEST(NextFrame, MediaObjectOverThreePacketsComesOnceWithItsFirstTime) {
    auto object = Pattern(300, 0);
    auto part = [&](size_t from, size_t n) {
        return std::vector<uint8_t>(object.begin() + from, object.begin() + from + n);
    };
    // The 300 bytes come as 120, 120 and 60. Frames are delivered in the order they are completed:
    // stream 1's first payload comes out before stream 2's object, although that object started
    // earlier, and its second payload comes after it.
    HandBuilt h(kPacketSize, {Multiple({Fragment(2, 5, 0, 300, 40, part(0, 120)), Whole(1, 0, 41, Pattern(3, 0))}),
                              Multiple({Fragment(2, 5, 120, 300, 40, part(120, 120))}),
                              Multiple({Fragment(2, 5, 240, 300, 40, part(240, 60)), Whole(1, 1, 90, Pattern(3, 3))})});
    auto frames = h.All();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].stream, 1);
    EXPECT_EQ(frames[1].stream, 2);
    EXPECT_EQ(frames[1].bytes, object);
    EXPECT_EQ(frames[1].time, 400000u);
    EXPECT_EQ(frames[2].stream, 1);
}

TEST(NextFrame, SkipsWhatCannotBeAssembled) {
    // Stream 9 has no record; a middle fragment whose start was never seen; a payload
    // without replicated data that continues nothing; replicated data too short for a
    // size and a time.
    Payload orphanMiddle = Fragment(1, 2, 50, 100, 7, Pattern(50, 0));
    Payload bare = Whole(1, 3, 0, Pattern(5, 0));
    bare.replicated.clear();
    Payload shortReplicated = Whole(2, 3, 0, Pattern(5, 0));
    // Six bytes hold the 4-byte size, here 5, but only half of the 4-byte time.
    shortReplicated.replicated = {5, 0, 0, 0, 9, 9};
    // The usable payload is the last one in the same packet, so its frame shows that the four
    // before it are passed over without ending the packet.
    HandBuilt h(kPacketSize, {Multiple({Whole(9, 0, 1, Pattern(6, 0)), orphanMiddle, bare, shortReplicated,
                                        Whole(2, 1, 2, Pattern(6, 60))})});
    auto frames = h.All();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].stream, 2);
    EXPECT_EQ(frames[0].bytes, Pattern(6, 60));
}

TEST(NextFrame, NewObjectAtOffsetZeroDropsTheUnfinishedOne) {
    // Object 1 has 20 of its 50 bytes when object 2 starts on the same stream and takes its place.
    // The remaining 30 bytes of object 1 then continue nothing, even though their offset would
    // have fitted.
    HandBuilt h(kPacketSize, {Multiple({Fragment(1, 1, 0, 50, 10, Pattern(20, 0)), Whole(1, 2, 20, Pattern(9, 1)),
                                        Fragment(1, 1, 20, 50, 10, Pattern(30, 20))})});
    auto frames = h.All();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].time, 200000u);
    EXPECT_EQ(frames[0].bytes, Pattern(9, 1));
    EXPECT_EQ(h.alloc.live, 4); // record, two streams, packet buffer; nothing under way
}

TEST(NextFrame, FragmentsAreCutToTheFrame) {
    // The second fragment claims 40 bytes at offset 20 of a 30-byte object; the third starts
    // beyond the object's end. Neither may write outside the frame's block.
    HandBuilt h(kPacketSize,
                {Multiple({Fragment(1, 1, 0, 30, 5, Pattern(20, 0)), Fragment(1, 1, 200, 30, 5, Pattern(40, 99)),
                           Fragment(1, 1, 20, 30, 5, Pattern(40, 20))})});
    auto frames = h.All();
    ASSERT_EQ(frames.size(), 1u);
    // Of the 40 bytes at offset 20 only the first 10 are used, which completes the 30 bytes. The
    // piece at offset 200 comes before that and must leave the unfinished frame as it was.
    EXPECT_EQ(frames[0].bytes, Pattern(30, 0));
}

TEST(NextFrame, ObjectSizeWithoutRoomForSpareBytesIsBadData) {
    // The declared size is only 2 below the largest 32-bit value, so adding more than 2 spare
    // bytes would wrap round to a tiny block. The size has to be refused before a frame block is
    // requested.
    HandBuilt h(kPacketSize,
                {Multiple({Fragment(1, 1, 0, 0xFFFFFFFD, 5, Pattern(20, 0)), Whole(2, 1, 6, Pattern(4, 0))})});
    Frame f;
    // Taken after the constructor, so the record and the stream blocks do not count.
    long before = h.alloc.allocations;
    EXPECT_EQ(h.Next(f), errBadData);
    EXPECT_EQ(h.alloc.allocations - before, 2); // packet buffer and payload table only
    EXPECT_EQ(asf::FindStream(h.d, 1)->frameData, nullptr);
    ASSERT_EQ(h.Next(f), 0); // delivery goes on behind the bad payload
    EXPECT_EQ(f.stream, 2);
}

TEST(LoadPacket, MalformedPacketsAreBadDataAndReadNothingOutside) {
    auto payloadLengthPastPacket = [] {
        Packet p = Multiple({Whole(1, 0, 0, Pattern(10, 0))});
        p.payloads[0].lengthOverride = kPacketSize;
        return p;
    };
    auto replicatedPastPacket = [] {
        Packet p = Multiple({Whole(1, 0, 0, Pattern(10, 0))});
        p.replicatedType = 2;
        // The replicated data alone is as long as the packet, so behind the headers it has to run
        // past the end.
        p.payloads[0].replicated = Pattern(kPacketSize, 0);
        return p;
    };
    auto subPayloadPastPayload = [] {
        Payload c;
        c.offset = 10;
        c.compressedDelta = 1;
        c.subPayloads = {Pattern(5, 0)};
        c.lengthOverride = 4; // the sub-payload's 5 bytes reach past its payload of 4
        return Multiple({c});
    };
    auto streamByteAtPacketEnd = [] {
        // The packet header and count byte take 9 bytes, the first payload's fields 17 and its
        // data 173. That puts the second stream byte at index 199, the packet's last, with nothing
        // left for the fields behind it.
        Packet p = Multiple({Whole(1, 0, 0, Pattern(kPacketSize - 27, 0)), Whole(1, 1, 0, {})});
        return p;
    };
    auto paddingBeyondPacketLength = [] {
        Packet p = Single(Whole(1, 0, 0, Pattern(10, 0)));
        p.packetLengthType = 2;
        // A length of 50 less 60 bytes of padding puts the end of the data before the packet's
        // start. In unsigned arithmetic that difference would be a huge length.
        p.packetLength = 50;
        p.padding = 60;
        return p;
    };
    auto noPayloads = [] { return Multiple({}); };
    auto opaqueData = [] {
        Packet p = Multiple({Whole(1, 0, 0, Pattern(10, 0))});
        p.errorCorrectionFlags = 0x90;
        return p;
    };
    struct Case {
        const char *name;
        Packet packet;
    } cases[] = {
        {"payload length past the packet", payloadLengthPastPacket()},
        {"replicated data past the packet", replicatedPastPacket()},
        {"sub-payload past its payload", subPayloadPastPayload()},
        {"stream byte at the packet's last byte", streamByteAtPacketEnd()},
        {"padding beyond the packet length", paddingBeyondPacketLength()},
        {"no payload at all", noPayloads()},
        {"opaque data", opaqueData()},
    };
    for (const Case &c : cases) {
        // A good packet comes first, so the failed load has something to clear: the old payload
        // table must go and the count must be 0, while the current packet stays 0 and the packet
        // buffer is kept.
        HandBuilt h(kPacketSize, {Multiple({Whole(1, 0, 0, {1})}), c.packet});
        ASSERT_EQ(asf::LoadPacket(h.d, 0), 0) << c.name;
        EXPECT_EQ(asf::LoadPacket(h.d, 1), errBadData) << c.name;
        EXPECT_EQ(h.d->payloads, nullptr) << c.name;
        EXPECT_EQ(h.d->payloadCount, 0u) << c.name;
        EXPECT_EQ(h.d->currentPacket, 0) << c.name;
        EXPECT_NE(h.d->packetBuffer, nullptr) << c.name;
    }
}

TEST(LoadPacket, PacketLengthBeyondTheBufferIsCutToIt) {
    Packet p = Single(Whole(1, 0, 0, Pattern(10, 0)));
    p.packetLengthType = 3;
    p.packetLength = 0x7FFFFFFF;
    // With no padding to subtract, the payload's end comes straight from the packet length, which
    // has to be cut to the 200 bytes of the buffer.
    p.paddingLengthType = 0;
    HandBuilt h(kPacketSize, {p});
    ASSERT_EQ(asf::LoadPacket(h.d, 0), 0);
    const ASFDemuxerPayloadRecord &e = h.d->payloads[0];
    EXPECT_EQ(e.data + e.dataSize, h.d->packetBuffer + kPacketSize);
}

TEST(LoadPacket, PacketSizeZeroIsBadDataWithoutABuffer) {
    // The record still announces one packet, so it is the size of 0 that fails the load and not
    // the end of the data. The check has to come before the packet buffer is allocated.
    HandBuilt h(0, {Packet{}});
    long before = h.alloc.allocations;
    EXPECT_EQ(asf::LoadPacket(h.d, 0), errBadData);
    EXPECT_EQ(h.alloc.allocations, before);
    EXPECT_EQ(h.d->packetBuffer, nullptr);
}

TEST(NextFrame, EndOfDataRepeatsAndKeepsUnfinishedFrames) {
    HandBuilt h(kPacketSize, {Multiple({Whole(1, 0, 0, Pattern(4, 0)), Fragment(2, 0, 0, 100, 0, Pattern(10, 0))})});
    int end = 0;
    EXPECT_EQ(h.All(&end).size(), 1u);
    EXPECT_EQ(end, errEndOfData);
    Frame f;
    // A further call at the end must not move the current packet or drop stream 2's frame, which
    // has 10 of its 100 bytes. The frame stays with the stream record until that is released.
    EXPECT_EQ(h.Next(f), errEndOfData);
    EXPECT_EQ(h.d->currentPacket, 0);
    EXPECT_NE(asf::FindStream(h.d, 2)->frameData, nullptr);
}

namespace {
struct ClientPackets {
    std::vector<std::vector<uint8_t>> packets;
    size_t next = 0;
    // A code of the test's own, so the result can be recognised as the client's and not the
    // demuxer's.
    int errorAtEnd = -77;
};
// The callback ignores its first argument, so the packets reach it through this pointer.
ClientPackets *gClient = nullptr;
// Copies a whole packet without being told the buffer's size, so the packets must be built with
// the record's packet size.
int ClientNextPacket(void *, uint8_t *buffer) {
    if (gClient->next >= gClient->packets.size()) return gClient->errorAtEnd;
    const auto &p = gClient->packets[gClient->next++];
    std::memcpy(buffer, p.data(), p.size());
    return 0;
}
} // namespace

TEST(NextFrame, PacketsFromTheClientHaveNoEndButTheirOwnError) {
    HandBuilt h(kPacketSize, {Multiple({Whole(1, 0, 0, Pattern(4, 0))})});
    h.d->dataPacketsCount = 0; // ignored while the client supplies packets
    ClientPackets client;
    for (int i = 0; i < 3; ++i)
        client.packets.push_back(Build(Multiple({Whole(2, i, i * 10, Pattern(6, i))}), kPacketSize));
    gClient = &client;
    EXPECT_EQ(ASFDemuxerSetGetNextPacketProc(h.d, ClientNextPacket), 0);
    int end = 0;
    auto frames = h.All(&end);
    EXPECT_EQ(end, -77);
    // Three frames, not four: the packet in the file is not read while the callback is set.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].time, 200000u);
    EXPECT_EQ(frames[2].bytes, Pattern(6, 2));
    // Back to the file, which has no packet 3.
    EXPECT_EQ(ASFDemuxerSetGetNextPacketProc(h.d, nullptr), 0);
    Frame f;
    EXPECT_EQ(h.Next(f), errEndOfData);
    // `client` is local to this test, so the global pointer must not outlive it.
    gClient = nullptr;
}

TEST(NextFrame, EveryFailedAllocationOrReadIsTheResultAndLeaksNothing) {
    auto packets = [] {
        return std::vector<Packet>{
            Multiple({Fragment(1, 0, 0, 30, 0, Pattern(15, 0)), Whole(2, 0, 1, Pattern(5, 0))}),
            Multiple({Fragment(1, 0, 15, 30, 0, Pattern(15, 15)), Whole(2, 1, 2, Pattern(5, 5))})};
    };
    for (bool failRead : {false, true}) {
        // Makes the first operation fail, then the second, and so on, each in a fresh record. The
        // loop has no fixed bound: it ends with the first run that finishes without reaching
        // operation k.
        for (long k = 1;; ++k) {
            HandBuilt h(kPacketSize, packets());
            // The constructor's own allocations are already counted, so k is added to this base.
            // Reads need no base, because the constructor makes none.
            long baseAllocations = h.alloc.allocations;
            (failRead ? h.reader.failAt : h.alloc.failAt) = failRead ? k : baseAllocations + k;
            int end = 0;
            auto frames = h.All(&end);
            int injected = failRead ? h.reader.failureCode : h.alloc.failureCode;
            bool hit = failRead ? h.reader.reads >= k : h.alloc.allocations >= baseAllocations + k;
            if (!hit) {
                // With nothing failing there are three frames: the two whole ones of stream 2 and
                // the one of stream 1 put together from both packets.
                EXPECT_EQ(frames.size(), 3u);
                break;
            }
            EXPECT_EQ(end, injected) << (failRead ? "read " : "allocation ") << k;
            // Released here and not left to the destructor, so that the blocks can be counted
            // while the allocator still exists. The destructor then finds no record and does
            // nothing.
            h.Release();
            EXPECT_EQ(h.alloc.live, 0) << k;
        }
    }
}

TEST(LoadPacket, ManySubPayloadsAllBecomeEntriesInOrder) {
    Payload c;
    c.stream = 1;
    c.offset = 0;
    c.compressedDelta = 1;
    // Each sub-payload takes a length byte and one data byte, so 90 of them need 180 bytes and,
    // with 18 bytes of headers, just fit into the 200. Their number is written nowhere in the
    // packet and shows only by walking through them.
    for (int i = 0; i < 90; ++i) c.subPayloads.push_back({static_cast<uint8_t>(i)});
    HandBuilt h(kPacketSize, {Single(c)});
    auto frames = h.All();
    ASSERT_EQ(frames.size(), 90u);
    for (int i = 0; i < 90; ++i) {
        EXPECT_EQ(frames[i].bytes, std::vector<uint8_t>{static_cast<uint8_t>(i)}) << i;
        EXPECT_EQ(frames[i].time, uint64_t(i) * 10000) << i;
    }
}
