// The sample walk: the samples of one media from its sources (the tables of 'moov', then
// the movie fragments), in decode order, numbered, with their times mapped through the edit
// list; and the seek.
#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>

#include "movie_internal.h"
#include "movie_sample_walk.h"

using namespace movie;

namespace {

static_assert(std::is_trivially_copyable_v<WalkPosition>, "a seek saves positions by copying them");

// Edits whose media ranges overlap are looked through one by one for the first that holds
// a time: no more of them than this (no edited file comes near it) are taken.
constexpr uint32_t kOverlappingEditLimit = 256;

// Times wrap rather than overflow: only a malformed file comes near the limits.
int64_t Plus(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t Minus(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

uint32_t NonEmptyEdits(const MovieTrack *track) {
    uint32_t n = 0;
    for (uint32_t i = 0; track && track->edits64 && i < track->editCount; ++i) n += track->edits64[i].mediaTime != -1;
    return n;
}

// The edit list on the media's timeline. Each edit's place on the presentation timeline is
// the movie-time sum of the edits before it, converted as a whole (so that rounding does not
// add up); empty edits only move the later ones. Rates are taken as 1. A last edit of
// duration 0 runs to the end of the media, as fragmented movies write it (their length is
// not known when 'moov' is written); so do all edits of a movie whose time scale is 0. An
// edit that holds nothing (of duration 0 before others) is left out. Returns whether the
// media ranges follow one another without overlap; `count` is the edits mapped.
bool MapEdits(const MovieMedia *media, MappedEdit *out, uint32_t *count) {
    const MovieTrack *track = media->track;
    const uint32_t movieScale = track->movie ? track->movie->timeScale : 0;
    const auto toMedia = [&](uint64_t movieTicks) {
        return movieScale != 0 ? ScaleRounded(movieTicks, media->timeScale, movieScale) : 0;
    };
    uint64_t elapsed = 0; // movie ticks before the edit
    uint32_t n = 0;
    for (uint32_t i = 0; i < track->editCount; ++i) {
        const MovieEdit64 &edit = track->edits64[i];
        const bool last = i + 1 == track->editCount;
        const uint64_t length =
            movieScale == 0 || (last && edit.segmentDuration == 0) ? UINT64_MAX : toMedia(edit.segmentDuration);
        if (edit.mediaTime != -1 && length != 0) {
            MappedEdit &m = out[n++];
            m.mediaStart = edit.mediaTime;
            m.presentationStart = static_cast<int64_t>(std::min<uint64_t>(toMedia(elapsed), INT64_MAX));
            m.length = length;
        }
        if (__builtin_add_overflow(elapsed, edit.segmentDuration, &elapsed)) elapsed = UINT64_MAX;
    }
    *count = n;
    for (uint32_t i = 1; i < n; ++i) {
        const MappedEdit &before = out[i - 1];
        uint64_t end = 0; // where the earlier range ends, as an unsigned distance from INT64_MIN
        const uint64_t start = static_cast<uint64_t>(before.mediaStart) ^ (uint64_t{1} << 63);
        if (__builtin_add_overflow(start, before.length, &end)) return false;
        if (end > (static_cast<uint64_t>(out[i].mediaStart) ^ (uint64_t{1} << 63))) return false;
    }
    return true;
}

// Whether the edit holds a sample presented from `time` for `duration`: whether the two
// spans meet (a sample of no duration, whether the edit's range holds its time). So a
// sample that begins before an edit and ends inside it (audio whose first samples are
// partly trimmed) is held, and presented from just before the edit's start.
bool Holds(const MappedEdit &e, int64_t time, uint32_t duration) {
    if (time >= e.mediaStart) return static_cast<uint64_t>(time) - static_cast<uint64_t>(e.mediaStart) < e.length;
    return static_cast<uint64_t>(e.mediaStart) - static_cast<uint64_t>(time) < duration;
}

// How far `time` lies outside the edit's range (0 inside).
uint64_t Distance(const MappedEdit &e, int64_t time) {
    if (time < e.mediaStart) return static_cast<uint64_t>(e.mediaStart) - static_cast<uint64_t>(time);
    const uint64_t past = static_cast<uint64_t>(time) - static_cast<uint64_t>(e.mediaStart);
    return past < e.length ? 0 : past - e.length + 1;
}

// The edit that maps a sample's composition time: the first that holds the sample, else the
// one whose range is nearest the time (the earlier of two as near); `held` says which.
const MappedEdit *EditFor(const MovieSampleWalk *walk, int64_t time, uint32_t duration, bool *held) {
    const MappedEdit *edits = walk->edits;
    const uint32_t n = walk->editCount;
    if (walk->editsOrdered) {
        // The last edit that starts at or before the time, and the one after it.
        uint32_t lo = 0, hi = n;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (edits[mid].mediaStart <= time) lo = mid + 1;
            else hi = mid;
        }
        if (lo > 0 && Holds(edits[lo - 1], time, duration)) {
            *held = true;
            return &edits[lo - 1];
        }
        if (lo < n && Holds(edits[lo], time, duration)) {
            *held = true;
            return &edits[lo];
        }
        *held = false;
        if (lo == 0) return &edits[0];
        if (lo == n) return &edits[n - 1];
        return Distance(edits[lo - 1], time) <= Distance(edits[lo], time) ? &edits[lo - 1] : &edits[lo];
    }
    const MappedEdit *nearest = &edits[0];
    uint64_t best = UINT64_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        if (Holds(edits[i], time, duration)) {
            *held = true;
            return &edits[i];
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t d = Distance(edits[i], time);
        if (d < best) {
            best = d;
            nearest = &edits[i];
        }
    }
    *held = false;
    return nearest;
}

// What a sample's composition time gains on the way to the presentation timeline (the
// edit's start less its media time), and whether an edit holds the sample.
int64_t EditDelta(const MovieSampleWalk *walk, int64_t compositionTime, uint32_t duration, bool *held) {
    *held = true;
    if (walk->editCount == 0) return 0;
    const MappedEdit *e = EditFor(walk, compositionTime, duration, held);
    return Minus(e->presentationStart, e->mediaStart);
}

WalkPosition StartPosition(const MovieSampleWalk *walk) {
    WalkPosition position;
    position.tables = SampleTableCursor(walk->media, walk->tableLimit);
    return position;
}

// Fragments may follow the tables only in a movie whose 'moov' holds 'mvex'.
bool FragmentsFollow(const MovieSampleWalk *walk) { return walk->media->track->movie->fragmented != 0; }

// The fragments from the first, their times going on from where the tables' end.
void StartFragments(MovieSampleWalk *walk) {
    const MovieTrack *track = walk->media->track;
    walk->position.stage = Stage::Fragments;
    walk->fragments.start(track->movie, track, track->movie->movieEnd, walk->inputSize,
                          walk->position.tables.decodeEnd(), walk->position.given);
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

// A source's sample as the walk gives it: numbered, its times mapped.
void Give(const MovieSampleWalk *walk, const SourceSample &s, uint64_t index, bool fragment, MovieSample *sample) {
    sample->offset = s.offset;
    sample->index = index;
    sample->decodeTime = static_cast<int64_t>(s.decodeTime);
    sample->compositionTime = Plus(sample->decodeTime, s.compositionOffset);
    bool held = true;
    const int64_t delta = EditDelta(walk, sample->compositionTime, s.duration, &held);
    sample->dts = Plus(Minus(sample->decodeTime, walk->decodeShift), delta);
    sample->pts = Plus(sample->compositionTime, delta);
    sample->size = s.size;
    sample->duration = s.duration;
    sample->sampleDescriptionIndex = s.sampleDescriptionIndex;
    sample->key = s.key ? 1 : 0;
    sample->fragment = fragment ? 1 : 0;
    sample->discard = held ? 0 : 1;
    sample->reserved[0] = 0;
}

// What lets a seek stop before the end of the tables: decode times only grow, so no sample
// after the cursor is presented before its decode time plus the least composition offset of
// the table plus the least that an edit adds. That holds only while no presentation time
// wraps around, which bounds on the durations, the offsets and the edits make sure of;
// otherwise `known` is false and the seek looks at every sample. Fragments may restart the
// decode time, so a fragmented movie's tables are always looked at whole.
struct EarliestAhead {
    bool known = false;
    int64_t leastGain = 0;
};

EarliestAhead EarliestAheadOf(const MovieSampleWalk *walk) {
    const MovieMedia *media = walk->media;
    constexpr int64_t kLimit = int64_t{1} << 61; // far from both ends of the 64-bit times
    int64_t leastDelta = 0;
    for (uint32_t i = 0; i < walk->editCount; ++i) {
        const MappedEdit &e = walk->edits[i];
        if (e.mediaStart > kLimit || e.mediaStart < -kLimit || e.presentationStart > kLimit) return {};
        const int64_t delta = e.presentationStart - e.mediaStart;
        leastDelta = i == 0 ? delta : std::min(leastDelta, delta);
    }
    uint32_t longest = 0;
    for (uint32_t i = 0; i < media->timeToSampleCount; ++i)
        longest = std::max(longest, media->timeToSample[i].sampleDuration);
    uint64_t latestDecode = 0;
    if (__builtin_mul_overflow(uint64_t{media->sampleCount}, uint64_t{longest}, &latestDecode) ||
        latestDecode > uint64_t(kLimit))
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
    return {true, int64_t{least} + leastDelta};
}

// The sync-sample table lists each key once, in order: a seek can go from key to key
// without looking at the samples between.
bool SyncTableLeads(const MovieMedia *media) {
    if (!TableFactsOf(media).hasSyncTable || media->syncSampleCount == 0) return false;
    for (uint32_t i = 0; i < media->syncSampleCount; ++i)
        if (media->syncSamples[i] == 0 || (i > 0 && media->syncSamples[i] <= media->syncSamples[i - 1])) return false;
    return true;
}

// The best sample a seek has met of one kind (keys, or any sample), with the walk's
// position just before it.
struct Landing {
    bool found = false; // at or before the time
    bool any = false;   // met at all: `first` holds the first
    WalkPosition best{}, first{};
    MovieSample bestSample{}, firstSample{};

    void consider(const WalkPosition &before, const MovieSample &s, int64_t time) {
        if (!any) {
            first = before;
            firstSample = s;
            any = true;
        }
        if (s.pts <= time && (!found || s.pts > bestSample.pts)) {
            best = before;
            bestSample = s;
            found = true;
        }
    }
};

// One pass over the tables' samples from the start, every sample looked at; it stops early
// once every sample left is presented later than the time and a key has been met.
int PassOverSamples(MovieSampleWalk *walk, int64_t time, Landing *keys, Landing *any) {
    const EarliestAhead ahead = FragmentsFollow(walk) ? EarliestAhead{} : EarliestAheadOf(walk);
    for (;;) {
        const WalkPosition before = walk->position;
        MovieSample s;
        if (int end = MovieSampleWalkNext(walk, &s)) return end;
        if (s.key) keys->consider(before, s, time);
        any->consider(before, s, time);
        if (keys->any && ahead.known &&
            static_cast<int64_t>(walk->position.tables.decodeEnd()) + ahead.leastGain > time)
            return 0;
    }
}

// From key to key through the sync-sample table, the cursor skipping the samples between
// (their bytes still checked against the input, as the walk checks them); the same early
// stop. Once past the last key of a fragmented movie it skips to the end of the tables, so
// that the fragments' seek can go on from there.
int PassOverKeys(MovieSampleWalk *walk, int64_t time, Landing *keys) {
    const MovieMedia *media = walk->media;
    const EarliestAhead ahead = FragmentsFollow(walk) ? EarliestAhead{} : EarliestAheadOf(walk);
    WalkPosition &p = walk->position;
    for (uint32_t i = 0; i < media->syncSampleCount; ++i) {
        const uint32_t number = media->syncSamples[i];
        if (int end = p.tables.skip(number - 1 - p.tables.given(), walk->inputSize)) return end;
        p.given = p.tables.given();
        const WalkPosition before = p;
        MovieSample s;
        if (int end = MovieSampleWalkNext(walk, &s)) return end;
        keys->consider(before, s, time);
        if (ahead.known && static_cast<int64_t>(p.tables.decodeEnd()) + ahead.leastGain > time) return 0;
    }
    if (!FragmentsFollow(walk)) return kMovieEndOfSamples;
    const int end = p.tables.skip(UINT32_MAX, walk->inputSize); // kMovieEndOfSamples at their end
    p.given = p.tables.given();
    return end;
}

// Places the walk just before its `number`-th sample (from 1) by walking from the start.
int WalkTo(MovieSampleWalk *walk, uint64_t number, MovieSample *sample) {
    walk->position = StartPosition(walk);
    walk->procedureFailed = false;
    for (uint64_t i = 1; i < number; ++i)
        if (int end = MovieSampleWalkNext(walk, sample)) return end;
    return 0;
}

// The seek of last resort, through a walk over every sample and a second one up to the
// landing (the fragments' positions cannot be saved): the key presented latest at or before
// the time, else the first key; in a media without any key, the sample presented latest at
// or before the time, else the first.
int SeekByWalking(MovieSampleWalk *walk, int64_t time, MovieSample *sample) {
    walk->position = StartPosition(walk);
    walk->procedureFailed = false;
    Landing keys, any;
    int end = 0;
    for (;;) {
        MovieSample s;
        if ((end = MovieSampleWalkNext(walk, &s)) != 0) break;
        if (s.key) keys.consider(walk->position, s, time);
        any.consider(walk->position, s, time);
    }
    const Landing &kind = keys.any ? keys : any;
    if (walk->procedureFailed || !kind.any) return end;
    const MovieSample landing = kind.found ? kind.bestSample : kind.firstSample;
    if (int err = WalkTo(walk, landing.index, sample)) return err;
    *sample = landing;
    return 0;
}

} // namespace

extern "C" int MovieSampleWalkNew(MovieSampleWalk **out, const MovieMedia *media, uint64_t inputSize) {
    *out = nullptr;
    const Movie *movie = media && media->track ? media->track->movie : nullptr;
    // A lean movie left out the tables that give sizes and times.
    if (!movie || movie->lean) return kMovieErrNoSampleTable;
    const media::ClientHeap heap = HeapOf(movie);
    // The edits follow the record in its block; they are as many as the model holds.
    const uint32_t editCount = NonEmptyEdits(media->track);
    const uint64_t bytes = sizeof(MovieSampleWalk) + uint64_t{editCount} * sizeof(MappedEdit);
    void *block = nullptr;
    if (int err = heap.allocate(true, static_cast<uint32_t>(bytes), &block)) return err;
    MovieSampleWalk *walk = new (block) MovieSampleWalk;
    walk->heap = heap;
    walk->media = media;
    walk->inputSize = inputSize;
    if (editCount != 0) {
        MappedEdit *edits = new (walk + 1) MappedEdit[editCount];
        uint32_t mapped = 0;
        walk->editsOrdered = MapEdits(media, edits, &mapped);
        walk->edits = edits;
        walk->editCount = walk->editsOrdered ? mapped : std::min(mapped, kOverlappingEditLimit);
        if (mapped != 0) walk->shift = Minus(edits[0].mediaStart, edits[0].presentationStart);
    }
    walk->decodeShift = DecodeShift(media);
    walk->tableLimit = SampleLimit(media, inputSize);
    walk->position = StartPosition(walk);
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
    // No input describes more samples than this: tables or runs that claim more are malformed.
    if (result == 0 && p.given >= MostSamples(walk->inputSize)) result = kMovieErrMalformed;
    if (result != 0) {
        p.stage = Stage::Ended;
        p.ended = result;
        return result;
    }
    ++p.given;
    const bool fragment = p.stage == Stage::Fragments;
    // After a landing through the fragments' index the samples before it are not counted.
    Give(walk, s, fragment && !walk->fragments.counted() ? 0 : p.given, fragment, sample);
    walk->lastGiven = p.given;
    walk->lastDescription = s.sampleDescriptionIndex;
    return 0;
}

// A look at the tables' samples from the start (key to key where the sync-sample table
// allows), remembering the position before the best key so far; a sample the walk cannot
// give (a table or the input ended) ends the look: the keys before it are the candidates.
// When the look reaches the end of the tables of a fragmented movie, the fragments' own
// seek finds their candidate (through their index where there is one), and the later of the
// two is taken. A media without any key goes to the sample at or before the time (in a
// fragmented movie through a walk over every sample). A client procedure's failure is
// passed back.
extern "C" int MovieSampleWalkSeek(MovieSampleWalk *walk, int64_t presentationTime, MovieSample *sample) {
    walk->position = StartPosition(walk);
    walk->procedureFailed = false;
    walk->tablesOnly = true;
    Landing keys, any;
    const bool byKeys = SyncTableLeads(walk->media);
    int end =
        byKeys ? PassOverKeys(walk, presentationTime, &keys) : PassOverSamples(walk, presentationTime, &keys, &any);
    if (byKeys && !keys.any && !walk->procedureFailed) {
        // No key where the table says: look at every sample.
        walk->position = StartPosition(walk);
        end = PassOverSamples(walk, presentationTime, &keys, &any);
    }
    walk->tablesOnly = false;
    if (walk->procedureFailed) return end;
    bool fragmentsLooked = false;
    if (end == kMovieEndOfSamples && FragmentsFollow(walk)) {
        fragmentsLooked = true;
        const uint64_t tableSamples = walk->position.given;
        StartFragments(walk);
        SourceSample s;
        uint64_t ordinal = 0;
        // 1: a key at or before the time; 2: the fragments' first key, later than it; 3 and 4:
        // the same for any sample, in fragments without a key.
        int kind = 0;
        const int result = walk->fragments.seek(presentationTime, walk->shift, &s, &ordinal, &kind);
        WalkPosition &p = walk->position;
        if (result != 0 && walk->fragments.procedureFailed()) {
            p.stage = Stage::Ended;
            p.ended = result;
            return result;
        }
        if (result == 0) {
            MovieSample given;
            // A landing through the fragments' index does not know the samples before it.
            Give(walk, s, walk->fragments.counted() ? tableSamples + ordinal + 1 : 0, true, &given);
            const bool later = kind == 1 && (!keys.found || given.pts > keys.bestSample.pts);
            // Without a key in the tables, a key of the fragments comes first; without any
            // key, the latest sample at or before the time.
            const bool keyless =
                !keys.any && (kind == 3 ? !any.found || given.pts > any.bestSample.pts : kind == 4 && !any.any);
            if (later || (!keys.found && !keys.any && kind <= 2) || keyless) {
                p.given = tableSamples + ordinal;
                p.ended = 0;
                *sample = given;
                return 0;
            }
        } else {
            end = result;
        }
    }
    if (!keys.any) {
        // Neither the tables nor the fragments' own seek gave a key or a keyless landing.
        if (fragmentsLooked && !any.any) return SeekByWalking(walk, presentationTime, sample);
        if (!any.any) { // the walk stays ended with what ended the look
            walk->position.stage = Stage::Ended;
            walk->position.ended = end;
            return end;
        }
        keys = any;
    }
    const bool found = keys.found;
    walk->position = found ? keys.best : keys.first;
    *sample = found ? keys.bestSample : keys.firstSample;
    return 0;
}

extern "C" void MovieSampleWalkDispose(MovieSampleWalk *walk) {
    if (!walk) return;
    const media::ClientHeap heap = walk->heap;
    ReleaseEncryptionCursor(walk);
    walk->~MovieSampleWalk(); // gives back the fragments' 'moof'
    heap.release(walk);
}
