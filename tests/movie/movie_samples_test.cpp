// The sample walk over crafted sample tables: places, times, keys, the edit list's shift,
// tables that disagree, the end of the input, the seek, and every block given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "movie_builder.h"
#include "movie_samples.h"

using namespace moviebuild;

namespace {

// Every sample of a walk and how it ended.
struct Walked {
    int created = 0;
    std::vector<MovieSample> samples;
    int end = 0;
};

Walked WalkAll(const MovieMedia *media, uint64_t inputSize = UINT64_MAX) {
    Walked w;
    MovieSampleWalk *walk = nullptr;
    w.created = MovieSampleWalkNew(&walk, media, inputSize);
    if (w.created != 0) {
        EXPECT_EQ(walk, nullptr);
        return w;
    }
    MovieSample s;
    while ((w.end = MovieSampleWalkNext(walk, &s)) == 0) w.samples.push_back(s);
    EXPECT_EQ(MovieSampleWalkNext(walk, &s), w.end) << "an ended walk stays ended";
    MovieSampleWalkDispose(walk);
    return w;
}

struct Expected {
    uint64_t offset;
    uint32_t size;
    int64_t decodeTime, compositionTime, dts, pts;
    uint32_t duration, description;
    bool key;
};

void ExpectSamples(const Walked &w, const std::vector<Expected> &expected, const char *what) {
    ASSERT_EQ(w.samples.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const MovieSample &s = w.samples[i];
        const Expected &e = expected[i];
        EXPECT_EQ(s.index, i + 1) << what << ", sample " << i + 1;
        EXPECT_EQ(s.offset, e.offset) << what << ", sample " << i + 1;
        EXPECT_EQ(s.size, e.size) << what << ", sample " << i + 1;
        EXPECT_EQ(s.decodeTime, e.decodeTime) << what << ", sample " << i + 1;
        EXPECT_EQ(s.compositionTime, e.compositionTime) << what << ", sample " << i + 1;
        EXPECT_EQ(s.dts, e.dts) << what << ", sample " << i + 1;
        EXPECT_EQ(s.pts, e.pts) << what << ", sample " << i + 1;
        EXPECT_EQ(s.duration, e.duration) << what << ", sample " << i + 1;
        EXPECT_EQ(s.sampleDescriptionIndex, e.description) << what << ", sample " << i + 1;
        EXPECT_EQ(s.key, e.key ? 1 : 0) << what << ", sample " << i + 1;
        EXPECT_EQ(s.fragment, 0) << what << ", sample " << i + 1;
    }
}

// Five samples in two chunks: two of description 1 at 100, three of description 2 at 1000;
// decode durations 512, 512, 512, 256, 256; composition offsets 1024, 0, 512, 512, 512
// (the B-frame pattern); keys 1 and 4.
Bytes FiveSampleTables(const Bytes &stss = TableAtom("stss", 2, Words({1, 4}))) {
    return Cat({TableAtom("stsc", 2, Words({1, 2, 1, 2, 3, 2})),
                Atom("stsz", Cat({Zeros(4), Be32(0), Be32(5), Words({10, 20, 30, 40, 50})})),
                TableAtom("stco", 2, Words({100, 1000})), TableAtom("stts", 2, Words({3, 512, 2, 256})),
                TableAtom("ctts", 3, Words({1, 1024, 1, 0, 3, 512})), stss});
}

// A media of time scale 1000 under a movie of time scale 600, with the given edit list.
Bytes FiveSampleMovie(const Bytes &edts, const Bytes &tables = FiveSampleTables()) {
    return MovieFile({Track({Tkhd(1, 1, 600), edts,
                             Atom("mdia", {Mdhd(1000, 2048), Hdlr("vide"), Atom("minf", {Atom("stbl", tables)})})})});
}

TEST(MovieSampleWalk, GivesPlacesTimesAndKeysFromTheTables) {
    // An empty edit of 0.5 s (300 movie ticks: 500 media ticks) before media time 1024:
    // the shift is 524.
    Parsed p(FiveSampleMovie(Elst(1, {{300, -1}, {1200, 1024}})));
    ASSERT_EQ(p.result, 0);
    Walked w = WalkAll(p.media());
    ASSERT_EQ(w.created, 0);
    EXPECT_EQ(w.end, kMovieEndOfSamples);
    ExpectSamples(w,
                  {{100, 10, 0, 1024, -524, 500, 512, 1, true},
                   {110, 20, 512, 512, -12, -12, 512, 1, false},
                   {1000, 30, 1024, 1536, 500, 1012, 512, 2, false},
                   {1030, 40, 1536, 2048, 1012, 1524, 256, 2, true},
                   {1070, 50, 1792, 2304, 1268, 1780, 256, 2, false}},
                  "five samples");
}

// Six samples of 100 ticks each, composition times 0 to 500 (no 'ctts'), every one a key,
// under a movie whose time scale is the media's (1000), with the given edit list.
Bytes SixSampleMovie(const Bytes &edts, const Bytes &extraTables = {}, uint32_t movieScale = 1000) {
    const Bytes tables = Cat({TableAtom("stsc", 1, Words({1, 6, 1})), Atom("stsz", Cat({Zeros(4), Be32(1), Be32(6)})),
                              TableAtom("stco", 1, Words({0})), TableAtom("stts", 1, Words({6, 100})), extraTables});
    return MovieFile({Track({Tkhd(1, 1, 600), edts,
                             Atom("mdia", {Mdhd(1000, 600), Hdlr("soun"), Atom("minf", {Atom("stbl", tables)})})})},
                     movieScale);
}

// The presentation time of a sample is its composition time mapped through the first edit
// that holds it (whose range its span meets); one that no edit holds is discarded, mapped
// as for the nearest edit. Decode times move with it.
TEST(MovieSampleWalk, EveryEditOfTheEditListMapsTheTimes) {
    struct Mapped {
        int64_t pts;
        bool discard;
    };
    const struct {
        const char *what;
        Bytes edts;
        std::vector<Mapped> samples; // composition times 0, 100, ..., 500
        uint32_t movieScale = 1000;
    } cases[] = {
        {"no edit list", {}, {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}}},
        {"one edit of the whole media",
         Elst(0, {{600, 0}}),
         {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}}},
        {"priming: the edit starts at the second sample",
         Elst(0, {{500, 100}}),
         {{-100, 1}, {0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}}},
        {"an edit that starts inside a sample holds it",
         Elst(0, {{500, 150}}),
         {{-150, 1}, {-50, 0}, {50, 0}, {150, 0}, {250, 0}, {350, 0}}},
        {"an edit that ends inside a sample holds it",
         Elst(0, {{250, 0}}),
         {{0, 0}, {100, 0}, {200, 0}, {300, 1}, {400, 1}, {500, 1}}},
        {"an empty edit of 200, then media time 100 for 300",
         Elst(0, {{200, -1}, {300, 100}}),
         {{100, 1}, {200, 0}, {300, 0}, {400, 0}, {500, 1}, {600, 1}}},
        {"the same in version 1",
         Elst(1, {{200, -1}, {300, 100}}),
         {{100, 1}, {200, 0}, {300, 0}, {400, 0}, {500, 1}, {600, 1}}},
        {"a cut: two edits with the middle left out",
         Elst(0, {{200, 0}, {200, 400}}),
         {{0, 0}, {100, 0}, {200, 1}, {100, 1}, {200, 0}, {300, 0}}},
        {"an empty edit between two edits",
         Elst(0, {{200, 0}, {100, -1}, {200, 400}}),
         {{0, 0}, {100, 0}, {200, 1}, {200, 1}, {300, 0}, {400, 0}}},
        {"overlapping edits: the first that holds a time maps it",
         Elst(0, {{300, 100}, {300, 0}}),
         {{300, 0}, {0, 0}, {100, 0}, {200, 0}, {300, 1}, {400, 1}}},
        {"a last edit of duration 0 runs to the end",
         Elst(0, {{0, 200}}),
         {{-200, 1}, {-100, 1}, {0, 0}, {100, 0}, {200, 0}, {300, 0}}},
        {"an edit of duration 0 before another holds nothing",
         Elst(0, {{0, 0}, {600, 300}}),
         {{-300, 1}, {-200, 1}, {-100, 1}, {0, 0}, {100, 0}, {200, 0}}},
        {"rates other than 1 are taken as 1",
         Elst(0, {{300, 0, 0x20000}, {300, 300, 0}}),
         {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}}},
        {"empty edits only", Elst(0, {{600, -1}}), {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}}},
        {"a version-1 media time past 32 bits holds none of them",
         Elst(1, {{600, 0x100000000ll}}),
         {{-0x100000000ll, 1},
          {100 - 0x100000000ll, 1},
          {200 - 0x100000000ll, 1},
          {300 - 0x100000000ll, 1},
          {400 - 0x100000000ll, 1},
          {500 - 0x100000000ll, 1}}},
        // A movie scale of 600: an empty edit of one movie tick is 1.67 media ticks (2), and
        // two of them are converted together (3.33: 3), not one by one (4).
        {"an empty edit converted and rounded",
         Elst(0, {{1, -1}, {360, 0}}),
         {{2, 0}, {102, 0}, {202, 0}, {302, 0}, {402, 0}, {502, 0}},
         600},
        {"empty edits converted together",
         Elst(0, {{1, -1}, {1, -1}, {360, 0}}),
         {{3, 0}, {103, 0}, {203, 0}, {303, 0}, {403, 0}, {503, 0}},
         600},
        {"an edit's length converted: 120 movie ticks are 200 media ticks",
         Elst(0, {{120, 100}}),
         {{-100, 1}, {0, 0}, {100, 0}, {200, 1}, {300, 1}, {400, 1}},
         600},
    };
    for (const auto &c : cases) {
        Parsed p(SixSampleMovie(c.edts, {}, c.movieScale));
        ASSERT_EQ(p.result, 0) << c.what;
        Walked w = WalkAll(p.media());
        ASSERT_EQ(w.end, kMovieEndOfSamples) << c.what;
        ASSERT_EQ(w.samples.size(), c.samples.size()) << c.what;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            const MovieSample &s = w.samples[i];
            EXPECT_EQ(s.compositionTime, int64_t(100 * i)) << c.what << ", sample " << i + 1;
            EXPECT_EQ(s.pts, c.samples[i].pts) << c.what << ", sample " << i + 1;
            EXPECT_EQ(s.dts, s.pts) << c.what << ", sample " << i + 1 << ": no composition offsets";
            EXPECT_EQ(s.discard, c.samples[i].discard ? 1 : 0) << c.what << ", sample " << i + 1;
            EXPECT_EQ(s.reserved[0], 0) << c.what;
        }
    }
}

