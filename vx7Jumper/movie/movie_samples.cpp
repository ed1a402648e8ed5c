// The sample walk: the samples of one media from its sources, in decode order, numbered,
// with their times moved by the edit list's shift; and the seek to a key sample.
#include <cstdint>
#include <new>
#include <type_traits>

#include "movie_internal.h"
#include "movie_sample_walk.h"

using namespace movie;

namespace {

static_assert(std::is_trivially_copyable_v<WalkPosition>, "a seek saves positions by copying them");
static_assert(std::is_trivially_destructible_v<MovieSampleWalk>, "the walk's block is released as it is");

// round(a * b / c) for c > 0, saturated at the largest value; the product may not fit in
// 64 bits, and no 128-bit type exists on every target.
uint64_t ScaleRounded(uint64_t a, uint32_t b, uint32_t c) {
    const uint64_t whole = a / c, rest = a % c;
    uint64_t high = 0;
    if (__builtin_mul_overflow(whole, uint64_t{b}, &high)) return UINT64_MAX;
    const uint64_t low = (rest * b + c / 2) / c; // rest * b < 2^64 - 2^33: no overflow
    uint64_t sum = 0;
    if (__builtin_add_overflow(high, low, &sum)) return UINT64_MAX;
    return sum;
}

// The media time at which presentation starts: the media time of the first edit that is
// not empty, less the empty edits before it (a delay, in the movie's time scale). No edit
// list, or one of empty edits only, shifts nothing.
int64_t EditShift(const MovieMedia *media) {
    const MovieTrack *track = media->track;
    if (!track || !track->edits64) return 0;
    uint64_t delay = 0;
    for (uint32_t i = 0; i < track->editCount; ++i) {
        const MovieEdit64 &edit = track->edits64[i];
        if (edit.mediaTime == -1) {
            if (__builtin_add_overflow(delay, edit.segmentDuration, &delay)) delay = UINT64_MAX;
            continue;
        }
        const uint32_t movieScale = track->movie ? track->movie->timeScale : 0;
        const uint64_t converted = movieScale != 0 ? ScaleRounded(delay, media->timeScale, movieScale) : 0;
        int64_t shift = 0;
        if (converted > uint64_t{INT64_MAX} || __builtin_sub_overflow(edit.mediaTime, int64_t(converted), &shift))
            return INT64_MIN;
        return shift;
    }
    return 0;
}

WalkPosition StartPosition(const MovieMedia *media) {
    WalkPosition position;
    position.tables = SampleTableCursor(media);
    return position;
}

// The next sample from the source whose turn it is.
int NextSourceSample(MovieSampleWalk *walk, SourceSample &sample) {
    WalkPosition &p = walk->position;
    if (p.stage == Stage::MovieTables) {
        const int result = p.tables.next(sample);
        if (result != kMovieEndOfSamples) return result;
        p.stage = Stage::Ended;
    }
    return kMovieEndOfSamples;
}

// Times wrap rather than overflow: only a malformed file comes near the limits.
int64_t Plus(uint64_t a, int64_t b) { return static_cast<int64_t>(a + static_cast<uint64_t>(b)); }
int64_t Minus(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

} // namespace

extern "C" int MovieSampleWalkNew(MovieSampleWalk **out, const MovieMedia *media, uint64_t inputSize) {
    *out = nullptr;
    const Movie *movie = media && media->track ? media->track->movie : nullptr;
    // A lean movie left out the tables that give sizes and times.
    if (!movie || movie->lean) return kMovieErrNoSampleTable;
    const media::ClientHeap heap = HeapOf(movie);
    void *block = nullptr;
    if (int err = heap.allocate(true, sizeof(MovieSampleWalk), &block)) return err;
    MovieSampleWalk *walk = new (block) MovieSampleWalk;
    walk->heap = heap;
    walk->media = media;
    walk->inputSize = inputSize;
    walk->shift = EditShift(media);
    walk->position = StartPosition(media);
    *out = walk;
    return 0;
}

extern "C" int MovieSampleWalkNext(MovieSampleWalk *walk, MovieSample *sample) {
    WalkPosition &p = walk->position;
    if (p.ended != 0) return p.ended;
    SourceSample s;
    int result = NextSourceSample(walk, s);
    if (result == 0 && (s.offset > walk->inputSize || s.size > walk->inputSize - s.offset))
        result = kMovieErrEndOfInput;
    if (result != 0) {
        p.stage = Stage::Ended;
        p.ended = result;
        return result;
    }
    ++p.given;
    sample->offset = s.offset;
    sample->index = p.given;
    sample->decodeTime = static_cast<int64_t>(s.decodeTime);
    sample->compositionTime = Plus(s.decodeTime, s.compositionOffset);
    sample->dts = Minus(sample->decodeTime, walk->shift);
    sample->pts = Minus(sample->compositionTime, walk->shift);
    sample->size = s.size;
    sample->duration = s.duration;
    sample->sampleDescriptionIndex = s.sampleDescriptionIndex;
    sample->key = s.key ? 1 : 0;
    sample->fragment = 0;
    sample->reserved[0] = sample->reserved[1] = 0;
    return 0;
}

// One pass over the samples from the start, remembering the position before the best
// key sample so far. A sample the walk cannot give (a table or the input ended) ends the
// pass: the key samples before it are the candidates. A client procedure's failure is
// passed back.
extern "C" int MovieSampleWalkSeek(MovieSampleWalk *walk, int64_t presentationTime, MovieSample *sample) {
    walk->position = StartPosition(walk->media);
    walk->procedureFailed = false;
    WalkPosition best{}, first{};
    MovieSample bestSample{}, firstSample{};
    bool found = false, anyKey = false;
    int end = 0;
    for (;;) {
        const WalkPosition before = walk->position;
        MovieSample s;
        end = MovieSampleWalkNext(walk, &s);
        if (end != 0) break;
        if (!s.key) continue;
        if (!anyKey) {
            first = before;
            firstSample = s;
            anyKey = true;
        }
        if (s.pts <= presentationTime && (!found || s.pts > bestSample.pts)) {
            best = before;
            bestSample = s;
            found = true;
        }
    }
    if (walk->procedureFailed) return end;
    if (!found) {
        if (!anyKey) return end; // the walk stays ended with what ended the pass
        best = first;
        bestSample = firstSample;
    }
    walk->position = best;
    *sample = bestSample;
    return 0;
}

extern "C" void MovieSampleWalkDispose(MovieSampleWalk *walk) {
    if (!walk) return;
    const media::ClientHeap heap = walk->heap;
    heap.release(walk);
}
