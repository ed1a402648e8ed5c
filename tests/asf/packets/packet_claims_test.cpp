// A packet's payload table is sized by what the packet holds, within a limit that no muxer's
// packet reaches: a huge packet of one-byte sub-payloads cannot make it many times the input.
#include <gtest/gtest.h>

#include "packet_builder.h"

using namespace packettest;

TEST(PacketClaims, TinySubPayloadsKeepThePayloadTableSmall) {
    constexpr uint32_t kPacketSize = 1u << 20;
    Payload p;
    p.stream = 1;
    p.compressedDelta = 1;
    p.subPayloads.assign(400000, std::vector<uint8_t>{7});
    Packet packet;
    packet.multiple = false;
    packet.payloads = {p};
    HandBuilt h(kPacketSize, {packet});
    int end = 0;
    const std::vector<Frame> frames = h.All(&end);
    EXPECT_EQ(end, errEndOfData);
    EXPECT_EQ(frames.size(), 4096u) << "the packet's first sub-payloads, up to the limit";
    EXPECT_EQ(frames.back().time, 4095u * 10000);
    const uint64_t n = HandBuilt::kFirstPacketOffset + kPacketSize;
    EXPECT_LE(h.alloc.peakBytes, 8 * n + (1u << 20));
}