// Composition offsets are signed in either 'ctts' version; decode times are moved back by
// 'cslg''s shift, or without one by the most negative offset, and never forward.
TEST(MovieSampleWalk, CompositionOffsetsAndTheirShift) {
    const Bytes offsets0 = TableAtom("ctts", 3, Words({1, 200, 1, 0xFFFFFF9Cu, 4, 100}));
    const Bytes offsets1 = Atom("ctts", Cat({Be32(0x01000000), Be32(3), Words({1, 200, 1, 0xFFFFFF9Cu, 4, 100})}));
    const Bytes positive = TableAtom("ctts", 2, Words({1, 200, 5, 100}));
    const auto cslg0 = [](int32_t shift) { return Atom("cslg", Cat({Zeros(4), Be32(uint32_t(shift)), Zeros(16)})); };
    const auto cslg1 = [](int64_t shift) {
        return Atom("cslg", Cat({Be32(0x01000000), Be64(uint64_t(shift)), Zeros(32)}));
    };
    const struct {
        const char *what;
        Bytes tables;
        std::vector<int64_t> offsets;
        int64_t decodeShift;
    } cases[] = {
        {"version 0, a negative offset", offsets0, {200, -100, 100, 100, 100, 100}, 100},
        {"version 1, no 'cslg'", offsets1, {200, -100, 100, 100, 100, 100}, 100},
        {"version 1 with 'cslg' (32-bit)", Cat({offsets1, cslg0(300)}), {200, -100, 100, 100, 100, 100}, 300},
        {"'cslg' after 'ctts' or before", Cat({cslg0(150), offsets1}), {200, -100, 100, 100, 100, 100}, 150},
        {"version 1 with 'cslg' (64-bit)",
         Cat({offsets1, cslg1(5000000000ll)}),
         {200, -100, 100, 100, 100, 100},
         5000000000ll},
        {"a negative 'cslg' shift moves nothing", Cat({offsets1, cslg0(-50)}), {200, -100, 100, 100, 100, 100}, 0},
        {"a 'cslg' too short to hold its shift is passed over",
         Cat({offsets0, Atom("cslg", Zeros(6))}),
         {200, -100, 100, 100, 100, 100},
         100},
        {"offsets of 0 and more", positive, {200, 100, 100, 100, 100, 100}, 0},
        {"no offsets", {}, {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        Parsed p(SixSampleMovie({}, c.tables));
        ASSERT_EQ(p.result, 0) << c.what;
        Walked w = WalkAll(p.media());
        ASSERT_EQ(w.samples.size(), 6u) << c.what;
        for (size_t i = 0; i < 6; ++i) {
            const MovieSample &s = w.samples[i];
            EXPECT_EQ(s.decodeTime, int64_t(100 * i)) << c.what << ", sample " << i + 1;
            EXPECT_EQ(s.compositionTime, s.decodeTime + c.offsets[i]) << c.what << ", sample " << i + 1;
            EXPECT_EQ(s.pts, s.compositionTime) << c.what << ", sample " << i + 1;
            EXPECT_EQ(s.dts, s.decodeTime - c.decodeShift) << c.what << ", sample " << i + 1;
        }
    }
}

// Sizes from the 'stsz' header, 64-bit chunk offsets, no composition offsets and no
// sync-sample table: every sample is a key and is presented when decoded.
TEST(MovieSampleWalk, UniformSizesWideOffsetsAndNoOptionalTables) {
    Parsed p(MovieFile(
        {TableTrack("soun", {TableAtom("stsc", 1, Words({1, 3, 1})), Atom("stsz", Cat({Zeros(4), Be32(6), Be32(4)})),
                             TableAtom("co64", 2, Cat({Be64(0x100000000ull), Be64(0x200000000ull)})),
                             TableAtom("stts", 1, Words({4, 1024}))})}));
    ASSERT_EQ(p.result, 0);
    ExpectSamples(WalkAll(p.media()),
                  {{0x100000000ull, 6, 0, 0, 0, 0, 1024, 1, true},
                   {0x100000006ull, 6, 1024, 1024, 1024, 1024, 1024, 1, true},
                   {0x10000000Cull, 6, 2048, 2048, 2048, 2048, 1024, 1, true},
                   {0x200000000ull, 6, 3072, 3072, 3072, 3072, 1024, 1, true}},
                  "uniform");
}

// What the record leaves out, the walk still honours: the 'stsz' header's one size even
// beside a table, a one-entry 'ctts', an empty 'stss' (no sample is a key), and the
// chunk-offset table that came last.
TEST(MovieSampleWalk, TableRulesBeyondTheRecord) {
    Parsed p(MovieFile({TableTrack("vide", {TableAtom("stsc", 1, Words({1, 2, 1})),
                                            Atom("stsz", Cat({Zeros(4), Be32(7), Be32(2), Words({1, 2})})),
                                            TableAtom("stco", 1, Words({50})), TableAtom("co64", 1, Be64(900)),
                                            TableAtom("stts", 1, Words({2, 10})), TableAtom("ctts", 1, Words({2, 20})),
                                            TableAtom("stss", 0, {})})}));
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.media()->compositionOffsetCount, 0u);
    ExpectSamples(WalkAll(p.media()), {{900, 7, 0, 20, 0, 20, 10, 1, false}, {907, 7, 10, 30, 10, 30, 10, 1, false}},
                  "beyond the record");
}

// Version-1 composition offsets are signed: a negative one presents before decoding.
TEST(MovieSampleWalk, NegativeCompositionOffsets) {
    Parsed p(FiveSampleMovie(
        {}, Cat({TableAtom("stsc", 1, Words({1, 5, 1})), Atom("stsz", Cat({Zeros(4), Be32(1), Be32(5)})),
                 TableAtom("stco", 1, Words({0})), TableAtom("stts", 1, Words({5, 100})),
                 TableAtom("ctts", 3, Words({1, 0, 1, 0xFFFFFF9Cu, 3, 100}))})));
    ASSERT_EQ(p.result, 0);
    Walked w = WalkAll(p.media());
    ASSERT_EQ(w.samples.size(), 5u);
    EXPECT_EQ(w.samples[1].compositionTime, 0);
    EXPECT_EQ(w.samples[1].pts, 0);
    EXPECT_EQ(w.samples[4].pts, 500);
}

// The number of samples is the 'stsz' count. A table that ends before it ends the walk
// with -1 after the samples that every table reached; entries past it are not read.
TEST(MovieSampleWalk, TablesThatEndEarlyEndTheWalkAfterWhatTheyCover) {
    const Bytes stsc = TableAtom("stsc", 1, Words({1, 2, 1}));
    const Bytes stco = TableAtom("stco", 2, Words({0, 100}));
    const Bytes stts = TableAtom("stts", 1, Words({4, 1}));
    const Bytes sizes = Atom("stsz", Cat({Zeros(4), Be32(0), Be32(4), Words({1, 1, 1, 1})}));
    const struct {
        const char *what;
        Bytes tables;
        size_t given;
        int end;
    } cases[] = {
        {"consistent", Cat({stsc, stco, stts, sizes}), 4, kMovieEndOfSamples},
        {"sizes for three", Cat({stsc, stco, stts, Atom("stsz", Cat({Zeros(4), Be32(0), Be32(4), Words({1, 1, 1})}))}),
         3, kMovieErrMalformed},
        {"durations for three", Cat({stsc, stco, TableAtom("stts", 2, Words({2, 1, 1, 1})), sizes}), 3,
         kMovieErrMalformed},
        {"one chunk", Cat({stsc, TableAtom("stco", 1, Words({0})), stts, sizes}), 2, kMovieErrMalformed},
        {"composition offsets for one", Cat({stsc, stco, stts, sizes, TableAtom("ctts", 2, Words({1, 0, 0, 5}))}), 1,
         kMovieErrMalformed},
        {"no sample-to-chunk table", Cat({stco, stts, sizes}), 0, kMovieErrMalformed},
        {"no chunk-offset table", Cat({stsc, stts, sizes}), 0, kMovieErrMalformed},
        {"no time-to-sample table", Cat({stsc, stco, sizes}), 0, kMovieErrMalformed},
        {"no sample-size table", Cat({stsc, stco, stts}), 0, kMovieEndOfSamples},
        {"longer tables than samples",
         Cat({stsc, TableAtom("stco", 3, Words({0, 100, 200})), TableAtom("stts", 1, Words({9, 1})),
              Atom("stsz", Cat({Zeros(4), Be32(0), Be32(4), Words({1, 1, 1, 1, 1, 1})})),
              TableAtom("stss", 3, Words({1, 3, 9}))}),
         4, kMovieEndOfSamples},
        {"chunks of no samples are passed over",
         Cat({TableAtom("stsc", 3, Words({1, 0, 1, 2, 0, 1, 3, 4, 1})), TableAtom("stco", 3, Words({0, 100, 200})),
              stts, sizes}),
         4, kMovieEndOfSamples},
        {"sample offsets past 2^64",
         Cat({stsc, TableAtom("co64", 2, Cat({Be64(UINT64_MAX - 1), Be64(0)})), stts, sizes}), 1, kMovieErrMalformed},
    };
    for (const auto &c : cases) {
        Parsed p(MovieFile({TableTrack("vide", {c.tables})}));
        ASSERT_EQ(p.result, 0) << c.what;
        Walked w = WalkAll(p.media());
        ASSERT_EQ(w.created, 0) << c.what;
        EXPECT_EQ(w.samples.size(), c.given) << c.what;
        EXPECT_EQ(w.end, c.end) << c.what;
    }
}

// A sample whose bytes go past the input's end ends the walk, also with 64-bit offsets.
TEST(MovieSampleWalk, TheInputsEndEndsTheWalk) {
    Parsed p(FiveSampleMovie({}));
    ASSERT_EQ(p.result, 0);
    const struct {
        uint64_t inputSize;
        size_t given;
        int end;
    } cases[] = {{1120, 5, kMovieEndOfSamples},
                 {1119, 4, kMovieErrEndOfInput},
                 {1029, 2, kMovieErrEndOfInput},
                 {109, 0, kMovieErrEndOfInput},
                 {0, 0, kMovieErrEndOfInput}};
    for (const auto &c : cases) {
        Walked w = WalkAll(p.media(), c.inputSize);
        EXPECT_EQ(w.samples.size(), c.given) << "input of " << c.inputSize;
        EXPECT_EQ(w.end, c.end) << "input of " << c.inputSize;
    }
}

TEST(MovieSampleWalk, ALeanMovieOrATrackWithoutMediaHasNoSampleTable) {
    Parsed lean(FiveSampleMovie({}), true);
    ASSERT_EQ(lean.result, 0);
    EXPECT_EQ(WalkAll(lean.media()).created, kMovieErrNoSampleTable);
    EXPECT_EQ(WalkAll(nullptr).created, kMovieErrNoSampleTable);
    // A track without a sample table at all has no samples in 'moov'.
    Parsed bare(MovieFile({Track({Tkhd(1, 1, 1), Atom("mdia", {Mdhd(1000, 0), Hdlr("vide")})})}));
    ASSERT_EQ(bare.result, 0);
    Walked w = WalkAll(bare.media());
    EXPECT_EQ(w.created, 0);
    EXPECT_EQ(w.end, kMovieEndOfSamples);
    EXPECT_TRUE(w.samples.empty());
}

// The walk takes one block from the movie's allocator and gives it back; a failed
// allocation is passed back unchanged.
TEST(MovieSampleWalk, AllocatesThroughTheMovieAndGivesEverythingBack) {
    testsupport::CountingAllocator alloc;
    testsupport::MemoryReader reader;
    const Bytes file = FiveSampleMovie({});
    reader.bytes = file;
    Movie *movie = nullptr;
    ASSERT_EQ(MovieNew(&movie, 0, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                       testsupport::CountingFree, &alloc),
              0);
    const long blocks = alloc.live, reads = reader.reads;
    alloc.failAt = alloc.allocations + 1;
    alloc.failureCode = -7777;
    MovieSampleWalk *walk = reinterpret_cast<MovieSampleWalk *>(&alloc); // overwritten
    EXPECT_EQ(MovieSampleWalkNew(&walk, movie->tracks->media, 5000), -7777);
    EXPECT_EQ(walk, nullptr);
    EXPECT_EQ(alloc.live, blocks);
    alloc.failAt = 0;
    ASSERT_EQ(MovieSampleWalkNew(&walk, movie->tracks->media, 5000), 0);
    EXPECT_EQ(alloc.live, blocks + 1);
    MovieSample s;
    while (MovieSampleWalkNext(walk, &s) == 0) {}
    EXPECT_EQ(MovieSampleWalkSeek(walk, 600, &s), 0);
    MovieSampleWalkDispose(walk);
    MovieSampleWalkDispose(nullptr);
    EXPECT_EQ(alloc.live, blocks);
    EXPECT_EQ(reader.reads, reads) << "the tables are in memory: the walk reads nothing";
    MovieDispose(movie);
    EXPECT_EQ(alloc.live, 0);
}

// The seek lands on the key sample with the latest presentation time at or before the
// asked time, else on the first key sample, and the walk goes on from there.
TEST(MovieSampleWalk, SeekFindsTheKeySampleAtOrBeforeATime) {
    // Keys 1 (pts 500) and 4 (pts 1524) under a shift of 524.
    Parsed p(FiveSampleMovie(Elst(0, {{300, -1}, {1200, 1024}})));
    ASSERT_EQ(p.result, 0);
    MovieSampleWalk *walk = nullptr;
    ASSERT_EQ(MovieSampleWalkNew(&walk, p.media(), UINT64_MAX), 0);
    const struct {
        int64_t time;
        uint64_t index;
    } cases[] = {{INT64_MIN, 1}, {-1000, 1}, {499, 1}, {500, 1}, {1523, 1}, {1524, 4}, {INT64_MAX, 4}};
    for (const auto &c : cases) {
        MovieSample found{}, next{};
        ASSERT_EQ(MovieSampleWalkSeek(walk, c.time, &found), 0) << c.time;
        EXPECT_EQ(found.index, c.index) << c.time;
        EXPECT_EQ(found.key, 1) << c.time;
        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << c.time;
        EXPECT_EQ(next.index, c.index) << c.time;
        EXPECT_EQ(next.pts, found.pts) << c.time;
        EXPECT_EQ(next.offset, found.offset) << c.time;
        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << c.time;
        EXPECT_EQ(next.index, c.index + 1) << c.time;
    }
    // A seek also restarts a walk that has ended.
    MovieSample s;
    while (MovieSampleWalkNext(walk, &s) == 0) {}
    ASSERT_EQ(MovieSampleWalkSeek(walk, 0, &s), 0);
    EXPECT_EQ(s.index, 1u);
    MovieSampleWalkDispose(walk);
}

// A seek may stop before the end of the tables once no later sample can be presented at or
// before its time; a negative composition offset lets a later sample come earlier, so the
// seek looks past a key presented after the time for one that is not.
TEST(MovieSampleWalk, SeekLooksAsFarAsACompositionOffsetCanReachBack) {
    // Every sample a key; decode times 0, 100, 200; presented at 1000, 0 and 700.
    Parsed p(FiveSampleMovie(
        {}, Cat({TableAtom("stsc", 1, Words({1, 3, 1})), Atom("stsz", Cat({Zeros(4), Be32(1), Be32(3)})),
                 TableAtom("stco", 1, Words({0})), TableAtom("stts", 1, Words({3, 100})),
                 TableAtom("ctts", 3, Words({1, 1000, 1, 0xFFFFFF9Cu, 1, 500}))})));
    ASSERT_EQ(p.result, 0);
    MovieSampleWalk *walk = nullptr;
    ASSERT_EQ(MovieSampleWalkNew(&walk, p.media(), UINT64_MAX), 0);
    const struct {
        int64_t time;
        uint64_t index;
    } cases[] = {{INT64_MIN, 1}, {-1, 1}, {0, 2}, {50, 2}, {699, 2}, {700, 3}, {999, 3}, {1000, 1}, {INT64_MAX, 1}};
    for (const auto &c : cases) {
        MovieSample found{}, next{};
        ASSERT_EQ(MovieSampleWalkSeek(walk, c.time, &found), 0) << c.time;
        EXPECT_EQ(found.index, c.index) << c.time;
        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << c.time;
        EXPECT_EQ(next.index, c.index) << c.time;
    }
    MovieSampleWalkDispose(walk);
}

// A media none of whose samples is a key (an empty sync-sample table, or one that names no
// sample there is) seeks to the sample presented latest at or before the time, else to the
// first; its samples stay non-keys.
TEST(MovieSampleWalk, SeekWithoutKeysOrPastTheInput) {
    for (const Bytes &stss : {TableAtom("stss", 0, {}), TableAtom("stss", 2, Words({9, 12}))}) {
        // Presented at 1024, 512, 1536, 2048, 2304.
        Parsed none(FiveSampleMovie({}, FiveSampleTables(stss)));
        ASSERT_EQ(none.result, 0);
        MovieSampleWalk *walk = nullptr;
        ASSERT_EQ(MovieSampleWalkNew(&walk, none.media(), UINT64_MAX), 0);
        const struct {
            int64_t time;
            uint64_t index;
        } cases[] = {{INT64_MIN, 1}, {511, 1},  {512, 2},  {1023, 2},          {1024, 1},
                     {1535, 1},      {1536, 3}, {2048, 4}, {INT64_MAX - 1, 5}, {INT64_MAX, 5}};
        for (const auto &c : cases) {
            MovieSample found{}, next{};
            ASSERT_EQ(MovieSampleWalkSeek(walk, c.time, &found), 0) << c.time;
            EXPECT_EQ(found.index, c.index) << c.time;
            EXPECT_EQ(found.key, 0) << c.time;
            ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << c.time;
            EXPECT_EQ(next.index, c.index) << c.time;
            EXPECT_EQ(next.pts, found.pts) << c.time;
        }
        MovieSampleWalkDispose(walk);
    }

    // No sample at all.
    Parsed empty(MovieFile({TableTrack("soun", {TableAtom("stss", 0, {})})}));
    ASSERT_EQ(empty.result, 0);
    MovieSampleWalk *walk = nullptr;
    ASSERT_EQ(MovieSampleWalkNew(&walk, empty.media(), UINT64_MAX), 0);
    MovieSample s;
    EXPECT_EQ(MovieSampleWalkSeek(walk, 0, &s), kMovieEndOfSamples);
    EXPECT_EQ(MovieSampleWalkNext(walk, &s), kMovieEndOfSamples);
    MovieSampleWalkDispose(walk);

    // The input ends inside sample 4 (the second key): the seek picks among the samples before.
    Parsed cut(FiveSampleMovie({}));
    ASSERT_EQ(cut.result, 0);
    ASSERT_EQ(MovieSampleWalkNew(&walk, cut.media(), 1050), 0);
    ASSERT_EQ(MovieSampleWalkSeek(walk, 5000, &s), 0);
    EXPECT_EQ(s.index, 1u);
    MovieSampleWalkDispose(walk);
    ASSERT_EQ(MovieSampleWalkNew(&walk, cut.media(), 105), 0);
    EXPECT_EQ(MovieSampleWalkSeek(walk, 5000, &s), kMovieErrEndOfInput);
    EXPECT_EQ(MovieSampleWalkNext(walk, &s), kMovieErrEndOfInput);
    MovieSampleWalkDispose(walk);
}

// Each step costs O(1) amortised: a media of 200,000 samples, each in a chunk and a
// duration run of its own, is walked in one pass (were a table rescanned per sample, the
// test would not end within the hour).
TEST(MovieSampleWalk, ManySamplesInOnePass) {
    const uint32_t count = 200000;
    Bytes sizes(4 * size_t(count)), offsets(4 * size_t(count)), times(8 * size_t(count));
    const auto put = [](Bytes &b, size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 24);
        b[at + 1] = uint8_t(v >> 16);
        b[at + 2] = uint8_t(v >> 8);
        b[at + 3] = uint8_t(v);
    };
    for (uint32_t i = 0; i < count; ++i) {
        put(sizes, 4 * size_t(i), 1 + i % 7);
        put(offsets, 4 * size_t(i), 8 * i);
        put(times, 8 * size_t(i), 1);
        put(times, 8 * size_t(i) + 4, i % 3);
    }
    Parsed p(MovieFile({TableTrack("soun", {TableAtom("stsc", 1, Words({1, 1, 1})),
                                            Atom("stsz", Cat({Zeros(4), Be32(0), Be32(count), sizes})),
                                            TableAtom("stco", count, offsets), TableAtom("stts", count, times)})}));
    ASSERT_EQ(p.result, 0);
    Walked w = WalkAll(p.media());
    ASSERT_EQ(w.samples.size(), count);
    EXPECT_EQ(w.end, kMovieEndOfSamples);
    int64_t decodeTime = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const MovieSample &s = w.samples[i];
        if (s.offset != 8ull * i || s.size != 1 + i % 7 || s.decodeTime != decodeTime || s.duration != i % 3) {
            ADD_FAILURE() << "sample " << i + 1 << " at " << s.offset << ", decoded at " << s.decodeTime;
            break;
        }
        decodeTime += i % 3;
    }
}

} // namespace

