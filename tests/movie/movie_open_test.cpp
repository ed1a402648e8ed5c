// MovieOpen: damaged files read as far as they can be (real files from other projects and
// crafted equivalents of each damage), tables by their counts and 'stz2', allocations
// backed by the input, and every failing procedure passed back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mediametadata.h"
#include "movie_builder.h"
#include "movie_samples.h"

using namespace moviebuild;

namespace {

std::string Damaged(const std::string &name) { return std::string(VX7_DAMAGED_DIR) + "/" + name; }

// The counting allocator, and the largest block asked of it.
struct Heap {
    testsupport::CountingAllocator counting;
    uint64_t largest = 0;
};

int HeapAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    auto *h = static_cast<Heap *>(refcon);
    h->largest = std::max<uint64_t>(h->largest, size);
    return testsupport::CountingAlloc(&h->counting, zeroFill, size, block);
}

void HeapFree(void *refcon, void *block) { testsupport::CountingFree(&static_cast<Heap *>(refcon)->counting, block); }

constexpr uint32_t kTolerant = kMovieOpenTolerant;

// Opens bytes through MovieOpen (or MovieNew when `strict`); on destruction disposes the
// movie and checks that every block came back.
class Opened {
public:
    Opened(Bytes bytes, uint32_t flags, bool knownSize = true) : bytes_(std::move(bytes)) {
        reader.bytes = bytes_;
        const MovieOpenOptions options{sizeof(MovieOpenOptions), flags, knownSize ? bytes_.size() : 0};
        result = MovieOpen(&movie, &options, testsupport::MemoryRead, &reader, HeapAlloc, HeapFree, &heap);
        if (result != 0) {
            EXPECT_EQ(movie, nullptr);
            EXPECT_EQ(heap.counting.live, 0) << "a failed open left blocks";
        }
    }
    ~Opened() {
        MovieDispose(movie);
        EXPECT_EQ(heap.counting.live, 0) << "blocks left after MovieDispose";
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    MovieTrack *track(int n) const {
        MovieTrack *t = movie ? movie->tracks : nullptr;
        while (t && --n > 0) t = t->next;
        return t;
    }
    int trackCount() const {
        int n = 0;
        for (MovieTrack *t = movie ? movie->tracks : nullptr; t; t = t->next) ++n;
        return n;
    }
    const Bytes &bytes() const { return bytes_; }

    int result = 0;
    Movie *movie = nullptr;
    testsupport::MemoryReader reader;
    Heap heap;

private:
    Bytes bytes_;
};

struct Walked {
    std::vector<MovieSample> samples;
    int end = 0;
};

Walked WalkAll(const MovieMedia *media, uint64_t inputSize) {
    Walked w;
    MovieSampleWalk *walk = nullptr;
    w.end = MovieSampleWalkNew(&walk, media, inputSize);
    if (w.end != 0) return w;
    MovieSample s;
    while ((w.end = MovieSampleWalkNext(walk, &s)) == 0) w.samples.push_back(s);
    MovieSampleWalkDispose(walk);
    return w;
}

struct Tags {
    int result = 0;
    std::vector<std::string> titles; // the "title" tags
    std::vector<std::string> all;    // every tag as name=value
    uint32_t chapters = 0;
};

Tags ReadTags(const Movie *movie, uint64_t inputSize) {
    Tags t;
    MediaMetadata *m = nullptr;
    t.result = MovieMetadataRead(movie, inputSize, &m);
    if (t.result != 0) return t;
    for (uint32_t i = 0; i < m->tagCount; ++i) {
        if (std::string(m->tags[i].name) == "title") t.titles.push_back(m->tags[i].value);
        t.all.push_back(std::string(m->tags[i].name) + "=" + m->tags[i].value);
    }
    t.chapters = m->chapterCount;
    MediaMetadataDispose(m);
    return t;
}

// ---- real files ---------------------------------------------------------------------------

// An audiobook whose tracks' 'stsz' atoms are only their 8-byte headers (its audio was
// stripped): each such track is kept without samples, its description stays, and the tags
// and 112 chapters are read.
TEST(MovieOpenDamaged, ABadTableCostsOnlyItsTracksSamples) {
    const Bytes file = testsupport::ReadFileBytes(Damaged("one-bad-stsz.m4b"));
    ASSERT_FALSE(file.empty());
    {
        Parsed strict(file);
        EXPECT_EQ(strict.result, -1) << "MovieNew keeps its verdict";
    }
    Opened o(file, kTolerant);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.movie->damage, uint32_t{kMovieDamageTables});
    ASSERT_EQ(o.trackCount(), 2);
    for (MovieTrack *t = o.movie->tracks; t; t = t->next) {
        ASSERT_NE(t->media, nullptr);
        EXPECT_EQ(t->damage, uint32_t{kMovieDamageTables});
        const Walked w = WalkAll(t->media, file.size());
        EXPECT_TRUE(w.samples.empty());
        EXPECT_EQ(w.end, kMovieEndOfSamples);
        EXPECT_NE(MovieTrackGetSampleDescription(t, 1), nullptr) << "its description stays";
    }
    const Tags tags = ReadTags(o.movie, file.size());
    ASSERT_EQ(tags.result, 0);
    EXPECT_EQ(tags.chapters, 112u);
    EXPECT_FALSE(tags.titles.empty());
}

