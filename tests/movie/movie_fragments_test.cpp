// Movie fragments through the reader that the sample walk uses: every producer's fixtures
// against ffprobe's packets, crafted fragments for what no encoder writes (each header
// field, the bases of track fragments, the ends of a cut or malformed input), memory that
// does not grow with the movie, failing reads and allocations, and seeking; then the
// sample walk itself through 'moov's samples and the fragments'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "byte_cursor.h"
#include "movie_builder.h"
#include "movie_fragments.h"
#include "movie_samples.h"

using namespace moviebuild;
using movie::FragmentReader;
using movie::FragmentSample;

namespace {

// ---- an opened input -------------------------------------------------------------------

// Where the first 'moov' ends: the fragments start there.
uint64_t MovieEnd(const Bytes &bytes) {
    uint64_t at = 0;
    while (at + 8 <= bytes.size()) {
        media::ByteCursor c(bytes.data() + at, bytes.size() - at);
        uint64_t size = c.u32be();
        const uint32_t type = c.u32be();
        if (size == 1) size = c.u64be();
        if (size < 8) return 0;
        if (type == FourCC("moov")) return at + size;
        at += size;
    }
    return 0;
}

struct Listing {
    std::vector<FragmentSample> samples;
    int end = 0;
};

// A movie opened over bytes in memory, with counting and failure-injecting procedures.
class Input {
public:
    explicit Input(Bytes bytes) : bytes_(std::move(bytes)) {
        reader.bytes = bytes_;
        result = MovieNew(&movie, 0, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                          testsupport::CountingFree, &alloc);
        movieEnd = MovieEnd(bytes_);
    }
    ~Input() {
        MovieDispose(movie);
        EXPECT_EQ(alloc.live, 0) << "blocks left";
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    const MovieTrack *track(int n) const {
        const MovieTrack *t = movie ? movie->tracks : nullptr;
        while (t && n-- > 0) t = t->next;
        return t;
    }
    uint64_t size() const { return bytes_.size(); }

    // Every fragment sample of the track, and how the reader ended.
    Listing list(int trackIndex, uint64_t decodeTime = 0) {
        Listing out;
        FragmentReader reader;
        reader.start(movie, track(trackIndex), movieEnd, size(), decodeTime);
        FragmentSample s;
        while ((out.end = reader.next(&s)) == 0) out.samples.push_back(s);
        EXPECT_EQ(reader.next(&s), out.end) << "the end sticks";
        EXPECT_EQ(reader.ordinal(), out.samples.size());
        return out;
    }

    int result = 0;
    Movie *movie = nullptr;
    uint64_t movieEnd = 0;
    testsupport::MemoryReader reader;
    testsupport::CountingAllocator alloc;

private:
    Bytes bytes_;
};

// ---- fixtures and ffprobe's packets ------------------------------------------------------

struct Packet {
    int stream = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    uint32_t size = 0;
    uint64_t pos = 0;
    bool key = false;
};

std::string FragmentsDir() { return testsupport::FixturesDir() + "/fragments"; }

std::vector<std::string> FragmentFixtures() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(FragmentsDir(), ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".packets") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Packet> Packets(const std::string &name, int stream) {
    std::vector<Packet> out;
    std::ifstream in(FragmentsDir() + "/" + name + ".packets");
    std::string line;
    while (std::getline(in, line)) {
        Packet p;
        char flags[8] = {};
        long long pts = 0, dts = 0;
        unsigned long long pos = 0;
        if (std::sscanf(line.c_str(), "%d,%lld,%lld,%u,%llu,%7s", &p.stream, &pts, &dts, &p.size, &pos, flags) != 6)
            continue;
        p.pts = pts;
        p.dts = dts;
        p.pos = pos;
        p.key = flags[0] == 'K';
        if (p.stream == stream) out.push_back(p);
    }
    return out;
}

// The edit list's shift (the first non-empty edit's media time; these fixtures have no
// empty edits) and the duration of the samples in 'moov's own tables.
int64_t Shift(const MovieTrack *t) {
    for (uint32_t i = 0; i < t->editCount; ++i)
        if (t->edits[i].mediaTime != 0xFFFFFFFFu) return t->edits[i].mediaTime;
    return 0;
}
uint64_t TableDuration(const MovieMedia *m) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < m->timeToSampleCount; ++i)
        total += uint64_t(m->timeToSample[i].sampleCount) * m->timeToSample[i].sampleDuration;
    return total;
}

// Sizes, places and keys are ffprobe's; so are decode times less the edit list's shift
// (which jump where a fragment's 'tfdt' says so).
// Presentation times too, but for one choice of ffprobe's own: where a track has negative
// composition offsets it moves every presentation time later by the largest of them.
TEST(MovieFragments, EveryProducersSamplesAgreeWithFfprobe) {
    const auto names = FragmentFixtures();
    ASSERT_GE(names.size(), 14u) << "fixtures missing in " << FragmentsDir();
    for (const std::string &name : names) {
        Input in(testsupport::ReadFileBytes(FragmentsDir() + "/" + name));
        ASSERT_EQ(in.result, 0) << name;
        EXPECT_EQ(in.movie->fragmented, 1) << name;
        int index = 0;
        for (const MovieTrack *t = in.movie->tracks; t; t = t->next, ++index) {
            const std::string what = name + " track " + std::to_string(t->trackID);
            const MovieMedia *m = t->media;
            ASSERT_NE(m, nullptr) << what;
            const Listing ours = in.list(index, TableDuration(m));
            EXPECT_EQ(ours.end, kMovieEndOfSamples) << what;
            const std::vector<Packet> theirs = Packets(name, index);
            ASSERT_EQ(m->sampleCount + ours.samples.size(), theirs.size()) << what;
            int64_t lowest = 0;
            for (const FragmentSample &s : ours.samples) lowest = std::min(lowest, s.compositionOffset);
            const int64_t shift = Shift(t);
            for (size_t i = 0; i < ours.samples.size(); ++i) {
                const FragmentSample &s = ours.samples[i];
                const Packet &p = theirs[m->sampleCount + i];
                ASSERT_EQ(s.size, p.size) << what << " sample " << i;
                ASSERT_EQ(s.offset, p.pos) << what << " sample " << i;
                ASSERT_EQ(s.key, p.key) << what << " sample " << i;
                ASSERT_EQ(int64_t(s.decodeTime) - shift, p.dts) << what << " sample " << i;
                ASSERT_EQ(movie::PresentationTime(s, shift) - lowest, p.pts) << what << " sample " << i;
                ASSERT_EQ(s.sampleDescriptionIndex, 1u) << what;
            }
        }
    }
}

// The fragment of a movie whose first fragment lies in 'moov': its samples follow those of
// the tables, in time and in place.
TEST(MovieFragments, AFirstFragmentInMoovIsFollowedByTheRest) {
    Input in(testsupport::ReadFileBytes(FragmentsDir() + "/first_in_moov.mp4"));
    ASSERT_EQ(in.result, 0);
    const MovieMedia *video = in.track(0)->media;
    ASSERT_EQ(video->sampleCount, 25u);
    const Listing rest = in.list(0, TableDuration(video));
    ASSERT_EQ(rest.samples.size(), 75u);
    EXPECT_EQ(rest.samples[0].decodeTime, TableDuration(video));
    EXPECT_TRUE(rest.samples[0].key);
    EXPECT_EQ(std::count_if(rest.samples.begin(), rest.samples.end(), [](auto &s) { return s.key; }), 3);
}

// ---- crafted fragments -------------------------------------------------------------------