namespace {

// 300 samples of a video-like media in chunks of 1 to 7 samples, sizes 1 to 13, a B-frame
// pattern of composition offsets, a key every 12 samples; `stss` names the keys.
Bytes LongTables(const Bytes &stss) {
    Bytes sizes, offsets, ctts;
    uint32_t at = 0, chunks = 0;
    for (uint32_t i = 0; i < 300; ++i) sizes = Cat({sizes, Be32(1 + i % 13)});
    // Chunks of (chunk % 7) + 1 samples: one 'stsc' entry per chunk.
    Bytes stsc;
    for (uint32_t given = 0; given < 300; ++chunks) {
        const uint32_t n = std::min<uint32_t>(chunks % 7 + 1, 300 - given);
        stsc = Cat({stsc, Words({chunks + 1, n, 1})});
        uint32_t bytes = 0;
        for (uint32_t k = 0; k < n; ++k) bytes += 1 + (given + k) % 13;
        offsets = Cat({offsets, Be32(at)});
        at += bytes + 3;
        given += n;
    }
    for (uint32_t i = 0; i < 300; ++i)
        ctts = Cat({ctts, Words({1, i % 3 == 0 ? 200u : i % 3 == 1 ? 0xFFFFFF9Cu : 0u})});
    return Cat({Atom("stsc", Cat({Zeros(4), Be32(chunks), stsc})),
                Atom("stsz", Cat({Zeros(4), Be32(0), Be32(300), sizes})),
                Atom("stco", Cat({Zeros(4), Be32(chunks), offsets})), TableAtom("stts", 1, Words({300, 100})),
                Atom("ctts", Cat({Be32(0x01000000), Be32(300), ctts})), stss});
}

Bytes EveryTwelfth(bool repeatOne) {
    Bytes b;
    uint32_t n = 0;
    for (uint32_t k = 1; k <= 300; k += 12, ++n) {
        b = Cat({b, Be32(k)});
        if (repeatOne && k == 13) {
            b = Cat({b, Be32(k)});
            ++n;
        }
    }
    return TableAtom("stss", n, b);
}

// The key a seek must land on, from the samples a walk gives: the latest presented at or
// before the time (the first of equals), else the first key.
uint64_t ExpectedKey(const std::vector<MovieSample> &samples, int64_t time) {
    const MovieSample *best = nullptr, *first = nullptr;
    for (const MovieSample &s : samples) {
        if (!s.key) continue;
        if (!first) first = &s;
        if (s.pts <= time && (!best || s.pts > best->pts)) best = &s;
    }
    return best ? best->index : first ? first->index : 0;
}

} // namespace

