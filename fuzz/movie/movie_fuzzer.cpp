// Opens the input as a movie, full and lean, touches every byte that the model says it
// holds, walks and seeks every track's samples, and reads its tags, chapters and pictures:
// a wrong count or size shows up as a sanitizer report, a lost block, a broken promise of
// the walk or a picture outside the input as an abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "arena_heap.h"
#include "fuzz_checks.h"
#include "mediametadata.h"
#include "movie.h"
#include "movie_samples.h"
#include "test_callbacks.h"

namespace {

using testsupport::ArenaHeap;
using testsupport::Check;

VX7_CHECKER void Touch(const void *p, uint64_t bytes) { testsupport::TouchBytes(p, static_cast<size_t>(bytes)); }

VX7_CHECKER void TouchMedia(const MovieMedia *m) {
    Touch(m->sampleSizes, uint64_t(m->sampleSizeCount) * 4);
    Touch(m->syncSamples, uint64_t(m->syncSampleCount) * 4);
    Touch(m->sampleToChunk, uint64_t(m->sampleToChunkCount) * sizeof(MovieSampleToChunk));
    Touch(m->timeToSample, uint64_t(m->timeToSampleCount) * sizeof(MovieTimeToSample));
    Touch(m->compositionOffsets, uint64_t(m->compositionOffsetCount) * sizeof(MovieCompositionOffset));
    // chunkCount belongs to the offset table read last; only unambiguous with one table.
    if (m->chunkOffsets && !m->chunkOffsets64) Touch(m->chunkOffsets, uint64_t(m->chunkCount) * 4);
    if (m->chunkOffsets64 && !m->chunkOffsets) Touch(m->chunkOffsets64, uint64_t(m->chunkCount) * 8);
    for (const MovieDataReference *r = m->dataReferences; r; r = r->next) Touch(MovieDataReferenceData(r), r->size + 4);
}

// Samples a walk may give before the fuzzer moves on: a table can announce billions of
// empty samples, which the walk would give (and a seek pass) in order.
constexpr uint64_t kMostSamples = 1u << 16;

// The walk's promises: numbered from 1 in order, every sample inside the input, the
// fragments' samples after all of the tables', an ended walk stays ended; a seek lands on a
// key sample (any sample in a media without keys) among those the walk gave, which the next
// step gives again.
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
    uint64_t given = 0;
    int64_t firstKeyPts = 0, firstPts = 0, lastPts = 0, apart = 0;
    bool anyKey = false, inFragments = false;
    std::vector<std::pair<uint64_t, int64_t>> placed; // each sample's offset and pts
    while (given < kMostSamples && (end = MovieSampleWalkNext(walk, &s)) == 0) {
        placed.emplace_back(s.offset, s.pts);
        Check(s.index == ++given && s.offset <= inputSize && s.size <= inputSize - s.offset);
        Check(s.fragment == 0 ? !inFragments : media->track->movie->fragmented != 0);
        inFragments = s.fragment != 0;
        // Decode times may be moved back further than presentation times, by one amount.
        const int64_t sampleApart = (s.pts - s.compositionTime) - (s.dts - s.decodeTime);
        if (given == 1) {
            apart = sampleApart;
            firstPts = s.pts;
        }
        Check(sampleApart == apart && apart >= 0);
        Check(s.discard <= 1 && s.reserved[0] == 0);
        if (s.key && !anyKey) firstKeyPts = s.pts;
        anyKey = anyKey || s.key;
        lastPts = s.pts;
    }
    if (end != 0) {
        Check(end == kMovieEndOfSamples || end == kMovieErrEndOfInput || end == kMovieErrMalformed);
        Check(MovieSampleWalkNext(walk, &s) == end);
        for (int64_t time : {INT64_MIN, firstKeyPts, lastPts, int64_t{0}, INT64_MAX}) {
            MovieSample found{}, next{};
            const int sought = MovieSampleWalkSeek(walk, time, &found);
            // A media without keys lands on any sample.
            Check(sought == 0 ? given > 0 : given == 0);
            if (sought != 0) {
                Check(MovieSampleWalkNext(walk, &next) == sought);
                continue;
            }
            Check(found.key == (anyKey ? 1 : 0) && found.index <= given);
            Check(found.pts <= time || found.pts == (anyKey ? firstKeyPts : firstPts));
            Check(MovieSampleWalkNext(walk, &next) == 0 && next.index == found.index && next.offset == found.offset &&
                  next.pts == found.pts);
            // The landing and the step after it are the walk's own samples (a sample reached
            // through an index may not know its number: 0).
            if (found.index == 0) continue;
            Check(placed[found.index - 1] == std::make_pair(found.offset, found.pts));
            if (found.index < given) {
                Check(MovieSampleWalkNext(walk, &next) == 0 && next.index == found.index + 1 &&
                      placed[found.index] == std::make_pair(next.offset, next.pts));
            }
        }
    }
    MovieSampleWalkDispose(walk);
}

VX7_CHECKER void Exercise(const Movie *movie, bool lean, uint64_t inputSize) {
    Touch(movie->compatibleBrands, uint64_t(movie->compatibleBrandCount) * 4);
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
        // blocks per input. No block of a well-formed model is much larger than the file;
        // refusing larger requests keeps claimed sizes of gigabytes from exhausting the
        // fuzzer's memory.
        ArenaHeap arena;
        testsupport::CountingAllocator &heap = arena.counting;
        heap.largestBlock = uint64_t(size) + 4096;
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
