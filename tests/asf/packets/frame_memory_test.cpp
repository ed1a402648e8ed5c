// What frames under way and payload tables cost: files whose payloads claim media objects far
// larger than the file, or whose packets are nothing but empty sub-payloads, opened through
// ASFDemuxerNew with a counting heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../header/asf_builder.h"
#include "asf_guids.h"
#include "packet_builder.h"

using namespace packettest;
using asftest::Bytes;

namespace {

constexpr uint32_t kPacketSize = 512;
constexpr uint32_t kClaimed = 16u << 20; // a media object size no encoder of such a file writes
constexpr uint32_t kPieceSize = 400;     // payload bytes per fragment
constexpr int kStreams = 127;            // every stream number there is

Payload Fragment(uint8_t stream, uint32_t offset, uint32_t objectSize, uint32_t timeMs, std::vector<uint8_t> data) {
    Payload p;
    p.stream = stream;
    p.offset = offset;
    p.replicated = SizeAndTime(objectSize, timeMs);
    p.data = std::move(data);
    return p;
}

Packet OnePayload(Payload payload) {
    Packet p;
    p.payloads = {std::move(payload)};
    return p;
}

// A whole file: File Properties, an audio stream per number 1..`streams`, the Data Object
// with the packets.
std::vector<uint8_t> CraftedFile(int streams, const std::vector<Packet> &packets, uint32_t packetSize) {
    Bytes header;
    header.u32(static_cast<uint32_t>(streams + 1)).u8(1).u8(2);
    asftest::FileProps props;
    props.packets = packets.size();
    props.packetSize = packetSize;
    header.append(asftest::FileProperties(props));
    for (int n = 1; n <= streams; ++n)
        header.append(asftest::StreamProperties(asf::kAudioMedia, static_cast<uint16_t>(n),
                                                asftest::WaveFormat(0x161, 2, 44100)));
    Bytes file = asftest::Object(asf::kHeaderObject, header);
    file.append(asftest::DataObject(packets.size(), 50 + uint64_t{packetSize} * packets.size()));
    for (const Packet &p : packets) file.append(Build(p, packetSize));
    return file;
}

struct Case {
    const char *name;
    std::vector<Packet> packets;
    std::vector<Frame> frames; // what comes out beside the claims
    uint32_t packetSize = kPacketSize;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto piece = [](int stream, int k) { return Pattern(kPieceSize, static_cast<uint8_t>(stream * 7 + k)); };
    {
        Case c{"every stream begins a 16 MB frame", {}, {}};
        for (int s = 1; s <= kStreams; ++s) c.packets.push_back(OnePayload(Fragment(s, 0, kClaimed, 100, piece(s, 0))));
        cases.push_back(c);
    }
    {
        Case c{"every stream goes on with its 16 MB frame in order", {}, {}};
        for (int k = 0; k < 8; ++k)
            for (int s = 1; s <= kStreams; ++s)
                c.packets.push_back(OnePayload(Fragment(s, k * kPieceSize, kClaimed, 100, piece(s, k))));
        cases.push_back(c);
    }
    {
        Case c{"every stream puts a fragment at the end of its 16 MB frame", {}, {}};
        for (int s = 1; s <= kStreams; ++s) c.packets.push_back(OnePayload(Fragment(s, 0, kClaimed, 100, piece(s, 0))));
        for (int s = 1; s <= kStreams; ++s)
            c.packets.push_back(OnePayload(Fragment(s, kClaimed - kPieceSize, kClaimed, 100, piece(s, 1))));
        cases.push_back(c);
    }
    {
        // A frame that the file does hold comes whole between the claims.
        Case c{"a real frame among the claims", {}, {}};
        for (int s = 2; s <= kStreams; ++s) c.packets.push_back(OnePayload(Fragment(s, 0, kClaimed, 100, piece(s, 0))));
        std::vector<uint8_t> whole = Pattern(3 * kPieceSize, 3);
        for (int k = 0; k < 3; ++k) {
            std::vector<uint8_t> part(whole.begin() + k * kPieceSize, whole.begin() + (k + 1) * kPieceSize);
            c.packets.push_back(OnePayload(Fragment(1, k * kPieceSize, 3 * kPieceSize, 300, part)));
            c.packets.push_back(OnePayload(Fragment(2 + k, kPieceSize, kClaimed, 100, piece(2 + k, 1))));
        }
        Frame f;
        f.stream = 1;
        f.time = 3000000;
        f.bytes = whole;
        c.frames = {f};
        cases.push_back(c);
    }
    {
        // Each empty sub-payload takes one byte of the packet and would take an entry of the
        // payload table, many times that.
        Case c{"a packet of empty sub-payloads", {}, {}, 200000};
        Payload empty;
        empty.stream = 1;
        empty.offset = 100;
        empty.compressedDelta = 1;
        empty.subPayloads.resize(c.packetSize - 64);
        Packet p = OnePayload(empty);
        p.payloadLengthType = 3;
        c.packets = {p};
        cases.push_back(c);
    }
    return cases;
}

} // namespace

TEST(FrameMemory, ClaimedObjectSizesCostNoMoreThanTheFileHolds) {
    for (const Case &c : Cases()) {
        const std::vector<uint8_t> file = CraftedFile(kStreams, c.packets, c.packetSize);
        const uint64_t n = file.size();
        testsupport::MemoryReader reader;
        reader.bytes = file;
        testsupport::CountingAllocator alloc;
        // A larger request fails, and its failure would end the frames.
        alloc.largestBlock = n + 64 * 1024;
        ASFDemuxerRecord *d = nullptr;
        ASSERT_EQ(ASFDemuxerNew(&d, n, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                                testsupport::CountingFree, &alloc),
                  0)
            << c.name;
        int end = 0;
        std::vector<Frame> frames = NextFrames(d, SIZE_MAX, &end);
        EXPECT_EQ(end, errEndOfData) << c.name;
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_LE(alloc.peakBytes, 8 * n + (1u << 20)) << c.name << ": a file of " << n << " bytes";
        ASFDemuxerDispose(d);
        EXPECT_EQ(alloc.live, 0) << c.name;
    }
}