// Whether the seek goes from key to key through the sync-sample table or looks at every
// sample (a table that names a key twice), it lands where the definition says, on a sample
// that the walk from the start gives (an input cut short hides the keys behind the cut),
// and the walk goes on from there as the walk from the start does.
TEST(MovieSampleWalk, SeekThroughTheSyncTableAgreesWithTheWalk) {
    const struct {
        const char *what;
        Bytes edts;
        bool repeatKey;
        uint64_t inputSize;
    } cases[] = {
        {"keys in order", {}, false, UINT64_MAX},
        {"a key named twice", {}, true, UINT64_MAX},
        {"an edit from media time 1000 after an empty one", Elst(0, {{500, -1}, {20000, 1000}}), false, UINT64_MAX},
        {"two edits, the second before the first", Elst(0, {{10000, 15000}, {10000, 2000}}), false, UINT64_MAX},
        {"two edits, in order", Elst(0, {{8000, 0}, {10000, 20000}}), true, UINT64_MAX},
        {"an input cut after sample 150", {}, false, 0},
        {"an input cut, a key named twice", Elst(0, {{20000, 1000}}), true, 0},
    };
    for (const auto &c : cases) {
        Parsed p(
            MovieFile({Track({Tkhd(1, 1, 600), c.edts,
                              Atom("mdia", {Mdhd(1000, 30000), Hdlr("vide"),
                                            Atom("minf", {Atom("stbl", LongTables(EveryTwelfth(c.repeatKey)))})})})},
                      1000));
        ASSERT_EQ(p.result, 0) << c.what;
        uint64_t inputSize = c.inputSize;
        if (inputSize == 0) {
            const Walked whole = WalkAll(p.media());
            ASSERT_EQ(whole.samples.size(), 300u) << c.what;
            inputSize = whole.samples[149].offset + whole.samples[149].size;
        }
        const Walked w = WalkAll(p.media(), inputSize);
        ASSERT_FALSE(w.samples.empty()) << c.what;
        std::vector<int64_t> times = {INT64_MIN, INT64_MAX, 0};
        for (const MovieSample &s : w.samples) times.insert(times.end(), {s.pts - 1, s.pts, s.pts + 1});
        MovieSampleWalk *walk = nullptr;
        ASSERT_EQ(MovieSampleWalkNew(&walk, p.media(), inputSize), 0) << c.what;
        for (int64_t time : times) {
            MovieSample found{}, next{};
            ASSERT_EQ(MovieSampleWalkSeek(walk, time, &found), 0) << c.what << ", time " << time;
            const uint64_t expected = ExpectedKey(w.samples, time);
            ASSERT_EQ(found.index, expected) << c.what << ", time " << time;
            // The sample as the walk gave it, and the walk goes on as from the start.
            const MovieSample &given = w.samples[expected - 1];
            EXPECT_EQ(found.offset, given.offset) << c.what << ", time " << time;
            EXPECT_EQ(found.pts, given.pts) << c.what << ", time " << time;
            EXPECT_EQ(found.dts, given.dts) << c.what << ", time " << time;
            EXPECT_EQ(found.discard, given.discard) << c.what << ", time " << time;
            for (uint64_t i = expected; i <= std::min<uint64_t>(expected + 2, w.samples.size()); ++i) {
                ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << c.what << ", time " << time;
                EXPECT_EQ(next.index, i) << c.what << ", time " << time;
                EXPECT_EQ(next.offset, w.samples[i - 1].offset) << c.what << ", time " << time;
                EXPECT_EQ(next.pts, w.samples[i - 1].pts) << c.what << ", time " << time;
            }
        }
        MovieSampleWalkDispose(walk);
    }
}