// A download in progress: 'moov' ends inside its user data. The whole track and the tags
// before the cut are read.
TEST(MovieOpenDamaged, MoovCutShortKeepsTheWholeTrackAndTheTags) {
    const Bytes file = testsupport::ReadFileBytes(Damaged("moov-cut-short.m4a"));
    ASSERT_FALSE(file.empty());
    for (const uint32_t flags : {kTolerant, kTolerant | kMovieOpenLean}) {
        SCOPED_TRACE(flags);
        Opened o(file, flags);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.movie->damage, uint32_t{kMovieDamageCutShort});
        ASSERT_EQ(o.trackCount(), 1);
        MovieTrack *t = o.track(1);
        EXPECT_EQ(t->damage, 0u);
        EXPECT_EQ(t->media->timeScale, 48000u);
        EXPECT_EQ(t->media->handlerType, FourCC("soun"));
        // 1563.16 s at 48 kHz.
        EXPECT_NEAR(double(t->media->duration64 ? t->media->duration64 : t->media->duration) / 48000, 1563.16, 0.01);
        const Tags tags = ReadTags(o.movie, file.size());
        ASSERT_EQ(tags.result, 0);
        EXPECT_EQ(tags.titles, std::vector<std::string>{"S2E32 : Audio"});
        if (!(flags & kMovieOpenLean)) {
            // Its tables are whole; the samples lay in the 'mdat' behind the cut.
            ASSERT_GT(t->media->sampleCount, 0u);
            EXPECT_EQ(WalkAll(t->media, file.size()).end, kMovieErrEndOfInput);
        }
    }
    // Without tolerance the cut is the result, as is the reader's error without the size.
    Opened strict(file, 0);
    EXPECT_EQ(strict.result, kMovieErrEndOfInput);
    Opened unsized(file, kTolerant, false);
    EXPECT_EQ(unsized.result, -49);
}

// A QuickTime 'meta' without version and flags: the lean copy keeps it as it is written,
// so its tags are read, where MovieNew's lean walk refuses the file.
TEST(MovieOpenDamaged, QuickTimeMetaWithoutVersionIsReadLean) {
    const Bytes file = testsupport::ReadFileBytes(Damaged("meta-without-version.m4a"));
    ASSERT_FALSE(file.empty());
    {
        Parsed strictLean(file, true);
        EXPECT_NE(strictLean.result, 0) << "MovieNew keeps its verdict";
    }
    Tags full;
    {
        Opened o(file, 0);
        ASSERT_EQ(o.result, 0);
        full = ReadTags(o.movie, file.size());
        ASSERT_EQ(full.result, 0);
        ASSERT_EQ(full.all.size(), 3u); // encoder, artist, iTunNORM
    }
    for (const uint32_t flags : {uint32_t{kMovieOpenLean}, kMovieOpenLean | kTolerant}) {
        Opened lean(file, flags);
        ASSERT_EQ(lean.result, 0);
        EXPECT_EQ(lean.movie->damage, 0u);
        const Tags tags = ReadTags(lean.movie, file.size());
        ASSERT_EQ(tags.result, 0);
        EXPECT_EQ(tags.all, full.all);
    }
}