Bytes FullAtom(const char (&type)[5], uint8_t version, uint32_t flags, const Bytes &body) {
    return Atom(type, Cat({Be32(uint32_t(version) << 24 | flags), body}));
}
Bytes Trex(uint32_t trackID, uint32_t description, uint32_t duration, uint32_t size, uint32_t flags) {
    return FullAtom("trex", 0, 0, Words({trackID, description, duration, size, flags}));
}
// A movie of empty-table tracks (IDs 1, 2, ...; media time scale 1000) and their extends.
Bytes FragmentedMovie(std::initializer_list<Bytes> trexes, int tracks = 1) {
    Bytes traks;
    for (int i = 1; i <= tracks; ++i)
        traks = Cat({traks, Track({Tkhd(1, uint32_t(i), 0),
                                   Atom("mdia", {Mdhd(1000, 0), Hdlr("vide"), Atom("minf", {Atom("stbl", {})})})})});
    return Cat({Atom("ftyp", Text("isom")), Atom("moov", {Mvhd(1000, 0), traks, Atom("mvex", Cat(trexes))})});
}
Bytes Tfhd(uint32_t flags, uint32_t trackID, const Bytes &fields = {}) {
    return FullAtom("tfhd", 0, flags, Cat({Be32(trackID), fields}));
}
Bytes Tfdt0(uint32_t time) { return FullAtom("tfdt", 0, 0, Be32(time)); }
Bytes Tfdt1(uint64_t time) { return FullAtom("tfdt", 1, 0, Be64(time)); }
Bytes Trun(uint8_t version, uint32_t flags, uint32_t count, const Bytes &rest) {
    return FullAtom("trun", version, flags, Cat({Be32(count), rest}));
}
Bytes Moof(std::initializer_list<Bytes> trafs) {
    return Atom("moof", Cat({FullAtom("mfhd", 0, 0, Be32(1)), Cat(trafs)}));
}
// A 'moof' and its 'mdat': `moof(d)` makes the fragment whose data starts d bytes after the
// first byte of the 'moof' (the size of the 'moof' and the 'mdat' header).
Bytes Fragment(const std::function<Bytes(uint32_t)> &moof, const Bytes &data) {
    const uint32_t start = uint32_t(moof(0).size() + 8);
    return Cat({moof(start), Atom("mdat", data)});
}
Bytes Data(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}

constexpr uint32_t kBaseIsMoof = 0x20000;
constexpr uint32_t kNonSync = 0x10000;

// Every field of a track fragment header and of two runs, and where the defaults come from:
// the run, then the header, then 'trex'.
TEST(MovieFragmentsCrafted, RunFieldsAndDefaultsInTheirOrder) {
    const Bytes file = Cat({
        FragmentedMovie({Trex(1, 4, 7, 3, kNonSync)}),
        Fragment(
            [](uint32_t start) {
                return Moof(
                    {Atom("traf", {Tfhd(kBaseIsMoof | 0x2 | 0x8 | 0x10 | 0x20, 1, Words({2, 10, 5, 0x01010000})),
                                   Tfdt1(0x10000000000ull),
                                   // Version 1: data offset, first-sample flags (sync), per-sample size and
                                   // signed composition offsets.
                                   Trun(1, 0x1 | 0x4 | 0x200 | 0x800, 3,
                                        Words({start, 0x02000000, 6, 20, 4, uint32_t(-10), 2, 0})),
                                   // No data offset: starts where the run before it ended; per-sample
                                   // durations and flags, header's size.
                                   Trun(0, 0x100 | 0x400, 2, Words({30, 0x00010000, 31, 0x02000000})),
                                   // Version 0: signed too, as muxers write it.
                                   Trun(0, 0x800, 1, Words({0x80000000u}))})});
            },
            Data(27)),
        Fragment(
            [](uint32_t start) {
                // Nothing in the header: every default is the track's 'trex'.
                return Moof({Atom("traf", {Tfhd(kBaseIsMoof, 1), Trun(0, 0x1, 2, Be32(start))})});
            },
            Data(6)),
    });
    Input in(file);
    ASSERT_EQ(in.result, 0);
    const Listing l = in.list(0);
    ASSERT_EQ(l.end, kMovieEndOfSamples);
    ASSERT_EQ(l.samples.size(), 8u);
    struct Expected {
        uint32_t size, duration, description;
        uint64_t decodeTime;
        int64_t composition;
        int key;
    };
    const uint64_t t = 0x10000000000ull;
    const Expected expected[] = {
        {6, 10, 2, t, 20, 1},     {4, 10, 2, t + 10, -10, 0}, {2, 10, 2, t + 20, 0, 0},
        {5, 30, 2, t + 30, 0, 0}, {5, 31, 2, t + 60, 0, 1},   {5, 10, 2, t + 91, -0x80000000ll, 0},
        {3, 7, 4, t + 101, 0, 0}, {3, 7, 4, t + 108, 0, 0},
    };
    uint64_t offset = l.samples[0].offset;
    for (size_t i = 0; i < 8; ++i) {
        const FragmentSample &s = l.samples[i];
        const Expected &e = expected[i];
        EXPECT_EQ(s.size, e.size) << i;
        EXPECT_EQ(s.duration, e.duration) << i;
        EXPECT_EQ(s.sampleDescriptionIndex, e.description) << i;
        EXPECT_EQ(s.decodeTime, e.decodeTime) << i;
        EXPECT_EQ(s.compositionOffset, e.composition) << i;
        EXPECT_EQ(s.key, e.key != 0) << i;
        if (i == 6) offset = s.offset; // the second fragment's data
        EXPECT_EQ(s.offset, offset) << i;
        offset += s.size;
    }
    // Each fragment's data is its 'mdat' payload, read in order.
    EXPECT_EQ(file[l.samples[0].offset], 1);
    EXPECT_EQ(file[l.samples[5].offset + 4], 27);
    EXPECT_EQ(file[l.samples[7].offset + 2], 6);
    EXPECT_EQ(l.samples[7].offset + 3, file.size());
}

// Without flags anywhere a sample is a key, as in a table without 'stss'.
TEST(MovieFragmentsCrafted, SamplesWithoutFlagsAreKeys) {
    const Bytes file =
        Cat({FragmentedMovie({}),
             Fragment(
                 [](uint32_t start) {
                     return Moof({Atom("traf", {Tfhd(kBaseIsMoof | 0x10, 1, Be32(2)), Trun(0, 0x1, 3, Be32(start))})});
                 },
                 Data(6))});
    Input in(file);
    ASSERT_EQ(in.result, 0);
    const Listing l = in.list(0);
    ASSERT_EQ(l.samples.size(), 3u);
    for (const FragmentSample &s : l.samples) {
        EXPECT_TRUE(s.key);
        EXPECT_EQ(s.sampleDescriptionIndex, 1u);
        EXPECT_EQ(s.duration, 0u);
    }
}

// Where a track fragment's data starts: its own base data offset; the 'moof' when it says
// so or when it is the first; else where the data of the one before it ended, whichever
// track that one was for (its sizes from its own header or 'trex').
TEST(MovieFragmentsCrafted, TrackFragmentBasesFollowTheirHeaders) {
    const Bytes head = FragmentedMovie({Trex(1, 1, 1, 0, 0), Trex(2, 1, 1, 3, 0)}, 2);
    // One 'moof': track 2 (first: from the 'moof'), track 1 (chained: after track 2's
    // data), track 2 again (chained), track 1 with an absolute base, track 9 (undeclared,
    // sized by its header), track 1 chained after it, track 1 from the 'moof'.
    auto moof = [&](uint32_t start) {
        const uint64_t moofAt = head.size();
        return Moof({
            Atom("traf", {Tfhd(0, 2), Trun(0, 0x1, 2, Be32(start))}),                     // 6 bytes at start
            Atom("traf", {Tfhd(0x10, 1, Be32(1)), Trun(0, 0, 4, {})}),                    // 4 bytes at start + 6
            Atom("traf", {Tfhd(0, 2), Trun(0, 0, 1, {})}),                                // 3 bytes at start + 10
            Atom("traf", {Tfhd(0x1 | 0x10, 1, Cat({Be64(moofAt + start + 20), Be32(2)})), // 2 bytes at start + 20
                          Trun(0, 0, 1, {})}),
            Atom("traf", {Tfhd(0x10, 9, Be32(5)), Trun(0, 0, 1, {})}), // 5 bytes at start + 22
            Atom("traf", {Tfhd(0x10, 1, Be32(1)), Trun(0, 0, 1, {})}), // 1 byte at start + 27
            Atom("traf", {Tfhd(kBaseIsMoof | 0x10, 1, Be32(1)), Trun(0, 0x1, 1, Be32(start + 13))}),
        });
    };
    const Bytes file = Cat({head, Fragment(moof, Data(28))});
    Input in(file);
    ASSERT_EQ(in.result, 0);
    const Listing one = in.list(0);
    const Listing two = in.list(1);
    ASSERT_EQ(one.end, kMovieEndOfSamples);
    ASSERT_EQ(two.end, kMovieEndOfSamples);
    const uint64_t data = file.size() - 28;
    std::vector<uint64_t> places;
    for (const FragmentSample &s : one.samples) places.push_back(s.offset - data);
    EXPECT_EQ(places, (std::vector<uint64_t>{6, 7, 8, 9, 20, 27, 13}));
    places.clear();
    for (const FragmentSample &s : two.samples) places.push_back(s.offset - data);
    EXPECT_EQ(places, (std::vector<uint64_t>{0, 3, 10}));
    EXPECT_EQ(two.samples[2].size, 3u);
}

