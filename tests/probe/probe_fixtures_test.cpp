// The probe's decision over real and patched media: each rule's verdict, the evidence in
// words, and what a failing read or allocation at any point leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediaprobe.h"
#include "test_callbacks.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
    const char *file;
    bool playable;
    ProbeContainer container;
    const char *reason; // exact text
};

constexpr ProbeContainer kNone = kProbeContainerNone, kAsf = kProbeContainerASF, kMovie = kProbeContainerMovie,
                         kFlv = kProbeContainerFLV;

const Case kCases[] = {
    // ASF: only an encrypted stream counts, and only in a header the demuxer accepts.
    {"asf-plain.wmv", true, kAsf, ""},
    {"asf-encrypted.wmv", false, kAsf, "ASF stream 2 is encrypted"},
    {"asf-rejected-header.asf", true, kAsf, ""},
    {"asf-truncated.wmv", true, kAsf, ""},
    // Movies: the codecs the player lacks, in any track.
    {"mp4-aac.mp4", true, kMovie, ""},
    {"aac-moovlast.m4a", true, kMovie, ""},
    {"mov-pcm.mov", true, kMovie, ""},
    {"mov-alac.mov", false, kMovie, "track 2: sound 'alac'"},
    {"mov-svq1.mov", false, kMovie, "track 2: video 'SVQ1'"},
    {"mov-cinepak.mov", false, kMovie, "track 2: video 'cvid'"},
    {"mov-sound-QDM2.mov", false, kMovie, "track 2: sound 'QDM2'"},
    {"mov-sound-samr.mov", false, kMovie, "track 2: sound 'samr'"},
    {"mov-sound-sawb.mov", false, kMovie, "track 2: sound 'sawb'"},
    {"mov-sound-drms.mov", false, kMovie, "track 2: sound 'drms'"},
    {"mov-video-SVQ3.mov", false, kMovie, "track 1: video 'SVQ3'"},
    {"mov-video-drmi.mov", false, kMovie, "track 1: video 'drmi'"},
    // A code is looked up in its own handler's list only.
    {"mov-video-coded-alac.mov", true, kMovie, ""},
    {"mov-crossed-codes.mov", true, kMovie, ""},
    // The AAC descriptor: QCELP's object type, a missing DecSpecificInfo, the rate index.
    {"mp4-esds-qcelp.m4a", false, kMovie, "track 1: sound 'mp4a' object type 0xE1 (QCELP)"},
    {"mp4-esds-no-specific-info.m4a", false, kMovie, "track 1: sound 'mp4a' audio descriptor does not decode"},
    {"mp4-rate-index-12.m4a", true, kMovie, ""},
    {"mp4-rate-index-13.m4a", false, kMovie, "track 1: sound 'mp4a' audio descriptor does not decode"},
    {"mp4-rate-index-14.m4a", false, kMovie, "track 1: sound 'mp4a' audio descriptor does not decode"},
    {"mp4-rate-index-15.m4a", true, kMovie, ""},
    // Common encryption's protected entries ('encv', 'enca' with 'sinf'), moov first and
    // last, fragmented, and the schemes ffmpeg does not write.
    {"../protect/cenc.mp4", false, kMovie, "track 1: video 'encv' is protected: original format 'avc1', scheme 'cenc'"},
    {"../protect/cenc-fragmented.mp4", false, kMovie,
     "track 1: video 'encv' is protected: original format 'avc1', scheme 'cenc'"},
    {"../protect/cenc-hevc-eac3.mp4", false, kMovie,
     "track 1: video 'encv' is protected: original format 'hvc1', scheme 'cenc'"},
    {"../protect/cbcs-pattern-constant-iv-pssh.mp4", false, kMovie,
     "track 1: video 'encv' is protected: original format 'avc1', scheme 'cbcs'"},
    {"../protect/cenc-audio.m4a", false, kMovie,
     "track 1: sound 'enca' is protected: original format 'mp4a', scheme 'cenc'"},
    {"../protect/cenc-fragmented-senc-pssh.mp4", false, kMovie,
     "track 1: video 'encv' is protected: original format 'avc1', scheme 'cenc'"},
    // Codecs of today that are not protected stay with the player.
    {"../protect/hevc-main.mp4", true, kMovie, ""},
    {"../protect/av1-aom.mp4", true, kMovie, ""},
    {"../protect/opus.mp4", true, kMovie, ""},
    // The first atom decides whether the file is looked at as a movie.
    {"mov-free8-first.mov", true, kNone, ""},
    {"mov-wide-first.mov", false, kMovie, "track 2: sound 'alac'"},
    {"mov-mdat64-first.mov", false, kMovie, "track 2: sound 'alac'"},
    {"mp4-truncated.mp4", true, kMovie, ""},
    // FLV: the early tags only.
    {"flv-mp3-h263.flv", true, kFlv, ""},
    {"flv-aac.flv", false, kFlv, "FLV tag at 296: audio format 10 (AAC)"},
    {"flv-vp6.flv", false, kFlv, "FLV tag at 433: video codec 4 (VP6)"},
    {"flv-aac-after-1250ms.flv", true, kFlv, ""},
    {"flv-vp6-after-32768-bytes.flv", true, kFlv, ""},
    {"flv-large-frames.flv", true, kFlv, ""},
    {"flv-truncated.flv", true, kFlv, ""},
    // Too short to say anything.
    {"empty.mp4", true, kNone, ""},
    {"short.flv", true, kNone, ""},
    {"short.asf", true, kNone, ""},
};