// Compact sample sizes: the three samples that other readers list, through MovieOpen's
// model and through the walk over MovieNew's, whose public record stays without them.
TEST(MovieOpenTables, CompactSampleSizesGiveTheSamples) {
    const Bytes file = testsupport::ReadFileBytes(Damaged("stz2.mp4"));
    ASSERT_FALSE(file.empty());
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {{644, 208}, {852, 209}, {1061, 209}};
    auto places = [](const Walked &w) {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (const MovieSample &s : w.samples) out.emplace_back(s.offset, s.size);
        return out;
    };
    Opened o(file, 0);
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(o.track(1)->media->sampleCount, 3u);
    ASSERT_EQ(o.track(1)->media->sampleSizeCount, 3u);
    EXPECT_EQ(o.track(1)->media->sampleSizes[1], 209u);
    Walked w = WalkAll(o.track(1)->media, file.size());
    EXPECT_EQ(w.end, kMovieEndOfSamples);
    EXPECT_EQ(places(w), expected);

    Parsed p(file);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.media()->sampleCount, 0u);
    EXPECT_EQ(p.media()->sampleSizes, nullptr);
    w = WalkAll(p.media(), file.size());
    EXPECT_EQ(w.end, kMovieEndOfSamples);
    EXPECT_EQ(places(w), expected);
}

// ---- crafted damage ------------------------------------------------------------------------

// Two samples of 5 bytes in one chunk: tables that agree.
Bytes GoodTables(std::initializer_list<Bytes> extra = {}) {
    return Cat({Stsd({SoundEntry("mp4a", 0, {})}), TableAtom("stts", 1, Words({2, 10})),
                TableAtom("stsc", 1, Words({1, 2, 1})), Atom("stsz", Cat({Zeros(4), Be32(0), Be32(2), Words({5, 5})})),
                TableAtom("stco", 1, Words({0})), Cat(extra)});
}
Bytes SoundTrack(uint32_t id, const Bytes &stblChildren, const Bytes &trackExtra = {}) {
    return Track({Tkhd(1, id, 600), trackExtra,
                  Atom("mdia", {Mdhd(1000, 1000), Hdlr("soun"), Atom("minf", {Atom("stbl", stblChildren)})})});
}
Bytes MovieBytes(std::initializer_list<Bytes> moovChildren) {
    return Cat({Atom("ftyp", Cat({Text("M4A "), Be32(0), Text("M4A isom")})),
                Atom("moov", Cat({Mvhd(1000, 1000), Cat(moovChildren)}))});
}
Bytes Cut(Bytes b, size_t by) {
    b.resize(b.size() - by);
    return b;
}
// An iTunes list item ('\xA9' and three letters) holding one UTF-8 value.
Bytes Item(const char (&letters)[4], const std::string &value) {
    const Bytes data = Atom("data", Cat({Be32(1), Zeros(4), Text(value)}));
    return Cat({Be32(uint32_t(data.size() + 8)), Bytes{0xA9}, Text(letters), data});
}
Bytes Tagged(std::initializer_list<Bytes> items) {
    return Atom("udta", {Atom("meta", {Zeros(4), Atom("hdlr", Cat({Zeros(8), Text("mdirappl"), Zeros(9)})),
                                       Atom("ilst", Cat(items))})});
}

struct DamageCase {
    std::string what;
    Bytes file;
    uint32_t flags;
    int result;                          // of the tolerant open
    uint32_t damage;                     // the movie's
    std::vector<uint32_t> trackDamage;   // each track kept, in order
    int strictResult;                    // of the same open without tolerance
};