// A fragment without 'tfdt' starts where the track's previous run ended: the samples before
// the fragments, then each run; an empty-duration fragment only moves that time on.
TEST(MovieFragmentsCrafted, DecodeTimesWithoutTfdtContinueTheTrack) {
    auto fragment = [](std::initializer_list<Bytes> extra, uint32_t flags, uint32_t count) {
        return Fragment(
            [=](uint32_t start) {
                Bytes traf = Tfhd(kBaseIsMoof | 0x8 | 0x10 | flags, 1, Words({10, 1}));
                for (const Bytes &b : extra) traf = Cat({traf, b});
                if (count) traf = Cat({traf, Trun(0, 0x1, count, Be32(start))});
                return Moof({Atom("traf", traf)});
            },
            Data(count));
    };
    const Bytes file = Cat({FragmentedMovie({Trex(1, 1, 50, 0, 0)}), fragment({}, 0, 2), fragment({Tfdt0(1000)}, 0, 3),
                            fragment({}, 0, 1), fragment({}, 0x10000 /* duration is empty */, 0), fragment({}, 0, 1),
                            fragment({Tfdt1(7)}, 0, 1)});
    Input in(file);
    ASSERT_EQ(in.result, 0);
    const Listing l = in.list(0, 500);
    std::vector<uint64_t> times;
    for (const FragmentSample &s : l.samples) times.push_back(s.decodeTime);
    EXPECT_EQ(times, (std::vector<uint64_t>{500, 510, 1000, 1010, 1020, 1030, 1050, 7}));
}

// Where the input ends, every sample wholly inside it is given first; a malformed fragment
// ends the samples with -1 after those before it.
TEST(MovieFragmentsCrafted, TheEndsOfACutOrMalformedInput) {
    const Bytes head = FragmentedMovie({Trex(1, 1, 10, 0, 0)});
    auto good = [](uint32_t count) {
        return Fragment(
            [=](uint32_t start) {
                return Moof({Atom("traf", {Tfhd(kBaseIsMoof | 0x10, 1, Be32(4)), Trun(0, 0x1, count, Be32(start))})});
            },
            Data(4 * count));
    };
    const Bytes two = good(2);   // 2 samples of 4 bytes
    const Bytes three = good(3); // 3 more
    const Bytes whole = Cat({head, two, three});
    struct Case {
        const char *what;
        Bytes file;
        size_t samples;
        int end;
    };
    auto cut = [&](size_t keep) { return Bytes(whole.begin(), whole.begin() + long(keep)); };
    auto fragmentWith = [&](const Bytes &traf) { return Cat({head, two, Moof({traf}), Atom("mdat", Data(8))}); };
    const size_t thirdMoof = head.size() + two.size();
    const std::vector<Case> cases = {
        {"whole", whole, 5, kMovieEndOfSamples},
        {"cut in the header of the second moof", cut(thirdMoof + 5), 2, kMovieErrEndOfInput},
        {"cut inside the second moof", cut(thirdMoof + 30), 2, kMovieErrEndOfInput},
        {"cut inside the first sample of the second mdat", cut(whole.size() - 10), 2, kMovieErrEndOfInput},
        {"cut after the second sample of the second mdat", cut(whole.size() - 4), 4, kMovieErrEndOfInput},
        {"cut one byte short", cut(whole.size() - 1), 4, kMovieErrEndOfInput},
        {"count that cannot fit its run",
         fragmentWith(Atom("traf", {Tfhd(kBaseIsMoof, 1), Trun(0, 0x200, 3, Words({1, 1}))})), 2, -1},
        {"run shorter than its fixed fields",
         fragmentWith(Atom("traf", {Tfhd(kBaseIsMoof, 1), Trun(0, 0x1 | 0x4, 1, Be32(0))})), 2, -1},
        {"child of a traf past the traf",
         fragmentWith(Atom("traf", {Tfhd(kBaseIsMoof, 1), AtomSized(99, "trun", Zeros(8))})), 2, -1},
        {"traf without tfhd", fragmentWith(Atom("traf", {Trun(0, 0, 1, {})})), 2, -1},
        {"tfhd too short for its flags", fragmentWith(Atom("traf", {Tfhd(0x1, 1, Be32(0)), Trun(0, 0, 1, {})})), 2, -1},
        {"tfdt too short for its version",
         fragmentWith(Atom("traf", {Tfhd(kBaseIsMoof, 1), FullAtom("tfdt", 1, 0, Be32(0)), Trun(0, 0, 1, {})})), 2, -1},
        {"data before the start of the input",
         fragmentWith(Atom("traf", {Tfhd(kBaseIsMoof, 1), Trun(0, 0x1, 1, Be32(uint32_t(-100000)))})), 2, -1},
        {"data past the end of a complete input",
         fragmentWith(Atom("traf", {Tfhd(kBaseIsMoof, 1), Trun(0, 0x1, 1, Be32(100000))})), 2, -1},
        {"empty samples past what the input could hold",
         fragmentWith(Atom("traf", {Tfhd(kBaseIsMoof | 0x10, 1, Be32(0)), Trun(0, 0, 0xFFFFFFFFu, {})})), 2, -1},
        {"top-level size below its header", Cat({head, two, AtomSized(4, "free")}), 2, -1},
        {"child of the moof past the moof", Cat({head, two, Atom("moof", AtomSized(40, "traf", Zeros(8)))}), 2, -1},
    };
    for (const Case &c : cases) {
        Input in(c.file);
        ASSERT_EQ(in.result, 0) << c.what;
        const Listing l = in.list(0);
        EXPECT_EQ(l.end, c.end) << c.what;
        EXPECT_EQ(l.samples.size(), c.samples) << c.what;
    }
}

// A 'traf' for a track the movie does not declare is skipped, the others kept; 'mdat',
// 'free', 'styp', 'sidx', 'uuid' and unknown atoms at the top level are skipped by size,
// 64-bit sizes and a last atom of size 0 included.
TEST(MovieFragmentsCrafted, WhatIsNotTheTracksIsSkipped) {
    const Bytes file = Cat({
        FragmentedMovie({Trex(1, 1, 10, 2, 0)}),
        Atom("styp", Text("msdh")),
        Atom("sidx", Zeros(30)),
        Atom64("free", Zeros(3)),
        Atom("uuid", Zeros(16)),
        Fragment(
            [](uint32_t start) {
                return Moof({Atom("traf", {Tfhd(kBaseIsMoof, 7), Trun(0, 0x1, 5, Be32(start))}),
                             Atom("traf", {Tfhd(kBaseIsMoof, 1), Trun(0, 0x1, 1, Be32(start + 10))})});
            },
            Data(12)),
        Atom("junk", Zeros(5)),
        AtomSized(0, "mdat", Zeros(40)),
    });
    Input in(file);
    ASSERT_EQ(in.result, 0);
    const Listing l = in.list(0);
    EXPECT_EQ(l.end, kMovieEndOfSamples);
    ASSERT_EQ(l.samples.size(), 1u);
    EXPECT_EQ(file[l.samples[0].offset], 11);
}

// The reader holds one 'moof' at a time: a movie of 400 fragments needs no more memory
// than one of 4, and about one read per atom.
TEST(MovieFragmentsCrafted, MemoryDoesNotGrowWithTheMovie) {
    auto movieOf = [](int fragments) {
        Bytes file = FragmentedMovie({Trex(1, 1, 10, 0, 0)});
        for (int i = 0; i < fragments; ++i)
            file = Cat({file, Fragment(
                                  [](uint32_t start) {
                                      return Moof({Atom("traf", {Tfhd(kBaseIsMoof, 1),
                                                                 Trun(0, 0x1 | 0x200, 3, Words({start, 1, 2, 3}))})});
                                  },
                                  Data(6))});
        return file;
    };
    uint64_t peak[2] = {};
    int n = 0;
    for (int fragments : {4, 400}) {
        Input in(movieOf(fragments));
        const uint64_t opened = in.alloc.peakBytes;
        const long readsBefore = in.reader.reads;
        const Listing l = in.list(0);
        EXPECT_EQ(l.samples.size(), size_t(3 * fragments));
        peak[n++] = in.alloc.peakBytes - opened;
        EXPECT_LE(in.reader.reads - readsBefore, 2 * (2 * fragments + 1)) << fragments;
    }
    EXPECT_EQ(peak[0], peak[1]);
}

