// Opens the input as a movie, full and lean, touches every byte that the model says it
// holds, walks and seeks every track's samples, summarises its fragments, and reads its
// tags, chapters and pictures: a wrong count or size shows up as a sanitizer report, a lost
// block, a broken promise of the walk or a picture outside the input as an abort, and a
// block or a walk larger than the input allows as an abort with its message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Samples that one walk of an input of `size` bytes may give at most: no honest file of that
// size describes more (a sample takes at least a byte of data or of its run's fields).
constexpr uint64_t MostSamples(uint64_t size) { return 2 * size + 4096; }

[[noreturn]] VX7_CHECKER void Finding(const char *what, unsigned long long a, unsigned long long b) {
    std::fprintf(stderr, "movie fuzz: %s (%llu, %llu)\n", what, a, b);
    std::abort();
}

// What a walk gave, for the seeks to be checked against.
struct Given {
    uint64_t offset;
    int64_t pts;
    uint8_t key;
};

// The walk's promises: numbered from 1 in order, every sample inside the input, no more of
// them than the input can describe, the fragments' samples after all of the tables', decode
// and presentation times moved by one amount each, an ended walk stays ended. A seek lands
// on a sample that the next step gives again, and the step after it is the walk's next: one
// that the walk from the start gave (a key at or before the time, else the first key; where the
// walk gave no key, any sample by the same rule), or, landed through the fragments' index
// (index 0), a key of a fragment inside the input.
VX7_CHECKER void WalkAndSeek(const MovieMedia *media, bool lean, uint64_t inputSize) {
    MovieSampleWalk *walk = nullptr;
    const int created = MovieSampleWalkNew(&walk, media, inputSize);
    if (lean || !media) {
        Check(created == kMovieErrNoSampleTable && !walk);
        return;
    }
    Check(created == 0 && walk);
    MovieSample s{};
    int end = 0;
    std::vector<Given> given;
    int64_t firstKeyPts = 0, firstPts = 0, apart = 0;
    bool anyKey = false, inFragments = false;
    while ((end = MovieSampleWalkNext(walk, &s)) == 0) {
        if (given.size() >= MostSamples(inputSize))
            Finding("a walk gives more samples than the input can describe", given.size() + 1, inputSize);
        Check(s.index == given.size() + 1 && s.offset <= inputSize && s.size <= inputSize - s.offset);
        Check(s.fragment == 0 ? !inFragments : media->track->movie->fragmented != 0);
        inFragments = s.fragment != 0;
        // Decode times may be moved back further than presentation times, by one amount.
        const int64_t sampleApart = (s.pts - s.compositionTime) - (s.dts - s.decodeTime);
        if (given.empty()) {
            apart = sampleApart;
            firstPts = s.pts;
        }
        Check(sampleApart == apart && apart >= 0);
        Check(s.discard <= 1 && s.reserved[0] == 0);
        if (s.key && !anyKey) firstKeyPts = s.pts;
        anyKey = anyKey || s.key;
        given.push_back({s.offset, s.pts, s.key});
    }
    Check(end == kMovieEndOfSamples || end == kMovieErrEndOfInput || end == kMovieErrMalformed);
    Check(MovieSampleWalkNext(walk, &s) == end);
    for (int64_t time : {INT64_MIN, firstKeyPts, given.empty() ? 0 : given.back().pts, int64_t{0}, INT64_MAX}) {
        MovieSample found{}, next{};
        const int sought = MovieSampleWalkSeek(walk, time, &found);
        if (sought != 0) {
            // Only a walk that gave nothing leaves a seek nothing to land on.
            Check(given.empty());
            Check(MovieSampleWalkNext(walk, &next) == sought);
            continue;
        }
        Check(found.offset <= inputSize && found.size <= inputSize - found.offset);
        if (found.index == 0) {
            Check(found.fragment == 1 && found.key == 1 && found.pts <= time);
        } else {
            if (found.index > given.size())
                Finding("a seek lands on a sample that the walk does not give", found.index, given.size());
            const Given &g = given[found.index - 1];
            Check(g.offset == found.offset && g.pts == found.pts && g.key == found.key);
            Check(found.key == 1 || !anyKey);
            Check(found.pts <= time || found.pts == (anyKey ? firstKeyPts : firstPts));
        }
        Check(MovieSampleWalkNext(walk, &next) == 0 && next.index == found.index && next.offset == found.offset &&
              next.pts == found.pts);
        // The step after a counted landing is the walk's own next sample.
        if (found.index != 0 && found.index < given.size()) {
            const Given &after = given[found.index];
            Check(MovieSampleWalkNext(walk, &next) == 0 && next.index == found.index + 1 &&
                  next.offset == after.offset && next.pts == after.pts);
        }
    }
    MovieSampleWalkDispose(walk);
}

