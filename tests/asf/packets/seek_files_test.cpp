// Seeks on files with a preroll (ffmpeg's 3,100 ms, asfmux's 5,000 ms) through each kind of
// index and without one, against the frames of a full pass: an indexed seek lands on the
// packet of a key frame at or before the target, never a preroll early, everywhere up to
// the end of the presentation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asfdemuxer.h"
#include "packet_builder.h"
#include "test_callbacks.h"

namespace {

using packettest::Frame;

constexpr uint64_t kMs = 10000; // 100-nanosecond units per millisecond
constexpr int kVideo = 1;       // the video stream's number in every file here

struct Opened {
    explicit Opened(const std::string &name)
        : path(testsupport::FixturesDir() + "/asf-seek/" + name), file(testsupport::ReadFileBytes(path)) {
        reader.bytes = file;
        result = ASFDemuxerNew(&d, file.size(), testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                               testsupport::CountingFree, &alloc);
    }
    ~Opened() { ASFDemuxerDispose(d); }
    bool IndexInUse() const { return d->simpleIndexOffset != 0 || d->indexObjectOffset != 0; }

    std::string path;
    std::vector<uint8_t> file;
    testsupport::CountingAllocator alloc;
    testsupport::MemoryReader reader;
    ASFDemuxerRecord *d = nullptr;
    int result = -1;
};

struct Landing {
    int result = -1;
    uint64_t time = UINT64_MAX;
    int32_t packet = -1;
    std::vector<Frame> frames; // what follows the seek, to the end
};

Landing SeekOn(Opened &h, int64_t target) {
    Landing l;
    l.result = ASFDemuxerSeek(h.d, target, &l.time);
    l.packet = h.d->currentPacket;
    l.frames = packettest::NextFrames(h.d);
    return l;
}

const Frame *FirstKey(const std::vector<Frame> &frames, int stream) {
    auto at = std::find_if(frames.begin(), frames.end(), [&](const Frame &f) { return f.stream == stream && f.key; });
    return at == frames.end() ? nullptr : &*at;
}

// The latest key frame of the stream at or before `time`, or the first one.
uint64_t KeyAtOrBefore(const std::vector<Frame> &all, int stream, uint64_t time) {
    uint64_t first = UINT64_MAX;
    uint64_t latest = UINT64_MAX;
    for (const Frame &f : all) {
        if (f.stream != stream || !f.key) continue;
        first = std::min(first, f.time);
        if (f.time <= time && (latest == UINT64_MAX || f.time > latest)) latest = f.time;
    }
    return latest != UINT64_MAX ? latest : first;
}

// Targets every 250 ms from 0 to past the end of the presentation.
std::vector<int64_t> Targets(uint64_t playDuration) {
    std::vector<int64_t> targets;
    for (uint64_t t = 0; t <= playDuration + 500 * kMs; t += 250 * kMs) targets.push_back(static_cast<int64_t>(t));
    targets.push_back(static_cast<int64_t>(playDuration));
    return targets;
}

} // namespace

TEST(SeekOnFiles, IndexedSeeksLandOnAKeyFrameAtOrBeforeTheTarget) {
    for (const char *name : {"ff-simple-index.wmv", "gst-simple-index.wmv", "ff-index-object.wmv"}) {
        Opened full(name);
        ASSERT_EQ(full.result, 0) << full.path;
        ASSERT_GT(full.d->preroll, 0u) << full.path;
        ASSERT_TRUE(full.IndexInUse()) << full.path;
        const std::vector<Frame> all = packettest::NextFrames(full.d);
        const uint64_t interval = 1000 * kMs; // both muxers index every second

        for (int64_t target : Targets(full.d->playDuration)) {
            const uint64_t clamped = std::min<uint64_t>(target, full.d->playDuration);
            Opened h(name);
            Landing l = SeekOn(h, target);
            const std::string where = full.path + " target " + std::to_string(target);
            ASSERT_EQ(l.result, 0) << where;
            // The index was right, so it is still in use: nothing fell back to an estimate.
            EXPECT_TRUE(h.IndexInUse()) << where;
            EXPECT_LE(l.time, clamped) << where;
            ASSERT_FALSE(l.frames.empty()) << where;
            auto at = std::search(all.begin(), all.end(), l.frames.begin(), l.frames.end());
            EXPECT_TRUE(at != all.end() && at + l.frames.size() == all.end()) << where << ": not the full pass's tail";
            // The key frame a player starts from: at or before the target, and no further
            // back than the index's granularity (an interval, and one more for asfmux,
            // whose entries name the key before the one at their time).
            const Frame *key = FirstKey(l.frames, kVideo);
            ASSERT_NE(key, nullptr) << where;
            EXPECT_LE(key->time, std::max(clamped, KeyAtOrBefore(all, kVideo, 0))) << where;
            const uint64_t floor = clamped > 2 * interval ? clamped - 2 * interval : 0;
            EXPECT_GE(key->time, KeyAtOrBefore(all, kVideo, floor)) << where;
        }
    }
}