// ---- failing procedures ------------------------------------------------------------------

// Any read or allocation of the reader that fails ends its samples with that error, after
// the samples before it; nothing is left once the reader is released.
TEST(MovieFragments, AnyFailedReadOrAllocationPassesBackAndLeavesNothing) {
    for (const char *name : {"keyframe.mp4", "omit_tfhd_offset.mp4", "cmaf_sidx.mp4", "mp4mux.mp4"}) {
        const Bytes bytes = testsupport::ReadFileBytes(FragmentsDir() + "/" + name);
        long reads = 0, allocations = 0;
        size_t all = 0;
        {
            Input in(bytes);
            const long r0 = in.reader.reads, a0 = in.alloc.allocations;
            all = in.list(0).samples.size();
            reads = in.reader.reads - r0;
            allocations = in.alloc.allocations - a0;
        }
        ASSERT_GT(reads, 4) << name;
        ASSERT_GE(allocations, 1) << name;
        for (int kind = 0; kind < 2; ++kind) {
            for (long k = 1; k <= (kind == 0 ? reads : allocations); ++k) {
                Input in(bytes);
                ASSERT_EQ(in.result, 0);
                if (kind == 0) in.reader.failAt = in.reader.reads + k;
                else in.alloc.failAt = in.alloc.allocations + k;
                const Listing l = in.list(0);
                EXPECT_EQ(l.end, kind == 0 ? -36 : -108) << name << (kind == 0 ? " read " : " allocation ") << k;
                EXPECT_LE(l.samples.size(), all) << name << " " << k;
            }
        }
    }
}

// ---- seeking -----------------------------------------------------------------------------

// The key sample for a time by looking at every sample: the latest presentation time at or
// before it, else the first key.
struct Expectation {
    size_t index = 0;
    int found = 0;
};
Expectation KeyFor(const std::vector<FragmentSample> &samples, int64_t time, int64_t shift) {
    Expectation e;
    int64_t best = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].key) continue;
        const int64_t pts = movie::PresentationTime(samples[i], shift);
        if (pts <= time && (e.found != 1 || pts > best)) {
            e = {i, 1};
            best = pts;
        } else if (pts > time && e.found == 0) {
            e = {i, 2};
        }
    }
    return e;
}

// With an 'mfra' (ffmpeg), a global 'sidx' (CMAF), 'sidx' per segment (DASH) and no index
// at all: the sample found is the one a look at every sample finds, and the samples that
// follow it are those of the full listing.
TEST(MovieFragments, SeekFindsTheKeySampleOfATime) {
    for (const char *name : {"keyframe.mp4", "cmaf_sidx.mp4", "dash_video.mp4", "every_frame.mp4", "separate_moof.mp4",
                             "mp4mux.mp4", "duration.mp4", "negative_cts.mp4"}) {
        bool landedThroughIndex = false;
        Input in(testsupport::ReadFileBytes(FragmentsDir() + "/" + name));
        ASSERT_EQ(in.result, 0) << name;
        for (int track = 0; in.track(track); ++track) {
            const Listing all = in.list(track);
            ASSERT_EQ(all.end, kMovieEndOfSamples);
            const int64_t shift = Shift(in.track(track));
            const int64_t last = movie::PresentationTime(all.samples.back(), shift);
            FragmentReader reader;
            reader.start(in.movie, in.track(track), in.movieEnd, in.size(), 0);
            for (int64_t time :
                 {int64_t(-5000), int64_t(0), int64_t(1), last / 3, last / 2 + 7, last - 1, last, last * 3}) {
                const Expectation e = KeyFor(all.samples, time, shift);
                FragmentSample s;
                uint64_t ordinal = 0;
                int found = 0;
                ASSERT_EQ(reader.seek(time, shift, &s, &ordinal, &found), 0) << name << " at " << time;
                EXPECT_EQ(found, e.found) << name << " at " << time;
                // Through an index the fragments before the landing are not counted; every
                // track of a file with an index lands through it in the middle (GStreamer's
                // last 'tfra' entry names offset 0: the one before it serves).
                if (reader.counted()) {
                    EXPECT_EQ(ordinal, e.index) << name << " track " << track << " at " << time;
                } else {
                    landedThroughIndex = true;
                }
                if (time == last / 2 + 7 && std::string(name) != "every_frame.mp4") {
                    EXPECT_FALSE(reader.counted()) << name << " track " << track << ": the index was not used";
                }
                EXPECT_EQ(s.offset, all.samples[e.index].offset) << name << " at " << time;
                for (size_t i = e.index; i < std::min(all.samples.size(), e.index + 40); ++i) {
                    FragmentSample n;
                    ASSERT_EQ(reader.next(&n), 0) << name << " at " << time << ", sample " << i;
                    EXPECT_EQ(n.offset, all.samples[i].offset) << name << " at " << time << ", sample " << i;
                    EXPECT_EQ(n.decodeTime, all.samples[i].decodeTime) << name << " sample " << i;
                    if (reader.counted()) {
                        EXPECT_EQ(reader.ordinal(), i + 1);
                    }
                }
            }
        }
        // Each has an index but the one written without ('skip_trailer').
        EXPECT_EQ(landedThroughIndex, std::string(name) != "every_frame.mp4") << name;
    }
}

// An index that points where no 'moof' is, or at times that are not so, is not trusted
// beyond what the fragments say.
TEST(MovieFragments, SeekThroughAWrongIndexStillFindsTheKey) {
    Bytes bytes = testsupport::ReadFileBytes(FragmentsDir() + "/keyframe.mp4");
    // Every 'moof' offset of the 'tfra' entries moved by 3 bytes, and one time made later.
    const std::string text(bytes.begin(), bytes.end());
    size_t tfra = 0;
    while ((tfra = text.find("tfra", tfra + 1)) != std::string::npos) {
        media::ByteCursor c(bytes.data() + tfra + 4, 16);
        const uint32_t version = c.u32be() >> 24;
        c.skip(8);
        const uint32_t count = c.u32be();
        const size_t entryBytes = (version == 1 ? 16 : 8) + 3;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = tfra + 20 + i * entryBytes;
            if (version == 1) {
                Poke32(bytes, entry + 12, uint32_t(media::ByteCursor(bytes.data() + entry + 12, 4).u32be() + 3));
                if (i == 1) Poke32(bytes, entry + 4, 0x7FFFFFFF);
            }
        }
    }
    Input in(bytes);
    ASSERT_EQ(in.result, 0);
    const Listing all = in.list(0);
    FragmentReader reader;
    reader.start(in.movie, in.track(0), in.movieEnd, in.size(), 0);
    for (int64_t time : {0, 1000, 25 * 512 * 2 + 100, 1 << 20}) {
        const Expectation e = KeyFor(all.samples, time, 0);
        FragmentSample s;
        uint64_t ordinal = 0;
        int found = 0;
        ASSERT_EQ(reader.seek(time, 0, &s, &ordinal, &found), 0) << time;
        EXPECT_EQ(s.offset, all.samples[e.index].offset) << time;
        if (reader.counted()) {
            EXPECT_EQ(ordinal, e.index) << time;
        }
    }
}

} // namespace

// ---- the sample walk through the fragments -----------------------------------------------

