// The sample walk: the samples of one media from its sources (the tables of 'moov', then
// the movie fragments), in decode order, numbered, with their times moved by the edit
// list's shift; and the seek to a key sample.
#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>

#include "movie_internal.h"
#include "movie_sample_walk.h"

using namespace movie;

namespace {

static_assert(std::is_trivially_copyable_v<WalkPosition>, "a seek saves positions by copying them");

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

// Fragments may follow the tables only in a movie whose 'moov' holds 'mvex'.
bool FragmentsFollow(const MovieSampleWalk *walk) { return walk->media->track->movie->fragmented != 0; }

// The fragments from the first, their times going on from where the tables' end.
void StartFragments(MovieSampleWalk *walk) {
    const MovieTrack *track = walk->media->track;
    walk->position.stage = Stage::Fragments;
    walk->fragments.start(track->movie, track, track->movie->movieEnd, walk->inputSize,
                          walk->position.tables.decodeEnd());
}

// The next sample from the source whose turn it is.
int NextSourceSample(MovieSampleWalk *walk, SourceSample &sample) {
    WalkPosition &p = walk->position;
    if (p.stage == Stage::MovieTables) {
        const int result = p.tables.next(sample);
        if (result != kMovieEndOfSamples) return result;
        if (walk->tablesOnly || !FragmentsFollow(walk)) {
            p.stage = Stage::Ended;
            return kMovieEndOfSamples;
        }
        StartFragments(walk);
    }
    if (p.stage == Stage::Fragments) {
        const int result = walk->fragments.next(&sample);
        if (result != 0 && walk->fragments.procedureFailed()) walk->procedureFailed = true;
        return result;
    }
    return kMovieEndOfSamples;
}

// Times wrap rather than overflow: only a malformed file comes near the limits.
int64_t Plus(uint64_t a, int64_t b) { return static_cast<int64_t>(a + static_cast<uint64_t>(b)); }
int64_t Minus(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// A source's sample as the walk gives it: numbered, its times shifted.
void Give(const MovieSampleWalk *walk, const SourceSample &s, uint64_t index, bool fragment, MovieSample *sample) {
    sample->offset = s.offset;
    sample->index = index;
    sample->decodeTime = static_cast<int64_t>(s.decodeTime);
    sample->compositionTime = Plus(s.decodeTime, s.compositionOffset);
    sample->dts = Minus(sample->decodeTime, walk->shift);
    sample->pts = Minus(sample->compositionTime, walk->shift);
    sample->size = s.size;
    sample->duration = s.duration;
    sample->sampleDescriptionIndex = s.sampleDescriptionIndex;
    sample->key = s.key ? 1 : 0;
    sample->fragment = fragment ? 1 : 0;
    sample->reserved[0] = sample->reserved[1] = 0;
}

// What lets a seek stop before the end of the tables: decode times only grow, so no sample
// after the cursor is presented before its decode time plus the least composition offset of
// the table, less the shift. That holds only while no presentation time wraps around, which
// bounds on the durations, the offsets and the shift make sure of; otherwise `known` is
// false and the seek looks at every sample. Fragments may restart the decode time, so a
// fragmented movie's tables are always looked at whole.
struct EarliestAhead {
    bool known = false;
    int64_t leastOffsetLessShift = 0;
};

EarliestAhead EarliestAheadOf(const MovieMedia *media, int64_t shift) {
    constexpr uint64_t kLimit = uint64_t{1} << 61; // far from both ends of the 64-bit times
    if (shift > int64_t(kLimit) || shift < -int64_t(kLimit)) return {};
    uint32_t longest = 0;
    for (uint32_t i = 0; i < media->timeToSampleCount; ++i)
        longest = std::max(longest, media->timeToSample[i].sampleDuration);
    uint64_t latestDecode = 0;
    if (__builtin_mul_overflow(uint64_t{media->sampleCount}, uint64_t{longest}, &latestDecode) ||
        latestDecode > kLimit)
        return {};
    // The offsets the tables' cursor takes them from (see SampleTableCursor).
    const MediaTableFacts &facts = TableFactsOf(media);
    const MovieCompositionOffset *offsets = media->compositionOffsets;
    uint32_t count = media->compositionOffsetCount;
    if (count == 0 && facts.hasSingleOffset) {
        offsets = &facts.singleOffset;
        count = 1;
    }
    int32_t least = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t offset = static_cast<int32_t>(offsets[i].compositionOffset);
        least = i == 0 ? offset : std::min(least, offset);
    }
    return {true, int64_t{least} - shift};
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
    Give(walk, s, p.given, p.stage == Stage::Fragments, sample);
    walk->lastGiven = p.given;
    walk->lastDescription = s.sampleDescriptionIndex;
    return 0;
}

// One pass over the samples of the tables from the start, remembering the position before
// the best key sample so far; it stops early once every sample left is later than the time
// (so that a seek near the start of a long movie costs little). A sample the walk cannot
// give (a table or the input ended) ends the pass: the key samples before it are the
// candidates. When the pass reaches the
// end of the tables of a fragmented movie, the fragments' own seek finds their candidate
// (through their index where there is one), and the later of the two is taken. A client
// procedure's failure is passed back.
extern "C" int MovieSampleWalkSeek(MovieSampleWalk *walk, int64_t presentationTime, MovieSample *sample) {
    walk->position = StartPosition(walk->media);
    walk->procedureFailed = false;
    walk->tablesOnly = true;
    WalkPosition best{}, first{};
    MovieSample bestSample{}, firstSample{};
    bool found = false, anyKey = false;
    const EarliestAhead ahead = FragmentsFollow(walk) ? EarliestAhead{} : EarliestAheadOf(walk->media, walk->shift);
    int end = 0;
    for (;;) {
        const WalkPosition before = walk->position;
        MovieSample s;
        end = MovieSampleWalkNext(walk, &s);
        if (end != 0) break;
        if (s.key) {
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
        // Every sample left is later than the time: none can be a better key than those met.
        if (anyKey && ahead.known &&
            static_cast<int64_t>(walk->position.tables.decodeEnd()) + ahead.leastOffsetLessShift > presentationTime)
            break;
    }
    walk->tablesOnly = false;
    if (walk->procedureFailed) return end;
    if (end == kMovieEndOfSamples && FragmentsFollow(walk)) {
        const uint64_t tableSamples = walk->position.given;
        StartFragments(walk);
        SourceSample s;
        uint64_t ordinal = 0;
        int kind = 0; // 1: at or before the time; 2: the fragments' first key, later than it
        const int result = walk->fragments.seek(presentationTime, walk->shift, &s, &ordinal, &kind);
        WalkPosition &p = walk->position;
        if (result != 0 && walk->fragments.procedureFailed()) {
            p.stage = Stage::Ended;
            p.ended = result;
            return result;
        }
        const bool later = kind == 1 && (!found || PresentationTime(s, walk->shift) > bestSample.pts);
        if (result == 0 && (later || (!found && !anyKey))) {
            p.given = tableSamples + ordinal;
            p.ended = 0;
            Give(walk, s, p.given + 1, true, sample);
            return 0;
        }
        if (result != 0) end = result;
    }
    if (!found) {
        if (!anyKey) { // the walk stays ended with what ended the look
            walk->position.stage = Stage::Ended;
            walk->position.ended = end;
            return end;
        }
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
    ReleaseEncryptionCursor(walk);
    walk->~MovieSampleWalk(); // gives back the fragments' 'moof'
    heap.release(walk);
}
