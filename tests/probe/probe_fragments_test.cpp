// Fragmented movies: the probe decides by 'moov' alone. It reads nothing past the first
// 'moov', so the same file cut just after it gets the same verdict, and what lies inside
// 'mvex' (defaults for the fragments) cannot change it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mediaprobe.h"
#include "test_callbacks.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TracingReader {
    testsupport::MemoryReader memory;
    uint64_t furthest = 0; // one past the last byte a read asked for
};

int TracingRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *r = static_cast<TracingReader *>(refcon);
    // Recorded before the read is tried, so a refused request past the end counts as well as a
    // successful one.
    r->furthest = std::max(r->furthest, offset + size);
    return testsupport::MemoryRead(&r->memory, buffer, offset, size);
}

struct Look {
    ProbeVerdict verdict{};
    uint64_t furthest = 0;
};

// Runs the probe on the file's true size, checks that it succeeds and frees every block, and
// returns the verdict with the furthest byte requested.
Look Probe(const Bytes &file) {
    testsupport::CountingAllocator alloc;
    TracingReader reader;
    reader.memory.bytes = file;
    Look look;
    EXPECT_EQ(ProbeDecide(TracingRead, &reader, file.size(), testsupport::CountingAlloc, testsupport::CountingFree,
                          &alloc, &look.verdict),
              0);
    EXPECT_EQ(alloc.live, 0);
    look.furthest = reader.furthest;
    return look;
}

// Big-endian: the bytes 00 00 01 10 give 272. The caller must make sure that four bytes exist at
// the offset.
uint32_t Be32At(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Start and end of the first top-level atom of `type`.
std::pair<size_t, size_t> TopLevel(const Bytes &file, const char *type) {
    // Hops from header to header: with a 24-byte atom in front, a 'moov' of 700 bytes gives {24,
    // 724}. The end comes from the size field and is not compared with the file's length. {0, 0}
    // means not found.
    for (size_t at = 0; at + 8 <= file.size();) {
        const size_t size = Be32At(file, at);
        // A size below 8 cannot cover its own header, and a size of 0 would keep the loop in place
        // forever.
        if (size < 8) break;
        if (std::memcmp(&file[at + 4], type, 4) == 0) return {at, at + size};
        at += size;
    }
    return {0, 0};
}

std::string Dir() { return testsupport::FixturesDir() + "/fragments"; }

TEST(ProbeFragments, AFragmentedMovieIsDecidedByItsMoovAlone) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code overload a missing directory gives an empty list instead of an
    // exception, and the count check below reports it.
    for (const auto &entry : std::filesystem::directory_iterator(Dir(), ec))
        if (entry.path().extension() != ".packets") names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting keeps the order of failures the same between runs.
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 14u) << "fixtures missing in " << Dir();
    for (const std::string &name : names) {
        const Bytes file = testsupport::ReadFileBytes(Dir() + "/" + name);
        const size_t moovEnd = TopLevel(file, "moov").second;
        ASSERT_GT(moovEnd, 0u) << name;
        const Look whole = Probe(file);
        EXPECT_EQ(whole.verdict.container, kProbeContainerMovie) << name;
        EXPECT_LE(whole.furthest, moovEnd) << name << ": read past 'moov'";
        // The cut copy also has a smaller claimed size, so this shows that the verdict does not
        // depend on the length behind 'moov' either.
        const Look moovOnly = Probe(Bytes(file.begin(), file.begin() + long(moovEnd)));
        EXPECT_EQ(moovOnly.verdict.playable, whole.verdict.playable) << name;
        EXPECT_STREQ(moovOnly.verdict.reason, whole.verdict.reason) << name;
        if (name == "probe_alac.mp4") {
            EXPECT_EQ(whole.verdict.playable, 0);
            EXPECT_STREQ(whole.verdict.reason, "track 2: sound 'alac'");
        } else {
            EXPECT_EQ(whole.verdict.playable, 1) << name << ": " << whole.verdict.reason;
        }
    }
}

// Whatever 'mvex' holds, short, cut or malformed, the verdict is the one of the same movie
// without it.
TEST(ProbeFragments, NothingInsideMvexChangesTheVerdict) {
    const Bytes file = testsupport::ReadFileBytes(Dir() + "/probe_alac.mp4");
    const auto [moovStart, moovEnd] = TopLevel(file, "moov");
    // 'mvex' inside 'moov'.
    size_t mvex = 0, mvexEnd = 0;
    // Starts behind the 8-byte header of 'moov' and steps over its children by their size fields.
    // There is no guard against a zero size, so the fixture must be well formed.
    for (size_t at = moovStart + 8; at + 8 <= moovEnd; at += Be32At(file, at))
        if (std::memcmp(&file[at + 4], "mvex", 4) == 0) {
            mvex = at;
            mvexEnd = at + Be32At(file, at);
        }
    ASSERT_GT(mvex, 0u);
    const Look expected = Probe(file);
    // The baseline has to be unplayable: if damage in 'mvex' made the probe drop its evidence, the
    // verdict would turn playable and the comparison below would show it.
    ASSERT_EQ(expected.verdict.playable, 0);
    // Each change works on a fresh copy, so the damages do not add up.
    auto with = [&](auto change) {
        Bytes b = file;
        change(b);
        return Probe(b);
    };
    auto put32 = [](Bytes &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // Every entry overwrites only the size field of the first child, at mvex + 8; the file keeps
    // its length and the sizes of 'moov' and 'mvex' stay intact. For a 40-byte 'mvex' the first
    // entry writes 104, so the child claims to end 72 bytes past its parent.
    const std::vector<std::pair<const char *, std::function<void(Bytes &)>>> changes = {
        {"first child past mvex", [&](Bytes &b) { put32(b, mvex + 8, uint32_t(mvexEnd - mvex + 64)); }},
        {"first child of size 3", [&](Bytes &b) { put32(b, mvex + 8, 3); }},
        {"trex cut to 12 bytes", [&](Bytes &b) { put32(b, mvex + 8, 12); }},
        {"first child a 64-bit size below 16", [&](Bytes &b) { put32(b, mvex + 8, 1); }},
    };
    for (const auto &[what, change] : changes) {
        const Look look = with(change);
        EXPECT_EQ(look.verdict.playable, expected.verdict.playable) << what;
        EXPECT_STREQ(look.verdict.reason, expected.verdict.reason) << what;
    }
}

} // namespace