TEST(SeekOnFiles, FfmpegFileLandsWhereFfprobeStarts) {
    // Target (ms) -> the key frame (ms) that ffprobe's seek starts from.
    const struct {
        uint64_t target;
        uint64_t key;
    } cases[] = {{0, 46}, {2000, 1046}, {4000, 3046}, {5000, 4046}, {8000, 7046}, {9500, 8046}, {10046, 9046}};
    for (const char *name : {"ff-simple-index.wmv", "ff-index-object.wmv"}) {
        for (const auto &c : cases) {
            Opened h(name);
            ASSERT_EQ(h.result, 0) << h.path;
            Landing l = SeekOn(h, static_cast<int64_t>(c.target * kMs));
            ASSERT_EQ(l.result, 0) << name << " " << c.target;
            const Frame *key = FirstKey(l.frames, kVideo);
            ASSERT_NE(key, nullptr) << name << " " << c.target;
            EXPECT_EQ(key->time, c.key * kMs) << name << " " << c.target;
        }
    }
}

TEST(SeekOnFiles, IndexObjectLandsWhereTheSimpleIndexDoes) {
    Opened probe("ff-simple-index.wmv");
    ASSERT_EQ(probe.result, 0);
    for (int64_t target : Targets(probe.d->playDuration)) {
        Opened simple("ff-simple-index.wmv");
        Opened object("ff-index-object.wmv");
        ASSERT_EQ(object.result, 0);
        ASSERT_NE(object.d->indexObjectOffset, 0u);
        ASSERT_EQ(object.d->simpleIndexOffset, 0u);
        Landing a = SeekOn(simple, target);
        Landing b = SeekOn(object, target);
        EXPECT_EQ(a.result, b.result) << target;
        EXPECT_EQ(a.packet, b.packet) << target;
        EXPECT_EQ(a.time, b.time) << target;
        EXPECT_NE(object.d->indexObjectOffset, 0u) << target;
    }
}

TEST(SeekOnFiles, WithoutAnIndexTheEstimateIsTakenWhereItLands) {
    Opened full("ff-no-index.wmv");
    ASSERT_EQ(full.result, 0);
    ASSERT_FALSE(full.IndexInUse());
    const std::vector<Frame> all = packettest::NextFrames(full.d);
    uint64_t previous = 0;
    for (int64_t target : Targets(full.d->playDuration)) {
        Opened h("ff-no-index.wmv");
        Landing l = SeekOn(h, target);
        const uint64_t clamped = std::min<uint64_t>(target, full.d->playDuration);
        // The packet spread over the play duration, the target taken once.
        const uint64_t expected = clamped / kMs * full.d->dataPacketsCount / (full.d->playDuration / kMs);
        if (expected >= full.d->dataPacketsCount) {
            EXPECT_EQ(l.result, errEndOfData) << target;
            continue;
        }
        ASSERT_EQ(l.result, 0) << target;
        EXPECT_EQ(static_cast<uint64_t>(l.packet), expected) << target;
        EXPECT_GE(l.time, previous) << target;
        previous = l.time;
        auto at = std::search(all.begin(), all.end(), l.frames.begin(), l.frames.end());
        EXPECT_TRUE(at != all.end() && at + l.frames.size() == all.end()) << target;
    }
}