namespace walk {

struct Walked {
    std::vector<MovieSample> samples;
    int end = 0;
};

Walked WalkAll(const MovieMedia *media, uint64_t inputSize) {
    Walked w;
    MovieSampleWalk *walk = nullptr;
    EXPECT_EQ(MovieSampleWalkNew(&walk, media, inputSize), 0);
    if (!walk) return w;
    MovieSample s;
    while ((w.end = MovieSampleWalkNext(walk, &s)) == 0) w.samples.push_back(s);
    MovieSampleWalkDispose(walk);
    return w;
}

// After 'moov's own samples the walk gives every fragment's, numbered on, with the times of
// the edit-list rule: what ffprobe lists (but for its move of presentation times where a
// track has negative composition offsets).
TEST(MovieFragmentsWalk, EveryProducersMovieIsWalkedToItsLastFragment) {
    for (const std::string &name : FragmentFixtures()) {
        Input in(testsupport::ReadFileBytes(FragmentsDir() + "/" + name));
        ASSERT_EQ(in.result, 0) << name;
        int index = 0;
        for (const MovieTrack *t = in.movie->tracks; t; t = t->next, ++index) {
            const std::string what = name + " track " + std::to_string(t->trackID);
            const Walked w = WalkAll(t->media, in.size());
            EXPECT_EQ(w.end, kMovieEndOfSamples) << what;
            const std::vector<Packet> theirs = Packets(name, index);
            ASSERT_EQ(w.samples.size(), theirs.size()) << what;
            int64_t lowest = 0;
            for (const MovieSample &s : w.samples) lowest = std::min(lowest, s.compositionTime - s.decodeTime);
            for (size_t i = 0; i < w.samples.size(); ++i) {
                const MovieSample &s = w.samples[i];
                const Packet &p = theirs[i];
                ASSERT_EQ(s.index, i + 1) << what;
                ASSERT_EQ(s.fragment, i >= t->media->sampleCount ? 1 : 0) << what << " sample " << i + 1;
                ASSERT_EQ(s.size, p.size) << what << " sample " << i + 1;
                ASSERT_EQ(s.offset, p.pos) << what << " sample " << i + 1;
                ASSERT_EQ(s.key != 0, p.key) << what << " sample " << i + 1;
                ASSERT_EQ(s.dts, p.dts) << what << " sample " << i + 1;
                ASSERT_EQ(s.pts - lowest, p.pts) << what << " sample " << i + 1;
                ASSERT_EQ(s.dts - s.decodeTime, s.pts - s.compositionTime) << what;
            }
        }
    }
    // The file whose first fragment is in 'moov': all 100 video samples, 25 of them from
    // the tables.
    Input in(testsupport::ReadFileBytes(FragmentsDir() + "/first_in_moov.mp4"));
    const Walked video = WalkAll(in.track(0)->media, in.size());
    ASSERT_EQ(video.samples.size(), 100u);
    EXPECT_EQ(video.samples[24].fragment, 0);
    EXPECT_EQ(video.samples[25].fragment, 1);
    EXPECT_EQ(video.samples[25].decodeTime, video.samples[24].decodeTime + video.samples[24].duration);
}

// Seeking to each key's presentation time finds that key, in the tables or in the
// fragments, and the walk goes on from it; before the first key, the first; past the end,
// the last.
TEST(MovieFragmentsWalk, SeekFindsEveryKeyInTheTablesAndTheFragments) {
    for (const char *name :
         {"first_in_moov.mp4", "keyframe.mp4", "cmaf_sidx.mp4", "dash_video.mp4", "smooth.ismv", "every_frame.mp4"}) {
        Input in(testsupport::ReadFileBytes(FragmentsDir() + "/" + name));
        ASSERT_EQ(in.result, 0) << name;
        for (const MovieTrack *t = in.movie->tracks; t; t = t->next) {
            const std::string what = std::string(name) + " track " + std::to_string(t->trackID);
            const Walked all = WalkAll(t->media, in.size());
            MovieSampleWalk *walk = nullptr;
            ASSERT_EQ(MovieSampleWalkNew(&walk, t->media, in.size()), 0);
            std::vector<const MovieSample *> keys;
            for (const MovieSample &s : all.samples)
                if (s.key) keys.push_back(&s);
            ASSERT_FALSE(keys.empty()) << what;
            // Every key of a short track, a few spread over a long one.
            const size_t step = keys.size() / 12 + 1;
            for (size_t k = 0; k < keys.size(); k += step) {
                const MovieSample &key = *keys[k];
                for (int64_t offset : {int64_t(0), int64_t(1)}) {
                    MovieSample found{}, next{};
                    ASSERT_EQ(MovieSampleWalkSeek(walk, key.pts + offset, &found), 0) << what;
                    // Landed through the fragments' index: not counted, the same sample.
                    EXPECT_TRUE(found.index == key.index || (found.index == 0 && key.fragment))
                        << what << " at " << key.pts + offset;
                    EXPECT_EQ(found.offset, key.offset) << what;
                    EXPECT_EQ(found.fragment, key.fragment) << what;
                    for (size_t i = key.index - 1; i < std::min(all.samples.size(), size_t(key.index + 30)); ++i) {
                        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << what;
                        ASSERT_EQ(next.index, found.index == 0 ? 0 : all.samples[i].index) << what;
                        ASSERT_EQ(next.offset, all.samples[i].offset) << what;
                        ASSERT_EQ(next.pts, all.samples[i].pts) << what;
                    }
                }
            }
            MovieSample found{};
            ASSERT_EQ(MovieSampleWalkSeek(walk, keys.front()->pts - 100000, &found), 0) << what;
            EXPECT_EQ(found.index, keys.front()->index) << what;
            ASSERT_EQ(MovieSampleWalkSeek(walk, INT64_MAX, &found), 0) << what;
            EXPECT_EQ(found.offset, keys.back()->offset) << what;
            MovieSampleWalkDispose(walk);
        }
    }
}

// Every read and allocation of a walk, its fragments and its seeks, failing in turn: the
// error comes back unchanged and nothing is left once the walk and the movie are gone.
TEST(MovieFragmentsWalk, AnyFailingProcedurePassesBackAndLeavesNothing) {
    for (const char *name : {"first_in_moov.mp4", "cmaf_sidx.mp4", "omit_tfhd_offset.mp4", "smooth.ismv"}) {
        const Bytes bytes = testsupport::ReadFileBytes(FragmentsDir() + "/" + name);
        // The procedures' calls of one walk over every sample and two seeks.
        auto run = [&](long failRead, long failAllocation, int *result) {
            Input in(bytes);
            EXPECT_EQ(in.result, 0);
            const long reads = in.reader.reads, allocations = in.alloc.allocations;
            if (failRead) in.reader.failAt = reads + failRead;
            if (failAllocation) in.alloc.failAt = allocations + failAllocation;
            MovieSampleWalk *walk = nullptr;
            *result = MovieSampleWalkNew(&walk, in.track(0)->media, in.size());
            MovieSample s;
            if (*result == 0) {
                while ((*result = MovieSampleWalkNext(walk, &s)) == 0) {}
                if (*result == kMovieEndOfSamples) *result = MovieSampleWalkSeek(walk, 52000, &s);
                if (*result == 0) *result = MovieSampleWalkSeek(walk, 0, &s);
                if (*result == 0) *result = MovieSampleWalkNext(walk, &s);
            }
            MovieSampleWalkDispose(walk);
            return std::pair<long, long>(in.reader.reads - reads, in.alloc.allocations - allocations);
        };
        int clean = 0;
        const auto [reads, allocations] = run(0, 0, &clean);
        ASSERT_EQ(clean, 0) << name;
        ASSERT_GT(reads, 10) << name;
        for (long k = 1; k <= reads; ++k) {
            int result = 0;
            run(k, 0, &result);
            EXPECT_EQ(result, -36) << name << " read " << k;
        }
        for (long k = 1; k <= allocations; ++k) {
            int result = 0;
            run(0, k, &result);
            EXPECT_EQ(result, -108) << name << " allocation " << k;
        }
    }
}

// A download in progress: the input cut anywhere. The walk gives the samples of the full
// walk in order for as long as each lies wholly inside the input and so does the atom that
// describes it, then ends with kMovieErrEndOfInput; an input cut between two top-level
// atoms cannot be told from a whole one, and ends as the movie would.
TEST(MovieFragmentsWalk, ACutInputGivesEverySampleInsideItThenItsEnd) {
    for (const char *name : {"keyframe.mp4", "separate_moof.mp4", "mp4mux.mp4", "first_in_moov.mp4"}) {
        const Bytes whole = testsupport::ReadFileBytes(FragmentsDir() + "/" + name);
        // Where each 'moof' ends, to know which samples a cut leaves described.
        std::vector<std::pair<uint64_t, uint64_t>> moofs; // (start, end)
        std::vector<uint64_t> boundaries;
        for (uint64_t at = 0; at + 8 <= whole.size();) {
            media::ByteCursor c(whole.data() + at, 8);
            const uint64_t size = c.u32be();
            if (c.u32be() == FourCC("moof")) moofs.emplace_back(at, at + size);
            at += size;
            boundaries.push_back(at);
        }
        Input full(whole);
        for (int track = 0; full.track(track); ++track) {
            const Walked all = WalkAll(full.track(track)->media, whole.size());
            for (uint64_t cut = full.movieEnd; cut < whole.size(); cut += 1 + cut % 997) {
                Input in(Bytes(whole.begin(), whole.begin() + long(cut)));
                ASSERT_EQ(in.result, 0) << name << " cut at " << cut;
                const Walked w = WalkAll(in.track(track)->media, cut);
                size_t expected = 0;
                for (const MovieSample &s : all.samples) {
                    uint64_t describedBy = 0;
                    for (const auto &[start, end] : moofs)
                        if (s.fragment && start < s.offset) describedBy = end;
                    if (s.offset + s.size > cut || describedBy > cut) break;
                    ++expected;
                }
                const bool tableSampleCut = expected < all.samples.size() && !all.samples[expected].fragment;
                const bool between = !tableSampleCut && std::count(boundaries.begin(), boundaries.end(), cut) != 0;
                EXPECT_EQ(w.end, between ? kMovieEndOfSamples : kMovieErrEndOfInput) << name << " cut at " << cut;
                ASSERT_EQ(w.samples.size(), expected) << name << " track " << track << " cut at " << cut;
                for (size_t i = 0; i < expected; ++i) ASSERT_EQ(w.samples[i].offset, all.samples[i].offset) << name;
            }
        }
    }
}

} // namespace walk