struct ProbeRun {
    ProbeVerdict verdict{};
    int result = 0;
    long reads = 0;
    long allocations = 0;
    long live = 0;
};

ProbeRun Probe(const Bytes &file, long failAllocation = 0, long failRead = 0) {
    testsupport::CountingAllocator alloc;
    alloc.failAt = failAllocation;
    testsupport::MemoryReader reader;
    reader.bytes = file;
    reader.failAt = failRead;
    ProbeRun run;
    run.result = ProbeDecide(testsupport::MemoryRead, &reader, file.size(), testsupport::CountingAlloc,
                             testsupport::CountingFree, &alloc, &run.verdict);
    run.reads = reader.reads;
    run.allocations = alloc.allocations;
    run.live = alloc.live;
    return run;
}

Bytes Fixture(const char *name) { return testsupport::ReadFileBytes(testsupport::FixturesDir() + "/probe/" + name); }

TEST(ProbeFixtures, EachRuleGivesItsVerdictAndNamesTheEvidence) {
    for (const Case &c : kCases) {
        const Bytes file = Fixture(c.file);
        ASSERT_TRUE(!file.empty() || std::string(c.file) == "empty.mp4") << "missing fixture " << c.file;
        const ProbeRun run = Probe(file);
        EXPECT_EQ(run.result, 0) << c.file;
        EXPECT_EQ(run.verdict.playable, c.playable ? 1 : 0) << c.file;
        EXPECT_EQ(run.verdict.container, c.container) << c.file;
        EXPECT_STREQ(run.verdict.reason, c.reason) << c.file;
        EXPECT_EQ(run.live, 0) << c.file << ": every block comes back";
        EXPECT_GE(run.reads, 1) << c.file;
    }
}

// A failing read or allocation only ends the look: no block stays behind, and the
// verdict is the clean one or "playable", never evidence that is not there.
TEST(ProbeFixtures, AnyFailingCallOnlyEndsTheLook) {
    for (const Case &c : kCases) {
        const Bytes file = Fixture(c.file);
        const ProbeRun clean = Probe(file);
        for (long n = 1; n <= clean.allocations; ++n) {
            const ProbeRun run = Probe(file, n, 0);
            EXPECT_EQ(run.live, 0) << c.file << " allocation " << n;
            EXPECT_TRUE(run.verdict.playable || !clean.verdict.playable) << c.file << " allocation " << n;
        }
        for (long n = 1; n <= clean.reads; ++n) {
            const ProbeRun run = Probe(file, 0, n);
            EXPECT_EQ(run.live, 0) << c.file << " read " << n;
            EXPECT_TRUE(run.verdict.playable || !clean.verdict.playable) << c.file << " read " << n;
        }
    }
}

// Every prefix of a file that holds evidence: no crash, no read outside the bytes (the
// reader refuses them), nothing left behind.
TEST(ProbeFixtures, TruncationAtAnyPointLeavesNothingBehind) {
    for (const char *name : {"asf-encrypted.wmv", "mp4-esds-qcelp.m4a", "mov-cinepak.mov", "flv-vp6.flv"}) {
        const Bytes file = Fixture(name);
        const size_t step = file.size() / 300 + 1;
        for (size_t size = 0; size < file.size(); size += step) {
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
            const ProbeRun run = Probe(cut);
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.live, 0) << name << " cut at " << size;
        }
    }
}

} // namespace
