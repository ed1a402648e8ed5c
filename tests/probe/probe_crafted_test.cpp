// Bytes no encoder writes: the first atom's size and type, the FLV walk's limits and
// hostile sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mediaprobe.h"
#include "test_callbacks.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    ProbeVerdict verdict{};
    long reads = 0;
    long live = 0;
    uint64_t furthest = 0; // one past the last byte any successful read delivered
};

// Reads that record how far into the file they reached.
struct TracingReader {
    testsupport::MemoryReader memory;
    uint64_t furthest = 0;
};

int TracingRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *r = static_cast<TracingReader *>(refcon);
    int err = testsupport::MemoryRead(&r->memory, buffer, offset, size);
    if (err == 0 && offset + size > r->furthest) r->furthest = offset + size;
    return err;
}

Outcome Probe(const Bytes &file, uint64_t claimedSize = 0) {
    testsupport::CountingAllocator alloc;
    TracingReader reader;
    reader.memory.bytes = file;
    Outcome out;
    EXPECT_EQ(ProbeDecide(TracingRead, &reader, claimedSize ? claimedSize : file.size(), testsupport::CountingAlloc,
                          testsupport::CountingFree, &alloc, &out.verdict),
              0);
    out.reads = reader.memory.reads;
    out.live = alloc.live;
    out.furthest = reader.furthest;
    EXPECT_EQ(out.live, 0);
    return out;
}

void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void Put24(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 3; ++i) b[at + i] = uint8_t(v >> (16 - 8 * i));
}

// 16 bytes: an atom header of the given size and type, zeros after.
Bytes AtomStart(uint32_t size, const char *type) {
    Bytes b(16, 0);
    Put32(b, 0, size);
    std::memcpy(&b[4], type, 4);
    return b;
}

TEST(ProbeFirstAtom, SizeAndTypeDecideWhetherTheFileIsLookedAtAsAMovie) {
    struct Row {
        uint32_t size;
        const char *type;
        bool movie;
    } rows[] = {
        {8, "wide", true},  {8, "free", false},         {8, "moov", false},   {1, "mdat", true},
        {9, "moov", true},  {9, "ftyp", true},          {9, "free", true},    {9, "pnot", true},
        {9, "mdat", true},  {0xFFFFFFFF, "moov", true}, {0, "moov", false},   {2, "ftyp", false},
        {7, "mdat", false}, {1, "wide", false},         {100, "skip", false}, {100, "MOOV", false},
    };
    for (const Row &r : rows) {
        const Outcome out = Probe(AtomStart(r.size, r.type));
        EXPECT_EQ(out.verdict.container, r.movie ? kProbeContainerMovie : kProbeContainerNone)
            << r.size << " " << r.type;
        EXPECT_EQ(out.verdict.playable, 1) << "nothing parses, nothing is evidence";
        EXPECT_LE(out.furthest, 16u);
    }
}

TEST(ProbeHostileSizes, AtomsThatClaimTheWholeDiskEndTheLookQuietly) {
    // A 64-bit 'moov' of 2^63 bytes, a 'moov' of 4 GiB over 16 bytes, an 'mdat' that
    // claims everything and a 'moov' behind it that is never reached.
    Bytes huge64(32, 0);
    Put32(huge64, 0, 1);
    std::memcpy(&huge64[4], "moov", 4);
    huge64[8] = 0x80;
    Bytes allOfIt = AtomStart(0xFFFFFFFF, "mdat");
    allOfIt.resize(64);
    for (const Bytes &file : {huge64, AtomStart(0xFFFFFFFF, "moov"), allOfIt}) {
        const Outcome out = Probe(file, ~0ull);
        EXPECT_EQ(out.verdict.playable, 1);
        EXPECT_LE(out.furthest, file.size());
    }
}

// An FLV file: the 9-byte header with the given data offset, the first previous-tag
// size, then tags appended by Tag().
struct Flv {
    Bytes bytes;
    explicit Flv(uint32_t dataOffset = 9) : bytes(dataOffset + 4, 0) {
        const uint8_t start[5] = {'F', 'L', 'V', 1, 5};
        std::memcpy(bytes.data(), start, sizeof start);
        Put32(bytes, 5, dataOffset);
    }
    // A tag of `type` whose data is `size` bytes starting with `first`; returns its offset.
    size_t Tag(uint8_t type, uint32_t size, uint32_t time, uint8_t first) {
        const size_t at = bytes.size();
        bytes.resize(at + 11 + size + 4, 0);
        bytes[at] = type;
        Put24(bytes, at + 1, size);
        Put24(bytes, at + 4, time);
        if (size) bytes[at + 11] = first;
        Put32(bytes, at + 11 + size, 11 + size);
        return at;
    }
    // Script data that fills the file up to `offset` for the next tag.
    void PadTo(size_t offset) { Tag(18, static_cast<uint32_t>(offset - bytes.size() - 15), 0, 2); }
};

constexpr uint8_t kMp3Audio = 0x2E, kAacAudio = 0xAF, kH263Video = 0x12, kVp6Video = 0x14, kAvcVideo = 0x17;

TEST(ProbeFlvWalk, TheFirstTagFollowsTheHeadersDataOffset) {
    Flv flv(9);
    EXPECT_EQ(flv.Tag(8, 10, 0, kAacAudio), 13u);
    const Outcome out = Probe(flv.bytes);
    EXPECT_EQ(out.verdict.container, kProbeContainerFLV);
    EXPECT_STREQ(out.verdict.reason, "FLV tag at 13: audio format 10 (AAC)");

    Flv wide(20); // a longer header: its extra bytes are skipped
    EXPECT_EQ(wide.Tag(9, 10, 0, kAvcVideo), 24u);
    EXPECT_STREQ(Probe(wide.bytes).verdict.reason, "FLV tag at 24: video codec 7 (AVC)");
}