namespace {

// A fragment that cannot be read ends the samples, and a seek without an index finds its key
// among those before it; an index that points past the fault lands in the whole fragment
// it names, uncounted, and the walk goes on from there.
TEST(MovieFragmentsCrafted, ASeekStopsAtAMalformedFragmentWithTheKeysBeforeIt) {
    auto fragment = [](uint32_t time) {
        return Fragment(
            [=](uint32_t start) {
                return Moof({Atom("traf", {Tfhd(kBaseIsMoof | 0x8 | 0x10, 1, Words({10, 1})), Tfdt0(time),
                                           Trun(0, 0x1 | 0x4, 2, Words({start, 0x02000000}))})});
            },
            Data(2));
    };
    const Bytes head = FragmentedMovie({Trex(1, 1, 10, 1, kNonSync)});
    const Bytes broken = Moof({Atom("traf", {Tfhd(kBaseIsMoof, 1), Trun(0, 0x200, 9, Be32(1))})});
    const Bytes fragments = Cat({fragment(0), fragment(20), broken, fragment(60)});
    // The random-access index of the four fragments: version 1, one-byte numbers.
    Bytes entries;
    uint64_t at = head.size();
    const uint64_t sizes[] = {fragment(0).size(), fragment(20).size(), broken.size()};
    for (uint32_t i = 0; i < 4; ++i) {
        entries = Cat({entries, Be64(i * 20), Be64(at), Bytes{1, 1, 1}});
        if (i < 3) at += sizes[i];
    }
    const Bytes tfra = FullAtom("tfra", 1, 0, Cat({Be32(1), Be32(0), Be32(4), entries}));
    const Bytes mfra = Atom("mfra", Cat({tfra, FullAtom("mfro", 0, 0, Be32(uint32_t(tfra.size() + 8 + 16)))}));
    for (const bool indexed : {false, true}) {
        Input in(indexed ? Cat({head, fragments, mfra}) : Cat({head, fragments}));
        ASSERT_EQ(in.result, 0);
        const Listing all = in.list(0);
        EXPECT_EQ(all.end, -1);
        ASSERT_EQ(all.samples.size(), 4u);
        MovieSampleWalk *walk = nullptr;
        ASSERT_EQ(MovieSampleWalkNew(&walk, in.track(0)->media, in.size()), 0);
        MovieSample found{}, next{};
        ASSERT_EQ(MovieSampleWalkSeek(walk, 1000, &found), 0) << indexed;
        EXPECT_EQ(found.index, indexed ? 0u : 3u);
        EXPECT_EQ(found.dts, indexed ? 60 : 20);
        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0);
        EXPECT_EQ(next.offset, found.offset);
        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0);
        EXPECT_EQ(next.dts, indexed ? 70 : 30);
        EXPECT_EQ(next.index, indexed ? 0u : 4u);
        EXPECT_EQ(MovieSampleWalkNext(walk, &next), indexed ? kMovieEndOfSamples : -1);
        // A seek to the start counts again.
        ASSERT_EQ(MovieSampleWalkSeek(walk, 5, &found), 0);
        EXPECT_EQ(found.index, 1u);
        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0);
        ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0);
        EXPECT_EQ(next.index, 2u);
        MovieSampleWalkDispose(walk);
    }
}

} // namespace

// ---- seeks through the index, and what a seek may land on ---------------------------------