// Chunks that repeat one offset, each claiming many samples of one size, describe no more
// samples than the input can: a media of one sample size gives no more samples than the
// input has bytes, the tables of one open at most twice the input plus 4,096 samples, and
// then -1; a media of honest tables beside one such keeps every sample. A seek to any time
// lands on one of the samples the walk gives.
TEST(MovieSampleWalk, RepeatedChunksCannotMultiplyTheSamples) {
    // 500 chunks at offset 0 of 1,000 one-byte samples each: every sample inside the input.
    const auto repeated = [](uint32_t trackID) {
        Bytes offsets;
        for (int i = 0; i < 500; ++i) offsets = Cat({offsets, Be32(0)});
        return TableTrack("soun",
                          {TableAtom("stsc", 1, Words({1, 1000, 1})),
                           Atom("stsz", Cat({Zeros(4), Be32(1), Be32(0xFFFFFFFFu)})), TableAtom("stco", 500, offsets),
                           TableAtom("stts", 1, Words({0xFFFFFFFFu, 1}))},
                          trackID);
    };
    const Bytes honest = TableTrack("vide",
                                    {TableAtom("stsc", 1, Words({1, 4, 1})),
                                     Atom("stsz", Cat({Zeros(4), Be32(0), Be32(4), Words({1, 2, 3, 4})})),
                                     TableAtom("stco", 1, Words({0})), TableAtom("stts", 1, Words({4, 10}))},
                                    9);
    const struct {
        const char *what;
        Bytes file;
        int tracks;
    } cases[] = {
        {"one such media", MovieFile({repeated(1)}), 1},
        {"two", MovieFile({repeated(1), repeated(2)}), 2},
        {"three", MovieFile({repeated(1), repeated(2), repeated(3)}), 3},
        {"one beside honest tables", MovieFile({repeated(1), honest}), 2},
    };
    for (const auto &c : cases) {
        Parsed p(c.file);
        ASSERT_EQ(p.result, 0) << c.what;
        const uint64_t budget = 2 * c.file.size() + 4096;
        uint64_t total = 0;
        for (int t = 1; t <= c.tracks; ++t) {
            const Walked w = WalkAll(p.media(t), c.file.size());
            const bool isHonest = p.track(t)->trackID == 9;
            EXPECT_EQ(w.end, isHonest ? kMovieEndOfSamples : kMovieErrMalformed) << c.what << ", track " << t;
            EXPECT_EQ(w.samples.size() == 4, isHonest) << c.what << ", track " << t;
            EXPECT_LE(w.samples.size(), c.file.size()) << c.what << ", track " << t;
            EXPECT_FALSE(w.samples.empty()) << c.what << ", track " << t;
            total += w.samples.size();
            MovieSampleWalk *walk = nullptr;
            ASSERT_EQ(MovieSampleWalkNew(&walk, p.media(t), c.file.size()), 0);
            for (int64_t time : {int64_t{0}, int64_t(w.samples.size() / 2), INT64_MAX}) {
                MovieSample s{};
                ASSERT_EQ(MovieSampleWalkSeek(walk, time, &s), 0) << c.what << ", track " << t << ", time " << time;
                EXPECT_LE(s.index, w.samples.size()) << c.what << ", track " << t << ", time " << time;
            }
            MovieSampleWalkDispose(walk);
        }
        EXPECT_LE(total, budget) << c.what;
    }
}

