// asfinfo's frame and seek listings over crafted packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frames.h"
#include "packet_builder.h"

using namespace packettest;

namespace {

// Captures what PrintFrameListing writes by sending it to a temporary file. The position right
// after printing is the length of the text, so ftell has to come before rewind.
std::string Listing(HandBuilt &h, const FrameListingOptions &options, int &exitCode) {
    FILE *out = std::tmpfile();
    exitCode = PrintFrameListing(h.d, options, out);
    std::string text(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    return text;
}

// The replicated data declares exactly the size of `data` and the offset stays 0, so this one
// payload completes its frame.
Packet OneFrame(uint8_t stream, uint32_t timeMs, std::vector<uint8_t> data, bool key) {
    Payload p;
    p.stream = stream;
    p.key = key;
    p.replicated = SizeAndTime(static_cast<uint32_t>(data.size()), timeMs);
    p.data = std::move(data);
    Packet packet;
    packet.payloads = {p};
    return packet;
}

} // namespace

TEST(FrameListing, PrintsOneJsonLinePerFrameWithItsCrc) {
    HandBuilt h(64, {OneFrame(2, 40, {0, 1, 2, 3}, true), OneFrame(1, 80, {5, 6, 7}, false)});
    int exitCode = -1;
    EXPECT_EQ(Listing(h, {}, exitCode),
              "{\"stream\":2,\"size\":4,\"time\":400000,\"key\":true,\"crc32\":\"8bb98613\"}\n"
              "{\"stream\":1,\"size\":3,\"time\":800000,\"key\":false,\"crc32\":\"31b429dc\"}\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(h.alloc.live, 4); // every frame went back to the client's FreeProc
}

TEST(FrameListing, SeekLinePrecedesTheCountedFrames) {
    HandBuilt h(64,
                {OneFrame(2, 0, {0, 1, 2, 3}, true), OneFrame(2, 100, {5, 6, 7}, true), OneFrame(2, 200, {9}, true)});
    // The seek runs on fields that the header parser would normally fill. Times are in 100 ns
    // units: the target 1000000 is 100 ms, where packet 1 holds the frame, inside a play duration
    // of 300 ms.
    h.d->seekable = 1;
    h.d->playDuration = 3000000;
    FrameListingOptions options;
    options.seekTime = 1000000;
    options.count = 1;
    int exitCode = -1;
    EXPECT_EQ(Listing(h, options, exitCode),
              "{\"result\":0,\"landingTime\":1000000,\"currentPacket\":1}\n"
              "{\"stream\":2,\"size\":3,\"time\":1000000,\"key\":true,\"crc32\":\"31b429dc\"}\n");
    EXPECT_EQ(exitCode, 0);

    h.d->seekable = 0;
    options.count.reset();
    // The 62 characters are the whole seek line with its newline and the beginning of the first
    // frame line. They show that frames still follow when no landing time exists.
    EXPECT_EQ(Listing(h, options, exitCode).substr(0, 62),
              "{\"result\":0,\"landingTime\":null,\"currentPacket\":-1}\n{\"stream\":2");
}

TEST(FrameListing, MalformedPacketEndsTheListingReadInPart) {
    // A default Packet announces multiple payloads but holds none, which is malformed.
    HandBuilt h(64, {OneFrame(2, 0, {1}, true), Packet{}});
    int exitCode = -1;
    std::string text = Listing(h, {}, exitCode);
    EXPECT_EQ(exitCode, kExitReadInPart);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "the frame before the packet is listed";
}
