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

} // namespace