TEST(ProbeFlvWalk, MpegAudioAndSorensonVideoPassEveryOtherCodecDoesNot) {
    Flv flv;
    flv.Tag(18, 30, 0, 0);
    flv.Tag(8, 20, 0, kMp3Audio);
    flv.Tag(9, 20, 0, kH263Video);
    flv.Tag(8, 20, 26, kMp3Audio);
    EXPECT_EQ(Probe(flv.bytes).verdict.playable, 1);
    const size_t vp6 = flv.Tag(9, 20, 100, kVp6Video);
    const Outcome out = Probe(flv.bytes);
    EXPECT_EQ(out.verdict.playable, 0);
    EXPECT_EQ(std::string(out.verdict.reason), "FLV tag at " + std::to_string(vp6) + ": video codec 4 (VP6)");
}

TEST(ProbeFlvWalk, TagsWithoutDataAreSkippedUnread) {
    Flv flv;
    flv.Tag(8, 0, 0, 0);
    flv.Tag(9, 0, 0, 0);
    // The byte where a data byte would be is the next tag's type (8): not a sound format.
    flv.Tag(8, 5, 0, kMp3Audio);
    EXPECT_EQ(Probe(flv.bytes).verdict.playable, 1);
}

TEST(ProbeFlvWalk, ATagAt1250MsIsExaminedOneAfterItIsNot) {
    for (uint32_t time : {1250u, 1251u, 0xFFFFFFu}) {
        Flv flv;
        flv.Tag(8, 10, 0, kMp3Audio);
        flv.Tag(8, 10, time, kAacAudio);
        EXPECT_EQ(Probe(flv.bytes).verdict.playable, time > 1250 ? 1 : 0) << time;
    }
    // The extended timestamp byte is not used.
    Flv flv;
    const size_t at = flv.Tag(8, 10, 100, kAacAudio);
    flv.bytes[at + 7] = 0xFF;
    EXPECT_EQ(Probe(flv.bytes).verdict.playable, 0);
}

TEST(ProbeFlvWalk, ATagStartingAt32768IsExaminedOneLaterIsNot) {
    for (size_t start : {size_t{0x8000}, size_t{0x8001}}) {
        Flv flv;
        flv.PadTo(start);
        EXPECT_EQ(flv.Tag(9, 10, 0, kVp6Video), start);
        const Outcome out = Probe(flv.bytes);
        EXPECT_EQ(out.verdict.playable, start > 0x8000 ? 1 : 0) << start;
    }
}

TEST(ProbeFlvWalk, SizesPastTheEndOrNearFourGigabytesStopTheWalk) {
    // A data size past the end: the next window is outside the file.
    Flv past;
    past.Tag(18, 10, 0, 0);
    Put24(past.bytes, 14, 0xFFFFFF);
    past.bytes.resize(past.bytes.size() + 100, 0);
    Outcome out = Probe(past.bytes);
    EXPECT_EQ(out.verdict.playable, 1);
    EXPECT_LE(out.furthest, past.bytes.size());
    EXPECT_EQ(out.reads, 3); // the sniff, the first tag, the failed window behind the claimed data

    // A data offset whose first tag would lie past 4 GiB does not wrap back into the
    // header: one failed window, nothing read at the start of the file.
    for (uint32_t dataOffset : {0xFFFFFFFCu, 0xFFFFFFFFu}) {
        Bytes header = {'F', 'L', 'V', 8, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        Put32(header, 5, dataOffset);
        out = Probe(header);
        EXPECT_EQ(out.verdict.playable, 1) << dataOffset;
        EXPECT_EQ(out.reads, 2);
    }
}

TEST(ProbeFlvWalk, AFileOfHeaderOnlyOrATagCutShortIsPlayable) {
    Flv flv;
    EXPECT_EQ(Probe(flv.bytes).verdict.playable, 1);
    flv.Tag(8, 10, 0, kAacAudio);
    flv.bytes.resize(13 + 11); // the data byte is missing
    EXPECT_EQ(Probe(flv.bytes).verdict.playable, 1);
}

TEST(ProbeVerdictText, EveryFieldIsFilledWhateverTheRecordHeld) {
    ProbeVerdict verdict;
    std::memset(&verdict, 0x55, sizeof verdict);
    Flv flv;
    flv.Tag(9, 10, 0, kVp6Video);
    testsupport::CountingAllocator alloc;
    testsupport::MemoryReader reader;
    reader.bytes = flv.bytes;
    ASSERT_EQ(ProbeDecide(testsupport::MemoryRead, &reader, flv.bytes.size(), testsupport::CountingAlloc,
                          testsupport::CountingFree, &alloc, &verdict),
              0);
    EXPECT_LT(std::strlen(verdict.reason), sizeof verdict.reason);
    // An empty file clears whatever the record held.
    reader.bytes = {};
    ProbeDecide(testsupport::MemoryRead, &reader, 0, testsupport::CountingAlloc, testsupport::CountingFree, &alloc,
                &verdict);
    EXPECT_EQ(verdict.playable, 1);
    EXPECT_EQ(verdict.container, kProbeContainerNone);
    EXPECT_STREQ(verdict.reason, "");
}

} // namespace