// Each kind of damage costs what the header says and no more: whole tracks keep their
// samples, the others keep their descriptions.
TEST(MovieOpenDamaged, EachDamageLeavesOutOnlyItsPart) {
    const Bytes good1 = SoundTrack(1, GoodTables());
    const Bytes good3 = SoundTrack(3, GoodTables());
    const Bytes items = Atom("udta", {Atom("name", Text("one")), Atom("name", Text("two"))});
    const uint32_t T = kMovieDamageTables, D = kMovieDamageDescription;
    const std::vector<DamageCase> cases = {
        {"whole", MovieBytes({good1, good3}), kTolerant, 0, 0, {0, 0}, 0},
        {"a table that states more entries than it holds",
         MovieBytes({good1,
                SoundTrack(2, Cat({Stsd({SoundEntry("mp4a", 0, {})}), TableAtom("stts", 5, Words({2, 10})),
                                   TableAtom("stsc", 1, Words({1, 2, 1})),
                                   Atom("stsz", Cat({Zeros(4), Be32(5), Be32(2)})), TableAtom("stco", 1, Words({0}))})),
                good3}),
         kTolerant, 0, T, {0, T, 0}, -1},
        {"a table shorter than its fixed part",
         MovieBytes({good1, SoundTrack(2, Cat({Stsd({SoundEntry("mp4a", 0, {})}), Atom("stsz", Zeros(0))})), good3}),
         kTolerant, 0, T, {0, T, 0}, -1},
        {"an atom past the end of 'stbl'", MovieBytes({good1, SoundTrack(2, GoodTables({AtomSized(64, "free")})), good3}),
         kTolerant, 0, T, {0, T, 0}, -1},
        {"an edit list shorter than its fixed part",
         MovieBytes({good1, SoundTrack(2, GoodTables(), Atom("edts", {Atom("elst", Zeros(6))})), good3}), kTolerant, 0,
         T, {0, T, 0}, -1},
        {"a description past the end of 'stsd'",
         MovieBytes({good1,
                SoundTrack(2, Cat({Atom("stsd", Cat({Zeros(4), Be32(2), SoundEntry("mp4a", 0, {}),
                                                      AtomSized(200, "mp4a")})),
                                   TableAtom("stts", 1, Words({2, 10}))})),
                good3}),
         kTolerant, 0, D, {0, D, 0}, -1},
        {"'moov' cut inside its second track", Cut(MovieBytes({good1, good3}), 20), kTolerant, 0, kMovieDamageCutShort,
         {0}, kMovieErrEndOfInput},
        {"'moov' cut inside its user data", Cut(MovieBytes({good1, good3, items}), 2), kTolerant, 0, kMovieDamageCutShort,
         {0, 0}, kMovieErrEndOfInput},
        {"'moov' cut inside its lean user data", Cut(MovieBytes({good1, good3, items}), 2), kTolerant | kMovieOpenLean, 0,
         kMovieDamageCutShort, {0, 0}, kMovieErrEndOfInput},
        {"'moov' cut just after its header", Cut(MovieBytes({}), 108), kTolerant, 0, kMovieDamageCutShort, {},
         kMovieErrEndOfInput},
        {"lean user data with an item past its end",
         MovieBytes({good1, Atom("udta", {Atom("name", Text("one")), AtomSized(99, "name")})}), kTolerant | kMovieOpenLean,
         0, kMovieDamageUserData, {0}, -1},
        {"an atom past the end of 'moov' after the tracks", MovieBytes({good1, good3, AtomSized(999, "free")}), kTolerant, 0,
         kMovieDamageMovie, {0, 0}, -1},
        {"no 'moov' in the input", Atom("ftyp", Text("isom")), kTolerant, kMovieErrEndOfInput, 0, {},
         kMovieErrEndOfInput},
        {"the input cut before 'moov'", Cat({Atom("ftyp", Text("isom")), AtomSized(4096, "mdat")}), kTolerant,
         kMovieErrEndOfInput, 0, {}, kMovieErrEndOfInput},
        {"a malformed atom before 'moov'", Cat({AtomSized(5, "free"), MovieBytes({good1})}), kTolerant, -1, 0, {}, -1},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.what);
        {
            Opened o(c.file, c.flags);
            ASSERT_EQ(o.result, c.result);
            if (o.result == 0) {
                EXPECT_EQ(o.movie->damage, c.damage);
                ASSERT_EQ(o.trackCount(), int(c.trackDamage.size()));
                for (size_t i = 0; i < c.trackDamage.size(); ++i) {
                    MovieTrack *t = o.track(int(i) + 1);
                    EXPECT_EQ(t->damage, c.trackDamage[i]) << "track " << i + 1;
                    if (c.flags & kMovieOpenLean) continue;
                    const Walked w = WalkAll(t->media, o.bytes().size());
                    EXPECT_EQ(w.samples.size(), c.trackDamage[i] ? 0u : 2u) << "track " << i + 1;
                    EXPECT_NE(MovieTrackGetSampleDescription(t, 1), nullptr) << "track " << i + 1;
                }
            }
        }
        Opened strict(c.file, c.flags & ~kTolerant);
        EXPECT_EQ(strict.result, c.strictResult);
    }
}

