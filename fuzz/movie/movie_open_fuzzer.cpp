// Opens the input tolerantly through MovieOpen, full and lean, with its size known: every
// byte the model says it holds is touched, every track walked, the tags read. Resources are
// findings, not refusals: a block larger than the input plus 64 KiB, a peak heap past 8 bytes
// per input byte plus 1 MiB, or a walk that gives more samples than the input can describe
// abort the run. So do broken promises of the tolerant open: damage bits that the header does
// not name, a damaged track whose tables still give samples, a movie that MovieNew opens and
// MovieOpen does not (or, read whole, with other tracks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "arena_heap.h"
#include "fuzz_checks.h"
#include "mediametadata.h"
#include "movie.h"
#include "movie_samples.h"
#include "movie_touch.h"
#include "test_callbacks.h"

namespace {

using testsupport::ArenaHeap;
using testsupport::Check;

using testsupport::Touch;
using testsupport::TouchMedia;

// The heap of one open, and the input it must stay within.
struct BoundedHeap {
    ArenaHeap arena;
    uint64_t inputSize = 0;
};

VX7_CHECKER int BoundedAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    auto *h = static_cast<BoundedHeap *>(refcon);
    Check(size <= h->inputSize + 64 * 1024);
    const int err = testsupport::ArenaAlloc(&h->arena, zeroFill, size, block);
    Check(h->arena.counting.peakBytes <= 8 * h->inputSize + (1u << 20));
    return err;
}

VX7_CHECKER void BoundedFree(void *refcon, void *block) {
    testsupport::ArenaFree(&static_cast<BoundedHeap *>(refcon)->arena, block);
}

constexpr uint32_t kKnownDamage =
    kMovieDamageTables | kMovieDamageDescription | kMovieDamageCutShort | kMovieDamageUserData | kMovieDamageMovie;

// Every sample of the walk lies inside the input, and there are no more of them than the
// input can describe; a damaged track gives none.
VX7_CHECKER void Walk(const MovieTrack *t, bool lean, uint64_t inputSize) {
    MovieSampleWalk *walk = nullptr;
    const int created = MovieSampleWalkNew(&walk, t->media, inputSize);
    if (lean) {
        Check(created == kMovieErrNoSampleTable && !walk);
        return;
    }
    Check(created == 0 && walk);
    MovieSample s{};
    uint64_t given = 0;
    int end = 0;
    while ((end = MovieSampleWalkNext(walk, &s)) == 0) {
        Check(s.index == ++given && s.offset <= inputSize && s.size <= inputSize - s.offset);
        Check(given <= 2 * inputSize + 4096);
        Check(t->damage == 0 || s.fragment != 0); // a fragment's samples owe nothing to 'moov''s tables
    }
    Check(end == kMovieEndOfSamples || end == kMovieErrEndOfInput || end == kMovieErrMalformed);
    MovieSampleWalkDispose(walk);
}

VX7_CHECKER void Exercise(const Movie *movie, bool lean, uint64_t inputSize) {
    Check((movie->damage & ~kKnownDamage) == 0);
    Touch(movie->compatibleBrands, uint64_t(movie->compatibleBrandCount) * 4);
    if (movie->userData) Touch(MovieUserDataBytes(movie->userData), uint64_t(movie->userData->size) + 4);
    for (const MovieReferenceEntry *r = movie->references; r; r = r->next) Touch(r->url, r->url ? r->urlSize : 0);
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        Check((t->damage & ~(kMovieDamageTables | kMovieDamageDescription)) == 0);
        Check((movie->damage & t->damage) == t->damage);
        Touch(t->edits, uint64_t(t->editCount) * sizeof(MovieEdit));
        Touch(t->edits64, uint64_t(t->editCount) * sizeof(MovieEdit64));
        Touch(t->trackReferences, t->trackReferenceSize);
        if (t->userData) Touch(MovieUserDataBytes(t->userData), uint64_t(t->userData->size) + 4);
        if (!t->media) continue;
        if (t->damage) Check(t->media->sampleCount == 0 && !t->media->sampleSizes && !t->media->chunkOffsets);
        TouchMedia(t->media);
        Walk(t, lean, inputSize);
    }
    MediaMetadata *metadata = nullptr;
    const int read = MovieMetadataRead(movie, inputSize, &metadata);
    Check(read <= 0 && (read == 0) == (metadata != nullptr));
    MediaMetadataDispose(metadata);
}

VX7_CHECKER int TrackCount(const Movie *movie) {
    int n = 0;
    for (const MovieTrack *t = movie->tracks; t; t = t->next) ++n;
    return n;
}

} // namespace

extern "C" VX7_CHECKER int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    testsupport::MemoryReader reader;
    reader.bytes = std::span<const uint8_t>(data, size);
    for (uint8_t lean = 0; lean < 2; ++lean) {
        // What MovieNew makes of the input: a movie it opens, MovieOpen opens too.
        int strictTracks = -1;
        {
            BoundedHeap heap;
            heap.inputSize = size;
            Movie *movie = nullptr;
            if (MovieNew(&movie, lean, testsupport::MemoryRead, &reader, BoundedAlloc, BoundedFree, &heap) == 0)
                strictTracks = TrackCount(movie);
            MovieDispose(movie);
            Check(heap.arena.counting.live == 0);
        }
        BoundedHeap heap;
        heap.inputSize = size;
        const MovieOpenOptions options{sizeof options, uint32_t(kMovieOpenTolerant | (lean ? kMovieOpenLean : 0)),
                                       uint64_t(size)};
        Movie *movie = nullptr;
        const int result =
            MovieOpen(&movie, &options, testsupport::MemoryRead, &reader, BoundedAlloc, BoundedFree, &heap);
        if (result == 0) {
            Check(movie != nullptr);
            // MovieNew skips what it does not keep unread, so it may take for whole a track
            // that the input cuts; of a movie read whole both keep the same tracks.
            if (strictTracks >= 0 && movie->damage == 0) Check(TrackCount(movie) == strictTracks);
            Exercise(movie, lean != 0, size);
        } else {
            Check(!movie && result < 0 && strictTracks < 0);
        }
        MovieDispose(movie);
        Check(heap.arena.counting.live == 0);
    }
    return 0;
}
