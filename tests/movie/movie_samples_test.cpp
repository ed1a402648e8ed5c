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

// The shift: the first non-empty edit's media time less the empty edits before it,
// converted from the movie's time scale to the media's and rounded to nearest.
TEST(MovieSampleWalk, TheEditListShiftsDecodeAndPresentationTimes) {
    const struct {
        const char *what;
        Bytes edts;
        int64_t shift;
    } cases[] = {
        {"no edit list", {}, 0},
        {"one edit from media time 1024", Elst(0, {{1200, 1024}}), 1024},
        {"empty edit of one movie tick (1.67 media ticks)", Elst(0, {{1, -1}, {1200, 0}}), -2},
        {"two empty edits of one movie tick, converted together", Elst(1, {{1, -1}, {1, -1}, {1200, 10}}), 7},
        {"only the first non-empty edit counts", Elst(0, {{600, 512}, {600, 0}}), 512},
        {"empty edits only", Elst(0, {{600, -1}}), 0},
        {"a version-1 media time past 32 bits", Elst(1, {{1200, 0x100000000ll}}), 0x100000000ll},
    };
    for (const auto &c : cases) {
        Parsed p(FiveSampleMovie(c.edts));
        ASSERT_EQ(p.result, 0) << c.what;
        Walked w = WalkAll(p.media());
        ASSERT_EQ(w.samples.size(), 5u) << c.what;
        for (const MovieSample &s : w.samples) {
            EXPECT_EQ(s.dts, s.decodeTime - c.shift) << c.what << ", sample " << s.index;
            EXPECT_EQ(s.pts, s.compositionTime - c.shift) << c.what << ", sample " << s.index;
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

TEST(MovieSampleWalk, SeekWithoutKeysOrPastTheInput) {
    // An empty sync-sample table: no sample is a key, so every sample's time counts (the
    // latest at or before the time, else the first), and the samples stay non-keys.
    Parsed none(FiveSampleMovie({}, FiveSampleTables(TableAtom("stss", 0, {}))));
    ASSERT_EQ(none.result, 0);
    MovieSampleWalk *walk = nullptr;
    ASSERT_EQ(MovieSampleWalkNew(&walk, none.media(), UINT64_MAX), 0);
    std::vector<MovieSample> all;
    MovieSample s;
    while (MovieSampleWalkNext(walk, &s) == 0) all.push_back(s);
    ASSERT_EQ(all.size(), 5u);
    for (const MovieSample &sample : all) {
        for (const int64_t delta : {int64_t(0), int64_t(1)}) {
            ASSERT_EQ(MovieSampleWalkSeek(walk, sample.pts + delta, &s), 0) << sample.pts + delta;
            EXPECT_EQ(s.key, 0);
            const MovieSample *expected = nullptr;
            for (const MovieSample &c : all)
                if (c.pts <= sample.pts + delta && (!expected || c.pts > expected->pts)) expected = &c;
            EXPECT_EQ(s.index, expected->index) << sample.pts + delta;
            MovieSample next;
            ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0);
            EXPECT_EQ(next.index, s.index);
        }
    }
    ASSERT_EQ(MovieSampleWalkSeek(walk, INT64_MIN, &s), 0);
    EXPECT_EQ(s.index, 1u);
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