// User data that the input cuts keeps the items before the cut, whole or lean.
TEST(MovieOpenDamaged, UserDataCutShortKeepsTheItemsBeforeTheCut) {
    const Bytes file = MovieBytes({SoundTrack(1, GoodTables()), Tagged({Item("nam", "Kept")})});
    // Cut inside the second item of the list.
    const Bytes withTail =
        Cut(MovieBytes({SoundTrack(1, GoodTables()), Tagged({Item("nam", "Kept"), Item("ART", "Lost artist")})}), 6);
    for (const uint32_t flags : {kTolerant, kTolerant | kMovieOpenLean}) {
        SCOPED_TRACE(flags);
        Opened whole(file, flags);
        ASSERT_EQ(whole.result, 0);
        EXPECT_EQ(whole.movie->damage, 0u);
        EXPECT_EQ(ReadTags(whole.movie, file.size()).titles, std::vector<std::string>{"Kept"});
        Opened cut(withTail, flags);
        ASSERT_EQ(cut.result, 0);
        EXPECT_EQ(cut.movie->damage, uint32_t{kMovieDamageCutShort});
        const Tags tags = ReadTags(cut.movie, withTail.size());
        ASSERT_EQ(tags.result, 0);
        EXPECT_EQ(tags.all, std::vector<std::string>{"title=Kept"});
    }
}

// ---- what the input backs ------------------------------------------------------------------