namespace {

std::string FindingsDir() { return VX7_MOVIE_FINDINGS; }

// Every read of a movie, by offset: the movie's procedure is swapped for one that records.
struct ReadLog {
    testsupport::MemoryReader *reader = nullptr;
    std::vector<uint64_t> offsets;
    static int Proc(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
        auto *log = static_cast<ReadLog *>(refcon);
        log->offsets.push_back(offset);
        return testsupport::MemoryRead(log->reader, buffer, offset, size);
    }
    void attach(Input &in) {
        reader = &in.reader;
        in.movie->readProc = &ReadLog::Proc;
        in.movie->readRefcon = this;
    }
};

// The top-level atoms of a file: (offset, type).
std::vector<std::pair<uint64_t, uint32_t>> TopLevel(const Bytes &bytes) {
    std::vector<std::pair<uint64_t, uint32_t>> atoms;
    for (uint64_t at = 0; at + 8 <= bytes.size();) {
        media::ByteCursor c(bytes.data() + at, 8);
        const uint64_t size = c.u32be();
        atoms.emplace_back(at, c.u32be());
        if (size < 8) break;
        at += size;
    }
    return atoms;
}

// A minute in 60 fragments with an 'mfra', with a 'sidx' and with no index: every seek lands
// on the key a look at every sample finds; through either index it reads a handful of times
// and nothing of the fragments before the one it lands in, where without one it passes
// every 'moof'.
TEST(MovieFragmentsSeek, AnIndexIsReadInsteadOfTheFragmentsBeforeTheTime) {
    struct Seek {
        size_t reads = 0;
    };
    const int64_t seconds[] = {0, 10, 30, 59, 3600};
    std::map<std::string, std::vector<Seek>> seeks;
    for (const char *name : {"minute_mfra.mp4", "minute_sidx.mp4", "minute_no_index.mp4"}) {
        const Bytes bytes = testsupport::ReadFileBytes(FragmentsDir() + "/" + name);
        Input in(bytes);
        ASSERT_EQ(in.result, 0) << name;
        const Listing all = in.list(0);
        ASSERT_EQ(all.samples.size(), 1500u) << name;
        const auto atoms = TopLevel(bytes);
        const bool indexed = std::string(name) != "minute_no_index.mp4";
        ReadLog log;
        log.attach(in);
        FragmentReader reader;
        reader.start(in.movie, in.track(0), in.movieEnd, in.size(), 0);
        const uint32_t scale = in.track(0)->media->timeScale;
        for (int64_t s : seconds) {
            const int64_t time = s * scale;
            const Expectation e = KeyFor(all.samples, time, Shift(in.track(0)));
            log.offsets.clear();
            FragmentSample found;
            uint64_t ordinal = 0;
            int kind = 0;
            ASSERT_EQ(reader.seek(time, Shift(in.track(0)), &found, &ordinal, &kind), 0) << name << " at " << s;
            EXPECT_EQ(found.offset, all.samples[e.index].offset) << name << " at " << s;
            seeks[name].push_back({log.offsets.size()});
            // The 'moof' landed in; no read inside a fragment before it.
            uint64_t landedMoof = 0, firstMoof = 0;
            for (const auto &[at, type] : atoms) {
                if (type == FourCC("moof") && at < found.offset) landedMoof = at;
                if (type == FourCC("moof") && firstMoof == 0) firstMoof = at;
            }
            if (indexed) {
                for (uint64_t at : log.offsets)
                    EXPECT_TRUE(at < firstMoof || at >= landedMoof) << name << " at " << s << ": read at " << at;
                if (reader.counted()) {
                    EXPECT_EQ(landedMoof, firstMoof) << name << " at " << s;
                }
            }
            // The walk goes on as from the start.
            for (size_t i = e.index; i < std::min<size_t>(e.index + 30, all.samples.size()); ++i) {
                FragmentSample n;
                ASSERT_EQ(reader.next(&n), 0) << name;
                ASSERT_EQ(n.offset, all.samples[i].offset) << name << " at " << s;
                ASSERT_EQ(n.decodeTime, all.samples[i].decodeTime) << name << " at " << s;
            }
        }
    }
    for (size_t i = 0; i < std::size(seconds); ++i) {
        const Seek plain = seeks["minute_no_index.mp4"][i];
        for (const char *name : {"minute_mfra.mp4", "minute_sidx.mp4"}) {
            const Seek through = seeks[name][i];
            // Far fewer: no pass over the 120 atoms of the fragments, which a seek without an
            // index makes whatever the time (decode times may go back anywhere).
            EXPECT_LE(through.reads * 8, plain.reads)
                << name << " at " << seconds[i] << ": " << through.reads << " reads against " << plain.reads;
        }
    }
}

// A fuzzer's find: the second track's walk ends at once (its first fragment's data lies far
// past the input), while its 'tfra' names fragments that the top level cannot reach. Without
// the index a seek lands only on what a walk from the start gives; through it, only on a
// key of a whole fragment inside the input, uncounted, from which the walk goes on.
TEST(MovieFragmentsSeek, ASeekLandsOnlyWhereAWalkOrAWholeIndexedFragmentIs) {
    const Bytes found = testsupport::ReadFileBytes(FindingsDir() + "/seek-past-walk.mp4");
    ASSERT_FALSE(found.empty());
    Bytes unindexed = found;
    std::fill(unindexed.end() - 16, unindexed.end(), 0); // the 'mfro' that leads to the index
    for (const bool indexed : {true, false}) {
        Input in(indexed ? found : unindexed);
        ASSERT_EQ(in.result, 0);
        for (int track = 0; in.track(track); ++track) {
            const std::string what = std::string(indexed ? "indexed" : "unindexed") + " track " + std::to_string(track);
            const walk::Walked all = walk::WalkAll(in.track(track)->media, in.size());
            EXPECT_EQ(all.end, kMovieErrEndOfInput) << what;
            if (track == 1) {
                EXPECT_TRUE(all.samples.empty()) << what;
            }
            MovieSampleWalk *w = nullptr;
            ASSERT_EQ(MovieSampleWalkNew(&w, in.track(track)->media, in.size()), 0);
            std::vector<int64_t> times = {INT64_MIN, 0, INT64_MAX};
            for (const MovieSample &s : all.samples) times.push_back(s.pts);
            for (const int64_t time : times) {
                MovieSample landed{}, next{};
                const int r = MovieSampleWalkSeek(w, time, &landed);
                if (r != 0) {
                    EXPECT_TRUE(indexed || all.samples.empty()) << what << " at " << time << ": " << r;
                    continue;
                }
                EXPECT_EQ(landed.key, 1) << what;
                ASSERT_LE(landed.offset + landed.size, in.size()) << what;
                if (landed.index != 0) {
                    ASSERT_LE(landed.index, all.samples.size()) << what << " at " << time;
                    const MovieSample &walked = all.samples[landed.index - 1];
                    EXPECT_EQ(landed.offset, walked.offset) << what << " at " << time;
                    EXPECT_EQ(landed.pts, walked.pts) << what << " at " << time;
                } else {
                    EXPECT_TRUE(indexed) << what << " at " << time << ": uncounted without an index";
                }
                ASSERT_EQ(MovieSampleWalkNext(w, &next), 0) << what;
                EXPECT_EQ(next.offset, landed.offset) << what;
                EXPECT_EQ(next.index, landed.index) << what;
            }
            MovieSampleWalkDispose(w);
        }
    }
}

// What the flags and times of fragment samples mean to a seek: a key is neither non-sync nor
// dependent on others; fragments without any key are sought by time alone; decode times
// that go back are taken as they are, and a later fragment may hold the key of a time.
TEST(MovieFragmentsSeek, KeysAndTimesAsTheFragmentsStateThem) {
    constexpr uint32_t kDependsOnOthers = 0x01000000, kDependsOnNone = 0x02000000;
    // A fragment of `flags.size()` one-byte samples of duration 10 from `time`.
    auto fragment = [](uint32_t time, std::vector<uint32_t> flags) {
        return Fragment(
            [=](uint32_t start) {
                Bytes fields;
                for (uint32_t f : flags) fields = Cat({fields, Be32(f)});
                return Moof({Atom("traf", {Tfhd(kBaseIsMoof | 0x8 | 0x10, 1, Words({10, 1})), Tfdt0(time),
                                           Trun(0, 0x1 | 0x400, uint32_t(flags.size()), Cat({Be32(start), fields}))})});
            },
            Data(flags.size()));
    };
    const Bytes head = FragmentedMovie({Trex(1, 1, 10, 1, 0)});
    struct Case {
        const char *what;
        Bytes file;
        std::vector<int> keys;                  // the walk's key flags
        std::vector<std::pair<int64_t, int64_t>> seeks; // time, the pts landed on
    };
    const std::vector<Case> cases = {
        {"depends on others is no key",
         Cat({head, fragment(0, {0, kDependsOnOthers, kDependsOnNone, kNonSync | kDependsOnNone})}),
         {1, 0, 1, 0},
         {{5, 0}, {15, 0}, {25, 20}, {1000, 20}}},
        {"every sample non-sync: the sample at or before the time",
         Cat({head, fragment(100, {kNonSync, kNonSync}), fragment(120, {kNonSync, kNonSync})}),
         {0, 0, 0, 0},
         {{0, 100}, {105, 100}, {115, 110}, {125, 120}, {1000, 130}}},
        {"decode times that go back",
         Cat({head, fragment(0, {0, kNonSync}), fragment(100, {0, kNonSync}), fragment(200, {0, kNonSync}),
              fragment(50, {0, kNonSync})}),
         {1, 0, 1, 0, 1, 0, 1, 0},
         {{45, 0}, {60, 50}, {150, 100}, {250, 200}}},
    };
    for (const Case &c : cases) {
        Input in(c.file);
        ASSERT_EQ(in.result, 0) << c.what;
        const walk::Walked all = walk::WalkAll(in.track(0)->media, in.size());
        ASSERT_EQ(all.end, kMovieEndOfSamples) << c.what;
        std::vector<int> keys;
        for (const MovieSample &s : all.samples) keys.push_back(s.key);
        EXPECT_EQ(keys, c.keys) << c.what;
        MovieSampleWalk *w = nullptr;
        ASSERT_EQ(MovieSampleWalkNew(&w, in.track(0)->media, in.size()), 0);
        for (const auto &[time, pts] : c.seeks) {
            MovieSample landed{};
            ASSERT_EQ(MovieSampleWalkSeek(w, time, &landed), 0) << c.what << " at " << time;
            EXPECT_EQ(landed.pts, pts) << c.what << " at " << time;
            EXPECT_EQ(landed.key, all.samples[landed.index - 1].key) << c.what;
        }
        MovieSampleWalkDispose(w);
    }
}

// ---- work bounded by the input ------------------------------------------------------------

// Runs whose samples no byte of the file describes: zero-size samples of runs without
// fields, and runs over bytes already described, in one 'moof' or in many. Each walk ends
// as malformed after no more samples than the input can describe, and a seek costs no
// more than that walk.
TEST(MovieFragmentsBounds, SamplesThatNoByteDescribesAreCountedAgainstTheInput) {
    const Bytes head = FragmentedMovie({Trex(1, 1, 10, 0, 0)});
    // 8,192 runs of 16 bytes, each of 1,000 empty samples: few for one run, far too many
    // for the 'moof'.
    auto emptyRuns = [&] {
        Bytes runs;
        const Bytes run = Trun(0, 0, 1000, {});
        for (int i = 0; i < 8192; ++i) runs.insert(runs.end(), run.begin(), run.end());
        return Cat({head, Moof({Atom("traf", {Tfhd(kBaseIsMoof | 0x10, 1, Be32(0)), runs})}), Atom("mdat", {})});
    };
    // 4,096 runs that each start at the 'moof' again (a data offset of 0), of 200 one-byte samples.
    auto repeatedRuns = [&] {
        Bytes runs;
        const Bytes run = Trun(0, 0x1, 200, Be32(0));
        for (int i = 0; i < 4096; ++i) runs.insert(runs.end(), run.begin(), run.end());
        return Cat({head, Moof({Atom("traf", {Tfhd(kBaseIsMoof | 0x10, 1, Be32(1)), runs})}), Atom("mdat", Data(64))});
    };
    // 3,000 small 'moof's whose one run covers the same 2,000 bytes at the start of the file.
    auto repeatedFragments = [&] {
        Bytes file = Cat({head, Atom("free", Zeros(2000))});
        const Bytes moof = Moof({Atom("traf", {Tfhd(0x1 | 0x10, 1, Cat({Be64(0), Be32(1)})), Trun(0, 0, 2000, {})})});
        for (int i = 0; i < 3000; ++i) file.insert(file.end(), moof.begin(), moof.end());
        return file;
    };
    struct Case {
        const char *what;
        Bytes file;
    };
    const Case cases[] = {
        {"8,192 runs of empty samples in one moof", emptyRuns()},
        {"4,096 runs over the same bytes in one moof", repeatedRuns()},
        {"3,000 moofs over the same bytes", repeatedFragments()},
    };
    for (const Case &c : cases) {
        Input in(c.file);
        ASSERT_EQ(in.result, 0) << c.what;
        MovieSampleWalk *w = nullptr;
        ASSERT_EQ(MovieSampleWalkNew(&w, in.track(0)->media, in.size()), 0);
        MovieSample s;
        uint64_t given = 0;
        int end = 0;
        while ((end = MovieSampleWalkNext(w, &s)) == 0) ++given;
        EXPECT_EQ(end, kMovieErrMalformed) << c.what;
        EXPECT_GT(given, 0u) << c.what;
        EXPECT_LE(given, movie::MostSamples(in.size())) << c.what << ": " << given << " samples from " << in.size()
                                                       << " bytes";
        const long before = in.reader.reads;
        for (int64_t time : {int64_t(0), int64_t(5000), INT64_MAX})
            EXPECT_EQ(MovieSampleWalkSeek(w, time, &s), 0) << c.what << " at " << time;
        EXPECT_LE(in.reader.reads - before, 3 * 3 * (long(TopLevel(c.file).size()) + 4)) << c.what;
        MovieSampleWalkDispose(w);
    }
}

// Every read and allocation of the walk over fragments, its seeks and the summary failing
// in turn with -1, the value a malformed atom gives: the failure comes back, never a
// success or the end of the samples.
TEST(MovieFragmentsBounds, AFailureOfMinusOneIsNeverTakenForAMalformedFragment) {
    for (const char *name : {"minute_mfra.mp4", "minute_sidx.mp4", "separate_moof.mp4"}) {
        const Bytes bytes = testsupport::ReadFileBytes(FragmentsDir() + "/" + name);
        auto run = [&](long failRead, long failAllocation, int *walked, int *summarized) {
            Input in(bytes);
            EXPECT_EQ(in.result, 0);
            in.reader.failureCode = -1;
            in.alloc.failureCode = -1;
            const long reads = in.reader.reads, allocations = in.alloc.allocations;
            if (failRead) in.reader.failAt = reads + failRead;
            if (failAllocation) in.alloc.failAt = allocations + failAllocation;
            MovieSampleWalk *w = nullptr;
            *walked = MovieSampleWalkNew(&w, in.track(0)->media, in.size());
            MovieSample s;
            if (*walked == 0) {
                while ((*walked = MovieSampleWalkNext(w, &s)) == 0) {}
                if (*walked == kMovieEndOfSamples) *walked = MovieSampleWalkSeek(w, 30000, &s);
                if (*walked == 0) *walked = MovieSampleWalkSeek(w, INT64_MAX, &s);
            }
            MovieSampleWalkDispose(w);
            MovieFragmentsSummary summary{};
            summary.size = sizeof summary;
            *summarized = MovieFragmentsSummarize(in.movie, in.size(), &summary);
            return std::pair<long, long>(in.reader.reads - reads, in.alloc.allocations - allocations);
        };
        int walked = 0, summarized = 0;
        const auto [reads, allocations] = run(0, 0, &walked, &summarized);
        ASSERT_EQ(walked, 0) << name;
        ASSERT_EQ(summarized, 0) << name;
        for (long k = 1; k <= reads; ++k) {
            run(k, 0, &walked, &summarized);
            EXPECT_TRUE(walked == -1 || summarized == -1) << name << " read " << k;
            EXPECT_TRUE(walked == 0 || walked == -1) << name << " read " << k << ": " << walked;
        }
        for (long k = 1; k <= allocations; ++k) {
            run(0, k, &walked, &summarized);
            EXPECT_TRUE(walked == -1 || summarized == -1) << name << " allocation " << k;
            EXPECT_TRUE(walked == 0 || walked == -1) << name << " allocation " << k << ": " << walked;
        }
    }
}

// ---- the summary ----------------------------------------------------------------------------

// For every producer's movie: the 'moof' count and indexes of the top level, and the
// duration that 'mehd' states or that the walk of every enabled track ends at, from atom
// headers and the last fragments only. A record shorter than today's gets what fits.
TEST(MovieFragmentsSummary, CountsIndexesAndDurationFromTheTopLevel) {
    for (const std::string &name : FragmentFixtures()) {
        const Bytes bytes = testsupport::ReadFileBytes(FragmentsDir() + "/" + name);
        Input in(bytes);
        ASSERT_EQ(in.result, 0) << name;
        const auto atoms = TopLevel(bytes);
        uint32_t moofs = 0;
        bool sidx = false, mfra = false;
        for (const auto &[at, type] : atoms) {
            moofs += type == FourCC("moof");
            sidx = sidx || type == FourCC("sidx");
            mfra = mfra || type == FourCC("mfra");
        }
        size_t trackCount = 0;
        for (const MovieTrack *t = in.movie->tracks; t; t = t->next) ++trackCount;
        std::vector<movie::TrackEnd> ends(trackCount);
        ASSERT_EQ(movie::TrackEnds(in.movie, in.size(), ends.data(), trackCount), 0) << name;
        uint64_t longest = 0;
        size_t n = 0;
        for (const MovieTrack *t = in.movie->tracks; t; t = t->next, ++n)
            if (t->enabled) longest = std::max(longest, ends[n].movie);

        const long before = in.reader.reads;
        MovieFragmentsSummary summary{};
        summary.size = sizeof summary;
        ASSERT_EQ(MovieFragmentsSummarize(in.movie, in.size(), &summary), 0) << name;
        EXPECT_EQ(summary.size, sizeof summary);
        EXPECT_EQ(summary.fragmentCount, moofs) << name;
        EXPECT_EQ(summary.hasSidx, sidx) << name;
        EXPECT_EQ(summary.hasMfra, mfra) << name;
        EXPECT_EQ(summary.duration, in.movie->fragmentDuration ? in.movie->fragmentDuration : longest) << name;
        // One read per top-level atom, and the header and body of a last 'moof' or two per
        // track; Smooth Streaming states its fragments' times in a 'uuid' of its own, not
        // 'tfdt', so its tracks are walked instead.
        if (name != "smooth.ismv") {
            EXPECT_LE(in.reader.reads - before, long(atoms.size() + 6 * trackCount)) << name;
        }

        MovieFragmentsSummary shorter{};
        std::memset(&shorter, 0xEE, sizeof shorter);
        shorter.size = 8;
        ASSERT_EQ(MovieFragmentsSummarize(in.movie, in.size(), &shorter), 0) << name;
        EXPECT_EQ(shorter.fragmentCount, moofs) << name;
        EXPECT_EQ(shorter.duration, 0xEEEEEEEEEEEEEEEEull) << name << ": past the caller's record";
    }
}

} // namespace