VX7_CHECKER void Exercise(const Movie *movie, bool lean, uint64_t inputSize) {
    Touch(movie->compatibleBrands, uint64_t(movie->compatibleBrandCount) * 4);
    MovieFragmentsSummary summary{};
    summary.size = sizeof summary;
    Check(MovieFragmentsSummarize(movie, inputSize, &summary) == 0);
    Check(movie->fragmented || (summary.fragmentCount == 0 && summary.duration == 0));
    Check(summary.fragmentCount <= inputSize / 8);
    if (movie->userData) Touch(MovieUserDataBytes(movie->userData), uint64_t(movie->userData->size) + 4);
    for (const MovieReferenceEntry *r = movie->references; r; r = r->next) Touch(r->url, r->url ? r->urlSize : 0);
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        Touch(t->edits, uint64_t(t->editCount) * sizeof(MovieEdit));
        Touch(t->trackReferences, t->trackReferenceSize);
        if (t->userData) Touch(MovieUserDataBytes(t->userData), uint64_t(t->userData->size) + 4);
        WalkAndSeek(t->media, lean, inputSize);
        WalkAndSeek(t->media, lean, inputSize / 2);
        if (!t->media) continue;
        TouchMedia(t->media);
        for (int32_t i = 1;; ++i) {
            const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(t, i);
            if (!entry) break;
            Touch(entry, uint64_t(entry->size) + 4);
            uint32_t size = 0;
            const uint8_t *esds = MovieSampleDescriptionFindEsds(entry, &size);
            if (!esds) {
                if (size != 0) std::abort();
                continue;
            }
            Touch(esds, size);
            int8_t objectType = 0;
            int32_t rate = 0, channels = 0;
            MovieParseEsdsAudioConfig(esds, size, &objectType, &rate, &channels);
        }
    }
}

VX7_CHECKER void TouchText(const char *text) {
    if (!text) std::abort();
    Touch(text, std::strlen(text) + 1);
}

// Reads the metadata and touches every string; a picture must lie inside the input.
VX7_CHECKER void ExerciseMetadata(const Movie *movie, uint64_t inputSize) {
    MediaMetadata *metadata = nullptr;
    const int result = MovieMetadataRead(movie, inputSize, &metadata);
    if (result != 0) {
        if (metadata || result > 0) std::abort();
        return;
    }
    for (uint32_t i = 0; i < metadata->tagCount; ++i) {
        TouchText(metadata->tags[i].name);
        TouchText(metadata->tags[i].value);
    }
    for (uint32_t i = 0; i < metadata->chapterCount; ++i) {
        TouchText(metadata->chapters[i].title);
        if (metadata->chapters[i].end < metadata->chapters[i].start) std::abort();
    }
    for (uint32_t i = 0; i < metadata->pictureCount; ++i) {
        TouchText(metadata->pictures[i].mime);
        const MediaPicture &p = metadata->pictures[i];
        if (p.offset > inputSize || p.size > inputSize - p.offset) std::abort();
    }
    MediaMetadataDispose(metadata);
}

} // namespace

extern "C" VX7_CHECKER int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (uint8_t lean = 0; lean < 2; ++lean) {
        // A heap that reuses its memory: the model, the walks and the metadata take many
        // blocks per input. No block may be larger than the input can back plus 64 KiB: a
        // larger request is a finding (a size taken from a claim), not a refusal that the
        // parser would only report as an allocation failure.
        ArenaHeap arena;
        testsupport::CountingAllocator &heap = arena.counting;
        arena.reportAbove = uint64_t(size) + (64u << 10);
        testsupport::MemoryReader reader;
        reader.bytes = std::span<const uint8_t>(data, size);
        Movie *movie = nullptr;
        const int result = MovieNew(&movie, lean, testsupport::MemoryRead, &reader, testsupport::ArenaAlloc,
                                    testsupport::ArenaFree, &arena);
        if (result == 0) {
            if (!movie) std::abort();
            Exercise(movie, lean != 0, size);
            ExerciseMetadata(movie, size);
        } else if (movie || result > 0) {
            std::abort();
        }
        MovieDispose(movie);
        if (heap.live != 0) std::abort();
    }
    return 0;
}