// Boxes that claim far more than the file holds: no block asked for is larger than the input
// plus 64 KiB, through MovieNew (which has no input size) and MovieOpen with and without one.
TEST(MovieOpenMemory, ClaimedSizesAskForNoBlockTheInputCannotFill) {
    const uint64_t claim = 0xF0000000ull; // 3.75 GiB
    const Bytes mvhd = Mvhd(600, 1);
    const Bytes tkhd = Tkhd(1, 1, 1);
    const Bytes hdlr = Hdlr("soun");
    const Bytes counted = Cat({Zeros(4), Be32(0x10000000)}); // version, flags and a count the claim covers
    const std::vector<std::string> stbl = {"moov", "trak", "mdia", "minf", "stbl"};
    auto inStbl = [&](const char *type, const Bytes &lead) {
        std::vector<std::string> path = stbl;
        path.push_back(type);
        return ClaimedNest(path, {mvhd, tkhd, hdlr, {}, {}, lead}, claim);
    };
    const struct {
        const char *what;
        Bytes file;
    } cases[] = {
        {"mvhd", ClaimedNest({"moov", "mvhd"}, {}, claim)},
        {"ftyp", ClaimedNest({"ftyp"}, {Text("isom")}, claim)},
        {"tkhd", ClaimedNest({"moov", "trak", "tkhd"}, {mvhd}, claim)},
        {"stsd entry", ClaimedNest({"moov", "trak", "mdia", "minf", "stbl", "stsd", "mp4a"},
                                   {mvhd, tkhd, hdlr, {}, {}, Zeros(8)}, claim)},
        {"prfl", ClaimedNest({"prfl"}, {}, claim)},
        {"tref", ClaimedNest({"moov", "trak", "tref"}, {mvhd, tkhd}, claim)},
        {"stts", inStbl("stts", counted)},
        {"stss", inStbl("stss", counted)},
        {"stco", inStbl("stco", counted)},
        {"elst", ClaimedNest({"moov", "trak", "edts", "elst"}, {mvhd, tkhd, {}, counted}, claim)},
        {"stsz", inStbl("stsz", Cat({Zeros(8), Be32(0x10000000)}))},
        {"stz2", inStbl("stz2", Cat({Zeros(7), Bytes{16}, Be32(0x10000000)}))},
        {"dref entry", ClaimedNest({"moov", "trak", "mdia", "minf", "dinf", "dref", "url "},
                                   {mvhd, tkhd, hdlr, {}, {}, Zeros(8)}, claim)},
        {"movie user data", ClaimedNest({"moov", "udta"}, {mvhd}, claim)},
        {"track user data", ClaimedNest({"moov", "trak", "udta"}, {mvhd, tkhd}, claim)},
        {"lean user-data item", ClaimedNest({"moov", "udta", "name"}, {mvhd}, claim)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t bound = c.file.size() + 64 * 1024;
        for (const bool lean : {false, true}) {
            Heap heap;
            testsupport::MemoryReader reader;
            reader.bytes = c.file;
            Movie *movie = nullptr;
            const int r = MovieNew(&movie, lean, testsupport::MemoryRead, &reader, HeapAlloc, HeapFree, &heap);
            // A lean open leaves the largest tables unread, and may open.
            if (!lean) EXPECT_NE(r, 0);
            EXPECT_LE(heap.largest, bound) << "MovieNew, lean " << lean;
            MovieDispose(movie);
            EXPECT_EQ(heap.counting.live, 0);
        }
        for (const uint32_t flags : {0u, kTolerant, kTolerant | kMovieOpenLean}) {
            for (const bool sized : {true, false}) {
                Opened o(c.file, flags, sized);
                EXPECT_LE(o.heap.largest, bound) << "MovieOpen, flags " << flags << ", sized " << sized;
            }
        }
    }
    // The real one: a 140-byte movie whose 'mvhd' claims 4 GiB.
    const Bytes real = testsupport::ReadFileBytes(Damaged("mvhd-claims-4gib.mp4"));
    ASSERT_EQ(real.size(), 140u);
    Heap heap;
    testsupport::MemoryReader reader;
    reader.bytes = real;
    Movie *movie = nullptr;
    EXPECT_EQ(MovieNew(&movie, 0, testsupport::MemoryRead, &reader, HeapAlloc, HeapFree, &heap), -49);
    EXPECT_LE(heap.largest, 4096u);
    Opened o(real, kTolerant);
    EXPECT_LE(o.heap.largest, 4096u);
}

// Many small atoms that each make a record: the blocks held at once stay within 8 bytes per
// input byte plus 1 MiB, and the lists keep the file's order to their last record.
TEST(MovieOpenMemory, ManySmallRecordsStayWithinTheInputsBound) {
    auto repeat = [](const Bytes &one, size_t n) {
        Bytes out;
        out.reserve(one.size() * n);
        for (size_t i = 0; i < n; ++i) out.insert(out.end(), one.begin(), one.end());
        return out;
    };
    auto dref = [&](size_t n) {
        Bytes entries;
        for (size_t i = 0; i < n; ++i) {
            const Bytes one = Atom("url ", Be32(uint32_t(i)));
            entries.insert(entries.end(), one.begin(), one.end());
        }
        return entries;
    };
    const Bytes tkhd = Tkhd(1, 1, 1);
    const struct {
        const char *what;
        Bytes file;
    } cases[] = {
        {"empty tracks", MovieBytes({repeat(Atom("trak", Zeros(0)), 40000)})},
        {"tracks with empty media", MovieBytes({repeat(Track({Atom("mdia", Zeros(0))}), 20000)})},
        {"empty descriptions",
         MovieBytes({Track({Atom("mdia", {Hdlr("soun"), Atom("minf", {Atom("stbl", {Atom("stsd", Cat({Zeros(8),
                                                                                                  repeat(AtomSized(8, "mp4a"), 40000)}))})})})})})},
        {"data references",
         MovieBytes({Track({Atom("mdia", {Atom("minf", {Atom("dinf", {Atom("dref", Cat({Zeros(8), dref(50000)}))})})})})})},
        {"track user data", MovieBytes({repeat(Track({Atom("udta", Zeros(0))}), 20000)})},
        {"reference movies", MovieBytes({Atom("rmra", repeat(Atom("rmda", Zeros(0)), 40000))})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t bound = 8 * c.file.size() + (1u << 20);
        {
            Parsed p(c.file);
            EXPECT_EQ(p.result, 0);
            EXPECT_LE(p.peakBytes(), bound) << "MovieNew";
        }
        Opened o(c.file, kTolerant);
        EXPECT_EQ(o.result, 0);
        EXPECT_LE(o.heap.counting.peakBytes, bound) << "MovieOpen";
    }
    // Data references keep their order, the last one included.
    Parsed p(MovieBytes({Track({Atom("mdia", {Atom("minf", {Atom("dinf", {Atom("dref", Cat({Zeros(8), dref(3000)}))})})})})}));
    ASSERT_EQ(p.result, 0);
    uint32_t n = 0;
    for (const MovieDataReference *d = p.media()->dataReferences; d; d = d->next, ++n) ASSERT_EQ(d->flags, n);
    EXPECT_EQ(n, 3000u);
}

// ---- failures ------------------------------------------------------------------------------

// Every allocation and every read failing in turn, with -1 (which the movie parser also
// uses for malformed atoms) and another code: MovieOpen returns exactly that code, never a
// movie read around it, and leaves no block.
TEST(MovieOpenFailures, EveryFailingProcedureIsTheResult) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char *name : {"one-bad-stsz.m4b", "moov-cut-short.m4a", "meta-without-version.m4a", "stz2.mp4"})
        files.emplace_back(name, testsupport::ReadFileBytes(Damaged(name)));
    const Bytes good = SoundTrack(1, GoodTables());
    files.emplace_back("a bad table", MovieBytes({good, SoundTrack(2, Cat({Stsd({SoundEntry("mp4a", 0, {})}),
                                                                      Atom("stsz", Zeros(0))}))}));
    files.emplace_back("cut user data", Cut(MovieBytes({good, Tagged({Item("nam", "a"), Item("ART", "b")})}), 6));
    files.emplace_back("extends", MovieBytes({good, Atom("mvex", {Atom("trex", Zeros(24)), Atom("mehd", Zeros(8))})}));
    for (const auto &[name, file] : files) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(file.empty());
        for (const uint32_t flags : {kTolerant, kTolerant | kMovieOpenLean, 0u}) {
            long allocations = 0, reads = 0;
            {
                Opened dry(file, flags);
                allocations = dry.heap.counting.allocations;
                reads = dry.reader.reads;
                ASSERT_GT(allocations, 0);
                ASSERT_GT(reads, 0);
            }
            for (const int code : {-1, -108}) {
                for (long at = 1; at <= allocations + reads; ++at) {
                    const bool failAlloc = at <= allocations;
                    Heap heap;
                    heap.counting.failAt = failAlloc ? at : 0;
                    heap.counting.failureCode = code;
                    testsupport::MemoryReader reader;
                    reader.bytes = file;
                    reader.failAt = failAlloc ? 0 : at - allocations;
                    reader.failureCode = code;
                    const MovieOpenOptions options{sizeof options, flags, file.size()};
                    Movie *movie = nullptr;
                    const int r = MovieOpen(&movie, &options, testsupport::MemoryRead, &reader, HeapAlloc, HeapFree,
                                            &heap);
                    ASSERT_EQ(r, code) << (failAlloc ? "allocation " : "read ") << (failAlloc ? at : at - allocations)
                                       << ", flags " << flags;
                    ASSERT_EQ(movie, nullptr);
                    ASSERT_EQ(heap.counting.live, 0);
                }
            }
        }
    }
}