namespace {

// An audio track in fragments (ffmpeg's DASH muxer) whose every sample its fragments mark
// non-sync, as some muxers mark audio: the non-sync bit set in the defaults of 'trex' and of
// every 'tfhd' that carries them (its runs carry no flags of their own).
Bytes AudioFragmentsWithoutKeys() {
    Bytes b = testsupport::ReadFileBytes(testsupport::FixturesDir() + "/fragments/dash_audio.mp4");
    const auto word = [&](size_t at) { return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
    for (size_t at = 4; at + 32 <= b.size(); ++at) {
        if (std::equal(b.begin() + long(at), b.begin() + long(at) + 4, "trex"))
            Poke32(b, at + 24, word(at + 24) | 0x10000);
        if (!std::equal(b.begin() + long(at), b.begin() + long(at) + 4, "tfhd")) continue;
        const uint32_t flags = word(at + 4) & 0xFFFFFF;
        if (!(flags & 0x20)) continue;
        size_t field =
            at + 12 + (flags & 0x1 ? 8 : 0) + (flags & 0x2 ? 4 : 0) + (flags & 0x8 ? 4 : 0) + (flags & 0x10 ? 4 : 0);
        Poke32(b, field, word(field) | 0x10000);
    }
    return b;
}

// The sample a seek in a media without keys must land on: the latest presented at or before
// the time (the first of equals), else the first.
uint64_t ExpectedAny(const std::vector<MovieSample> &samples, int64_t time) {
    const MovieSample *best = nullptr;
    for (const MovieSample &s : samples)
        if (s.pts <= time && (!best || s.pts > best->pts)) best = &s;
    return best ? best->index : samples.empty() ? 0 : samples[0].index;
}

} // namespace

// Fragments without a key sample: a seek lands on the sample presented at or before the
// time, and the walk goes on from there; every failed read or allocation during the seek
// reaches the caller unchanged, -1 included, and every block comes back.
TEST(MovieSampleWalk, FragmentsWithoutKeysSeekToTheSampleAtOrBeforeATime) {
    const Bytes file = AudioFragmentsWithoutKeys();
    ASSERT_FALSE(file.empty());
    Parsed p(file);
    ASSERT_EQ(p.result, 0);
    ASSERT_NE(p.movie->fragmented, 0);
    const Walked w = WalkAll(p.media(), file.size());
    ASSERT_EQ(w.end, kMovieEndOfSamples);
    ASSERT_GT(w.samples.size(), 40u);
    for (const MovieSample &s : w.samples) ASSERT_EQ(s.key, 0) << "sample " << s.index;
    MovieSampleWalk *walk = nullptr;
    ASSERT_EQ(MovieSampleWalkNew(&walk, p.media(), file.size()), 0);
    std::vector<int64_t> times = {INT64_MIN, INT64_MAX};
    for (size_t i = 0; i < w.samples.size(); i += 7)
        times.insert(times.end(), {w.samples[i].pts - 1, w.samples[i].pts, w.samples[i].pts + 1});
    for (int64_t time : times) {
        MovieSample found{}, next{};
        ASSERT_EQ(MovieSampleWalkSeek(walk, time, &found), 0) << time;
        const uint64_t expected = ExpectedAny(w.samples, time);
        EXPECT_EQ(found.index, expected) << time;
        EXPECT_EQ(found.key, 0) << time;
        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << time;
        EXPECT_EQ(next.index, expected) << time;
        EXPECT_EQ(next.offset, w.samples[expected - 1].offset) << time;
        if (expected < w.samples.size()) {
            ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << time;
            EXPECT_EQ(next.offset, w.samples[expected].offset) << time;
        }
    }
    MovieSampleWalkDispose(walk);

    const int64_t middle = w.samples[w.samples.size() / 2].pts;
    // The procedures' calls of one seek and the step after it, failing at call k.
    const auto run = [&](long failRead, long failAllocation, int code, long *reads, long *allocations) {
        testsupport::CountingAllocator alloc;
        testsupport::MemoryReader reader;
        reader.bytes = file;
        Movie *movie = nullptr;
        EXPECT_EQ(MovieNew(&movie, 0, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                           testsupport::CountingFree, &alloc),
                  0);
        const long blocks = alloc.live, readsBefore = reader.reads, allocationsBefore = alloc.allocations;
        reader.failureCode = alloc.failureCode = code;
        if (failRead) reader.failAt = reader.reads + failRead;
        if (failAllocation) alloc.failAt = alloc.allocations + failAllocation;
        MovieSampleWalk *walk = nullptr;
        int result = MovieSampleWalkNew(&walk, movie->tracks->media, file.size());
        MovieSample s;
        if (result == 0) result = MovieSampleWalkSeek(walk, middle, &s);
        if (result == 0) result = MovieSampleWalkNext(walk, &s);
        if (result == 0) {
            EXPECT_EQ(s.index, ExpectedAny(w.samples, middle));
        }
        MovieSampleWalkDispose(walk);
        EXPECT_EQ(alloc.live, blocks);
        *reads = reader.reads - readsBefore;
        *allocations = alloc.allocations - allocationsBefore;
        MovieDispose(movie);
        EXPECT_EQ(alloc.live, 0);
        return result;
    };
    long reads = 0, allocations = 0, ignored = 0;
    ASSERT_EQ(run(0, 0, 0, &reads, &allocations), 0);
    ASSERT_GT(reads, 0);
    for (int code : {-1, -36}) {
        for (long k = 1; k <= reads; ++k) EXPECT_EQ(run(k, 0, code, &ignored, &ignored), code) << "read " << k;
        for (long k = 1; k <= allocations; ++k)
            EXPECT_EQ(run(0, k, code, &ignored, &ignored), code) << "allocation " << k;
    }
}
