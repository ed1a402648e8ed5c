// The packet layer over files that ffmpeg wrote: seeking by their Simple Index, rescans,
// packets from a client, streams dropped midway, and every failure of a callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asf_guids.h"
#include "asfdemuxer.h"
#include "byte_cursor.h"
#include "packet_builder.h"
#include "test_callbacks.h"

namespace {

using testsupport::CountingAllocator;
using testsupport::MemoryReader;

using packettest::Frame;

// A fixture's path under the fixtures folder (`folder`/`name`).
std::string FixturePath(const std::string &name, const std::string &folder = "asf") {
    return testsupport::FixturesDir() + "/" + folder + "/" + name;
}

class Opened {
public:
    explicit Opened(const std::string &name, uint64_t fileSize = 0)
        : Opened(FixturePath(name), testsupport::ReadFileBytes(FixturePath(name)), fileSize) {}
    // A file's bytes (perhaps changed), opened over `fileSize` bytes or all of them.
    Opened(std::string where, std::vector<uint8_t> bytes, uint64_t fileSize = 0)
        : path(std::move(where)), file(std::move(bytes)) {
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

namespace {
// Over only the header ASFDemuxerNew learns of no packet that the input holds: every frame
// larger than the allowance grows in steps as its bytes come.
uint64_t HeaderAlone(const std::string &name) {
    Opened full(name);
    return full.result == 0 ? full.d->firstPacketOffset : 0;
}
} // namespace

TEST(RealFiles, FramesThatTheGivenSizeDoesNotHoldComeTheSameAsTheyGrow) {
    Opened full("pk-huge-frames.wmv");
    ASSERT_EQ(full.result, 0) << full.path;
    const auto expected = full.Frames();
    size_t largest = 0;
    for (const Frame &f : expected) largest = std::max(largest, f.bytes.size());
    ASSERT_GT(largest, 100000u) << "frames that outgrow the allowance";

    Opened grown("pk-huge-frames.wmv", HeaderAlone("pk-huge-frames.wmv"));
    ASSERT_EQ(grown.result, 0);
    int end = 0;
    EXPECT_EQ(grown.Frames(SIZE_MAX, &end), expected);
    EXPECT_EQ(end, errEndOfData);
}

TEST(RealFiles, AFileCutShortGivesEveryFrameBeforeTheCutThenTheReadersError) {
    for (const std::string name : {"pk-big-frames.wmv", "pk-small-packets.asf"}) {
        Opened full(name);
        ASSERT_EQ(full.result, 0) << full.path;
        const uint64_t first = full.d->firstPacketOffset;
        const uint64_t size = full.d->maxDataPacketSize;
        const uint64_t packets = full.d->dataPacketsCount;
        ASSERT_GT(packets, 8u) << name;
        for (uint64_t whole : {uint64_t{1}, packets / 3, packets - 2}) {
            for (uint64_t into : {uint64_t{0}, size / 2}) {
                // What the packets before the cut give.
                Opened before(name);
                before.d->dataPacketsCount = whole;
                const auto expected = before.Frames();

                std::vector<uint8_t> bytes = full.file;
                bytes.resize(first + whole * size + into);
                Opened cut(name + " cut short", bytes);
                ASSERT_EQ(cut.result, 0) << cut.path;
                int end = 0;
                EXPECT_EQ(cut.Frames(SIZE_MAX, &end), expected) << name << " cut at " << bytes.size();
                EXPECT_EQ(end, cut.reader.pastEndCode) << name << " cut at " << bytes.size();
            }
        }
    }
}

TEST(RealFiles, EveryFailedCallbackIsTheResultAndLeaksNothing) {
    const struct {
        std::string name;
        uint64_t fileSize; // 0: the whole file
        int64_t seekTo;
    } files[] = {{"pk-small-packets.asf", 0, 5000000},
                 {"pk-huge-frames.wmv", HeaderAlone("pk-huge-frames.wmv"), 1000000}};
    for (const auto &file : files) {
        for (bool failRead : {false, true}) {
            for (long k = 1;; ++k) {
                Opened h(file.name, file.fileSize);
                if (h.result != 0) break; // a failure inside ASFDemuxerNew belongs to the header tests
                long base = failRead ? h.reader.reads : h.alloc.allocations;
                (failRead ? h.reader.failAt : h.alloc.failAt) = base + k;
                int end = 0;
                h.Frames(SIZE_MAX, &end);
                uint64_t landing;
                int seek = ASFDemuxerSeek(h.d, file.seekTo, &landing);
                long reached = failRead ? h.reader.reads : h.alloc.allocations;
                int injected = failRead ? h.reader.failureCode : h.alloc.failureCode;
                h.Dispose();
                EXPECT_EQ(h.alloc.live, 0) << file.name << (failRead ? " read " : " allocation ") << k;
                if (reached < base + k) {
                    EXPECT_EQ(end, errEndOfData) << file.name;
                    EXPECT_EQ(seek, 0) << file.name;
                    break;
                }
                EXPECT_TRUE(end == injected || seek == injected || seek == 0) << file.name << " " << k;
            }
        }
    }
}

namespace {

// The pair that GStreamer's asfmux made of the same sources: written as a live encoder
// writes (Broadcast flag; File Size, Data Packets Count and durations 0; a Data Object
// size of its header alone), and as a file. Both hold the same packets.
const std::string kLiveFile = "gst-streamable.asf";
const std::string kRecordedTwin = "gst-recorded.asf";

std::vector<uint8_t> LiveFixture(const std::string &name) {
    return testsupport::ReadFileBytes(FixturePath(name, "asf-live"));
}

void PutU64(std::vector<uint8_t> &file, uint64_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) file.at(at + i) = static_cast<uint8_t>(v >> 8 * i);
}

// Where the Data Object begins: behind the Header Object, whose size follows its GUID.
uint64_t DataObjectAt(const std::vector<uint8_t> &file) {
    media::ByteCursor header(file);
    header.skip(16);
    return header.u64le();
}

// Offset of the File Properties Flags.
uint64_t FilePropertiesFlagsAt(const std::vector<uint8_t> &file) {
    for (uint64_t at = 30; at + 16 <= file.size(); ++at)
        if (asf::GuidEquals(file.data() + at, asf::kFilePropertiesObject)) return at + 24 + 64;
    return 0;
}

// The recorded twin's frames up to the end of its first `packets` packets (all when 0).
std::vector<Frame> TwinFrames(uint64_t packets = 0) {
    Opened twin(FixturePath(kRecordedTwin, "asf-live"), LiveFixture(kRecordedTwin));
    EXPECT_EQ(twin.result, 0) << twin.path;
    if (twin.result != 0) return {};
    if (packets) twin.d->dataPacketsCount = packets;
    int end = 0;
    auto frames = twin.Frames(SIZE_MAX, &end);
    EXPECT_EQ(end, errEndOfData);
    return frames;
}

} // namespace

TEST(LiveEncoderFiles, GiveTheFramesOfTheirRecordedTwin) {
    const std::vector<Frame> expected = TwinFrames();
    ASSERT_GT(expected.size(), 20u);

    Opened live(FixturePath(kLiveFile, "asf-live"), LiveFixture(kLiveFile));
    ASSERT_EQ(live.result, 0) << live.path;
    ASSERT_EQ(live.d->fileFlags & 1, 1u) << "Broadcast flag";
    ASSERT_EQ(live.d->dataPacketsCount, 0u);
    EXPECT_EQ(live.d->inputSize, live.file.size());
    EXPECT_EQ(live.d->dataObjectEnd, live.d->firstPacketOffset); // its header alone: it ends where the packets begin
    int end = 0;
    auto frames = live.Frames(SIZE_MAX, &end);
    EXPECT_EQ(end, errEndOfData);
    EXPECT_TRUE(frames == expected) << frames.size() << " frames, the twin has " << expected.size();
    Frame f;
    EXPECT_EQ(packettest::NextFrame(live.d, f), errEndOfData); // and stays at the end

    // Not seekable: a seek goes back to the first packet, as for any such file.
    uint64_t landing = UINT64_MAX;
    EXPECT_EQ(ASFDemuxerSeek(live.d, 10000000, &landing), 0);
    EXPECT_EQ(landing, UINT64_MAX);
    EXPECT_TRUE(live.Frames() == expected);
    live.Dispose();
    EXPECT_EQ(live.alloc.live, 0);
}

// What no encoder wrote, made from the pair: a Broadcast flag with Data Object sizes that
// hold packets or not, bytes behind the packets, a cut or broken packet.
TEST(LiveEncoderFiles, PacketsEndAtTheDataObjectOrTheInput) {
    const std::vector<uint8_t> liveBytes = LiveFixture(kLiveFile);
    const std::vector<uint8_t> twinBytes = LiveFixture(kRecordedTwin);
    ASSERT_FALSE(liveBytes.empty());
    ASSERT_FALSE(twinBytes.empty());
    const uint64_t dataAt = DataObjectAt(liveBytes);
    const uint64_t packetsAt = dataAt + 50;
    constexpr uint64_t kPacket = 4800;
    ASSERT_EQ((liveBytes.size() - packetsAt) % kPacket, 0u);
    const uint64_t packetCount = (liveBytes.size() - packetsAt) / kPacket;
    ASSERT_GE(packetCount, 3u);

    struct Case {
        const char *what;
        bool fromTwin; // the recorded twin with the Broadcast flag added
        std::optional<uint64_t> dataObjectSize;
        std::vector<uint8_t> appended;
        uint64_t cutFromEnd;
        std::optional<uint64_t> brokenPacket; // its first byte announces opaque data
        uint64_t packetsDelivered;            // 0: all
    };
    const std::vector<Case> cases = {
        {"size of two packets, the third and garbage behind",
         false,
         50 + 2 * kPacket,
         std::vector<uint8_t>(kPacket + 100, 0x2A),
         0,
         {},
         2},
        {"size of its header, garbage of a whole packet behind",
         false,
         {},
         std::vector<uint8_t>(kPacket, 0xFF),
         0,
         {},
         0},
        {"size of its header, the last packet cut", false, {}, {}, 100, {}, packetCount - 1},
        {"size below its header", false, 0, {}, 0, {}, 0},
        {"a packet that cannot be parsed", false, {}, {}, 0, 1, 1},
        {"a recorded file with its index behind the packets", true, {}, {}, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.fromTwin ? twinBytes : liveBytes;
        if (c.fromTwin) {
            const uint64_t flags = FilePropertiesFlagsAt(bytes);
            ASSERT_NE(flags, 0u);
            bytes.at(flags) |= 1;
        }
        if (c.dataObjectSize) PutU64(bytes, dataAt + 16, *c.dataObjectSize);
        bytes.insert(bytes.end(), c.appended.begin(), c.appended.end());
        bytes.resize(bytes.size() - c.cutFromEnd);
        if (c.brokenPacket) bytes.at(packetsAt + *c.brokenPacket * kPacket) = 0x90;

        Opened h("crafted", bytes);
        ASSERT_EQ(h.result, 0);
        int end = 0;
        auto frames = h.Frames(SIZE_MAX, &end);
        EXPECT_EQ(end, errEndOfData);
        auto expected = TwinFrames(c.packetsDelivered);
        EXPECT_TRUE(frames == expected) << frames.size() << " frames, expected " << expected.size();
        Frame f;
        EXPECT_EQ(packettest::NextFrame(h.d, f), errEndOfData);
    }
}
