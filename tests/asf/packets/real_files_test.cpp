// The packet layer over files that ffmpeg wrote: seeking by their Simple Index, rescans,
// packets from a client, streams dropped midway, and every failure of a callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asf_guids.h"
#include "asfdemuxer.h"
#include "packet_builder.h"
#include "test_callbacks.h"

namespace {

using testsupport::CountingAllocator;
using testsupport::MemoryReader;

using packettest::Frame;

class Opened {
public:
    explicit Opened(const std::string &name, uint64_t fileSize = 0) {
        path = testsupport::FixturesDir() + "/asf/" + name;
        file = testsupport::ReadFileBytes(path);
        reader.bytes = file;
        result = ASFDemuxerNew(&d, fileSize ? fileSize : file.size(), testsupport::MemoryRead, &reader,
                               testsupport::CountingAlloc, testsupport::CountingFree, &alloc);
    }
    ~Opened() { Dispose(); }
    void Dispose() {
        ASFDemuxerDispose(d);
        d = nullptr;
    }
    std::vector<Frame> Frames(size_t limit = SIZE_MAX, int *end = nullptr) {
        return packettest::NextFrames(d, limit, end);
    }

    std::string path;
    std::vector<uint8_t> file;
    CountingAllocator alloc;
    MemoryReader reader;
    ASFDemuxerRecord *d = nullptr;
    int result = -1;
};

// Offset of the Simple Index Object's header in a file, or 0.
uint64_t SimpleIndexObjectAt(const std::vector<uint8_t> &file) {
    for (size_t i = file.size() >= 16 ? file.size() - 16 : 0; i > 0; --i)
        if (asf::GuidEquals(file.data() + i, asf::kSimpleIndexObject)) return i;
    return 0;
}

} // namespace

TEST(RealFiles, SeekLandsOnAFrameOfTheFullPass) {
    Opened full("pk-seek.wmv");
    ASSERT_EQ(full.result, 0) << full.path;
    ASSERT_NE(full.d->simpleIndexOffset, 0u);
    auto all = full.Frames();
    ASSERT_GT(all.size(), 50u);

    uint64_t previous = 0;
    for (int64_t target : {0ll, 25000000ll, 50000000ll, 99000000ll}) {
        Opened h("pk-seek.wmv");
        uint64_t landing = UINT64_MAX;
        ASSERT_EQ(ASFDemuxerSeek(h.d, target, &landing), 0) << target;
        ASSERT_NE(landing, UINT64_MAX) << target;
        EXPECT_GE(landing, previous) << target;
        previous = landing;
        auto after = h.Frames(5);
        ASSERT_FALSE(after.empty()) << target;
        EXPECT_GE(after[0].time, landing) << target;
        // The frames that follow a seek are those of the full pass from there on.
        auto at = std::find(all.begin(), all.end(), after[0]);
        ASSERT_NE(at, all.end()) << target;
        EXPECT_TRUE(std::equal(after.begin(), after.end(), at)) << target;
    }
}

TEST(RealFiles, RescanFindsTheSimpleIndexBeyondTheWalk) {
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(testsupport::FixturesDir() + "/asf/pk-seek.wmv");
    uint64_t index = SimpleIndexObjectAt(bytes);
    ASSERT_NE(index, 0u);
    Opened h("pk-seek.wmv", index);
    ASSERT_EQ(h.result, 0);
    EXPECT_EQ(h.d->simpleIndexOffset, 0u);
    ASFDemuxerRescanForIndices(h.d);
    EXPECT_EQ(h.d->simpleIndexOffset, index + 24 + 32);
    EXPECT_EQ(h.d->currentPacket, -1); // the packet cursor is left alone
    uint64_t landing = UINT64_MAX;
    EXPECT_EQ(ASFDemuxerSeek(h.d, 50000000, &landing), 0);
}

TEST(RealFiles, PacketsFromTheClientGiveTheSameFrames) {
    Opened fromFile("pk-small-packets.asf");
    ASSERT_EQ(fromFile.result, 0) << fromFile.path;
    auto expected = fromFile.Frames();

    struct Feed {
        const Opened *h;
        uint64_t next;
        uint32_t lastSendTime;
        bool sendTimesInOrder;
    };
    static Feed *feed;
    Opened h("pk-small-packets.asf");
    Feed f{&h, 0, 0, true};
    feed = &f;
    ASFDemuxerSetGetNextPacketProc(h.d, [](void *, uint8_t *buffer) -> int {
        const ASFDemuxerRecord *d = feed->h->d;
        if (feed->next >= d->dataPacketsCount) return -39;
        std::memcpy(buffer, feed->h->file.data() + d->firstPacketOffset + feed->next * d->maxDataPacketSize,
                    d->maxDataPacketSize);
        ++feed->next;
        uint32_t sendTime = 0, duration = 0;
        EXPECT_EQ(ASFDemuxerScanPacket(nullptr, buffer, &sendTime, &duration), 0);
        if (sendTime < feed->lastSendTime) feed->sendTimesInOrder = false;
        feed->lastSendTime = sendTime;
        return 0;
    });
    int end = 0;
    auto frames = h.Frames(SIZE_MAX, &end);
    EXPECT_EQ(end, -39);
    EXPECT_TRUE(frames == expected);
    EXPECT_TRUE(f.sendTimesInOrder);
    feed = nullptr;
}

TEST(RealFiles, DisposedStreamIsSkippedFromThePacketInHandOn) {
    Opened full("pk-big-frames.wmv");
    ASSERT_EQ(full.result, 0) << full.path;
    auto all = full.Frames();

    Opened h("pk-big-frames.wmv");
    auto first = h.Frames(5);
    ASSERT_EQ(first.size(), 5u);
    ASSERT_GT(h.d->payloadCount, h.d->payloadPosition); // payloads of both streams still in hand
    ASFDemuxerStreamDispose(ASFDemuxerStreamGet(h.d, 2));
    auto rest = h.Frames();
    std::vector<Frame> expected;
    for (size_t i = 5; i < all.size(); ++i)
        if (all[i].stream == 1) expected.push_back(all[i]);
    EXPECT_TRUE(rest == expected) << rest.size() << " frames, expected " << expected.size();
    h.Dispose();
    EXPECT_EQ(h.alloc.live, 0);
}

TEST(RealFiles, EveryFailedCallbackIsTheResultAndLeaksNothing) {
    for (bool failRead : {false, true}) {
        for (long k = 1;; ++k) {
            Opened h("pk-small-packets.asf");
            if (h.result != 0) break; // a failure inside ASFDemuxerNew belongs to the header tests
            long base = failRead ? h.reader.reads : h.alloc.allocations;
            (failRead ? h.reader.failAt : h.alloc.failAt) = base + k;
            int end = 0;
            h.Frames(SIZE_MAX, &end);
            uint64_t landing;
            int seek = ASFDemuxerSeek(h.d, 5000000, &landing);
            long reached = failRead ? h.reader.reads : h.alloc.allocations;
            int injected = failRead ? h.reader.failureCode : h.alloc.failureCode;
            h.Dispose();
            EXPECT_EQ(h.alloc.live, 0) << (failRead ? "read " : "allocation ") << k;
            if (reached < base + k) {
                EXPECT_EQ(end, errEndOfData);
                EXPECT_EQ(seek, 0);
                break;
            }
            EXPECT_TRUE(end == injected || seek == injected || seek == 0) << k;
        }
    }
}