// An older caller's shorter options record reads as 0 past its end; none means none.
TEST(MovieOpenOptions, TheRecordIsReadAsFarAsItsSizeSays) {
    const Bytes file = Cut(MovieBytes({SoundTrack(1, GoodTables())}), 20);
    testsupport::MemoryReader reader;
    reader.bytes = file;
    Heap heap;
    Movie *movie = nullptr;
    // Only `size` and `flags`: no input size, so the cut is the reader's error.
    const MovieOpenOptions shorter{8, kTolerant, file.size()};
    EXPECT_EQ(MovieOpen(&movie, &shorter, testsupport::MemoryRead, &reader, HeapAlloc, HeapFree, &heap), -49);
    const MovieOpenOptions whole{sizeof whole, kTolerant, file.size()};
    ASSERT_EQ(MovieOpen(&movie, &whole, testsupport::MemoryRead, &reader, HeapAlloc, HeapFree, &heap), 0);
    EXPECT_EQ(movie->damage, uint32_t{kMovieDamageCutShort});
    // The client's procedures are the movie's again once it is open.
    EXPECT_EQ(movie->allocRefcon, &heap);
    EXPECT_EQ(movie->readRefcon, &reader);
    MovieDispose(movie);
    EXPECT_EQ(MovieOpen(&movie, nullptr, testsupport::MemoryRead, &reader, HeapAlloc, HeapFree, &heap), -49);
    EXPECT_EQ(heap.counting.live, 0);
}

} // namespace
