// Movie fragments: the samples that one track's 'moof' atoms add after 'moov', read from the
// top level one fragment at a time, and the top-level layout that holds them. Internal: the
// sample walk takes these samples after those of 'moov's own tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_block.h"
#include "movie.h"
#include "movie_source_sample.h"

namespace movie {

// A fragment's samples as the walk's sources give them. Times are in media ticks and
// modular (a decode time from 'tfdt' may use all 64 bits, and is taken as stated even where
// it goes back); a composition offset is signed in both versions of a run, as muxers write
// them (read unsigned, a small negative offset of version 0 would become hours); a sample is
// a key when no flags apply to it, or when its flags carry neither the non-sync bit nor
// sample_depends_on = 1 (it depends on others).
using FragmentSample = SourceSample;

// Decode time plus composition offset, less `shift`: the presentation time.
int64_t PresentationTime(const SourceSample &sample, int64_t shift);

// A top-level atom: where it starts, its whole size and its type.
struct TopLevelAtom {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t type = 0;
    uint32_t headerLength = 0;
};

// Reads the header of the top-level atom at `offset` of an input of `inputSize` bytes.
// 0 and the atom (a size of 0 runs to the end of the input); kMovieEndOfSamples when
// `offset` is the end of the input; kMovieErrEndOfInput when the header or the atom runs
// past it; -1 for a size below its header; or the read error (and `readFailed` set).
int ReadTopLevelAtom(const Movie *movie, uint64_t offset, uint64_t inputSize, TopLevelAtom *atom,
                     bool *readFailed = nullptr);

// What the top level after 'moov' holds, for a summary of the movie.
struct FragmentLayout {
    uint64_t fragmentCount = 0;  // 'moof' atoms
    uint8_t hasSegmentIndex = 0; // 'sidx'
    uint8_t hasRandomAccess = 0; // 'mfra'
    // The offsets of the last 'moof' atoms, the latest first.
    static constexpr uint32_t kLatest = 8;
    uint64_t latest[kLatest] = {};
    uint32_t latestCount = 0;
};

// Walks the top level from `offset` to the end of the input, reading atom headers only and
// counting what it meets. 0, or as ReadTopLevelAtom (kMovieErrEndOfInput for a cut input;
// the counts so far stay; `readFailed` tells a failed read from a malformed atom).
int ScanFragmentLayout(const Movie *movie, uint64_t offset, uint64_t inputSize, FragmentLayout *layout,
                       bool *readFailed = nullptr);

// Where the track fragments of `trackID` in the 'moof' at `moofOffset` end: 1 and the decode
// time just past their last sample (each run's durations summed on its 'tfdt'); 0 when the
// 'moof' has no fragment of the track, or one without 'tfdt' before the first with it; -1
// when it is malformed; or a read or allocation error (`readFailed` set).
int FragmentsEndIn(const Movie *movie, uint64_t moofOffset, uint64_t inputSize, uint32_t trackID, uint64_t *end,
                   bool *readFailed);

// Where a track's samples end, 'moov's and the fragments': the latest decode time plus
// duration of its walk, on the media's timeline as the fragments state it (0 when it gives
// none), in media ticks and in the movie's time scale.
struct TrackEnd {
    uint64_t media = 0;
    uint64_t movie = 0;
};

// The end of each of the first `trackCount` tracks (in the movie's order) through the sample
// walk (a lean movie, which has none, leaves them 0). 0; else the first error of a read or an
// allocation, unchanged, what was learnt before it kept. A malformed or cut input ends a
// track's walk without an error.
int TrackEnds(const Movie *movie, uint64_t inputSize, TrackEnd *ends, size_t trackCount);

// Samples that one walk of an input of `inputSize` bytes may give at most, fragments and
// tables together: no file describes more.
constexpr uint64_t MostSamples(uint64_t inputSize) {
    return inputSize > (UINT64_MAX - 4096) / 2 ? UINT64_MAX : 2 * inputSize + 4096;
}

// ---- the run reader: every reading of a 'trun' goes through it ----------------------------

// What a track run's samples fall back on: the track fragment header's defaults, then the
// track's 'trex'.
struct TrackRunDefaults {
    uint32_t sampleDescriptionIndex = 1;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    bool hasFlags = false;
};

// One track run as its 'trun' states it: its fields, where its samples' bytes start and
// end, and their durations summed.
struct TrackRun {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t count = 0;
    uint32_t firstFlags = 0;
    uint32_t fields = 0;     // position of the first sample's fields in the 'moof' block
    uint32_t fieldBytes = 0; // per sample
    uint64_t start = 0;      // the first sample's first byte
    uint64_t dataEnd = 0;    // just past the last sample's bytes
    uint64_t duration = 0;   // the samples' durations summed
};

// Samples of one track in one 'moof' that take no bytes of their own (zero-size samples,
// and those of runs without per-sample fields over bytes already described): no more than
// the bytes of the 'moof' may describe them. `highWater` is where the track's data reached.
struct RunBudget {
    uint64_t limit = 0;
    uint64_t used = 0;
    uint64_t highWater = 0;
};

// One sample of a run: its fields, or the defaults.
struct RunSample {
    uint32_t duration = 0;
    uint32_t size = 0;
    int64_t compositionOffset = 0;
    bool key = true;
};

// A child atom inside a block already read: its type and payload as positions in the block.
struct BlockChild {
    uint32_t type = 0;
    uint32_t payload = 0;
    uint32_t payloadSize = 0;
    uint32_t end = 0;
};

// Reads the run `trun` of the 'moof' block `block`, the `firstRun` of its track fragment
// (whose data starts at `base`) or one after a run that ended at `previousEnd`, its samples
// counted against `budget` when one is given. 0 and the run; -1 for a run too short for its
// fixed fields or for `count` samples of its per-sample fields, an offset outside 64 bits,
// or more samples than the budget allows.
int ReadTrackRun(const uint8_t *block, const BlockChild &trun, const TrackRunDefaults &defaults, uint64_t base,
                 uint64_t previousEnd, bool firstRun, RunBudget *budget, TrackRun *run);

// Sample `i` (below run.count) of a run that ReadTrackRun read from `block`.
RunSample TrackRunSample(const uint8_t *block, const TrackRun &run, const TrackRunDefaults &defaults, uint32_t i);

struct MoofBytes;

// The samples of one track's fragments, in decode order. Holds one 'moof' at a time (its
// block grows to the largest met) and nothing per fragment passed, so its memory does not
// grow with the movie; a step costs O(1) amortised.
class FragmentReader {
public:
    FragmentReader() = default;
    FragmentReader(const FragmentReader &) = delete;
    FragmentReader &operator=(const FragmentReader &) = delete;

    // Readies the reader for `track`'s fragments from the top-level atom at `firstOffset`;
    // `decodeTime` is where the track's samples before the fragments end (a fragment without
    // 'tfdt' starts where the track's previous run ended), `samplesBefore` how many samples
    // the walk gave before them (they count against MostSamples).
    void start(const Movie *movie, const MovieTrack *track, uint64_t firstOffset, uint64_t inputSize,
               uint64_t decodeTime, uint64_t samplesBefore = 0);

    // The next sample: 0; kMovieEndOfSamples at the end of the input; kMovieErrEndOfInput
    // where the input ends inside an atom or before a sample's last byte; -1 for a malformed
    // fragment, a sample outside a complete input, or more samples than the input can
    // describe (zero-size samples and samples over bytes already described count against
    // the bytes of their 'moof', every sample against MostSamples); or a read or allocation
    // error. Any result but 0 sticks until start or seek.
    int next(FragmentSample *sample);

    // Number of samples given since the first fragment (the one at `firstOffset`), when
    // counted() says it is known.
    uint64_t ordinal() const { return ordinal_; }

    // False after a seek that landed through an index, which reads none of the fragments
    // before the one it lands in: their samples are not counted.
    bool counted() const { return counted_; }

    // Whether the last result that was not 0 came from a failed read or allocation.
    bool procedureFailed() const { return procedureFailed_; }

    // Seeks to the key sample whose presentation time (decode time plus composition
    // offset, less `shift`) is the latest at or before `time`, or, when no key is, to the
    // first key; in fragments that hold no key sample at all, to the sample of the latest
    // presentation time at or before `time`, else the first. `found` is 1, 2, 3 or 4 for
    // these four; the sample goes to `sample` and `ordinal` (counted as ordinal(), when
    // counted()), and the next call to next gives it again.
    //
    // Through the 'tfra' entries of an 'mfra' (found by the 'mfro' that ends the input) or
    // a 'sidx' after 'moov', the seek reads the entries it needs and the fragments from the
    // one an entry names up to the next entry's, never those before: it lands only in a
    // 'moof' that is read whole, whose track fragment states its decode time ('tfdt') and
    // whose samples lie inside the input, and the samples after it are read as a walk from
    // the start reads them. Where the index gives no such landing, or none at all, one pass
    // over every 'moof' from the first finds the sample a walk from the start gives (the
    // keys before a fault are the candidates). Results as for next (kMovieEndOfSamples when
    // the fragments hold no sample).
    int seek(int64_t time, int64_t shift, FragmentSample *sample, uint64_t *ordinal, int *found);

private:
    // Position of the fragments to restart from: the top-level offset of a 'moof' and the
    // track's time and sample count before it, each when known.
    struct Mark {
        uint64_t offset = 0;
        uint64_t trackTime = 0;
        uint64_t ordinal = 0;
        bool timeKnown = true;
        bool counted = true;
    };
    // A sample a seek may land on, and where the reader stands just before it.
    struct Candidate {
        bool held = false;
        FragmentSample sample;
        int64_t pts = 0;
        Mark moof;           // the 'moof' that holds it
        uint64_t inMoof = 0; // the track's samples before it in that 'moof'
        uint64_t ordinal = 0;
    };
    struct Candidates {
        Candidate bestKey, firstKey, bestAny, firstAny;
    };

    MoofBytes moofBlock() const;
    int step(FragmentSample *sample);
    int nextMoof();
    int nextTraf();
    int nextRun();
    int takeSample(FragmentSample *sample);
    int pastInput();
    int trafDataEnd(uint32_t payload, uint32_t end, uint64_t base, uint64_t *dataEnd) const;
    void restart(const Mark &mark);
    int indexWindow(int64_t time, int64_t shift, uint32_t back, uint64_t *moof, uint64_t *stop);
    int randomAccessWindow(int64_t time, int64_t shift, uint32_t back, uint64_t *moof, uint64_t *stop);
    int segmentIndexWindow(int64_t time, int64_t shift, uint32_t back, uint64_t *moof, uint64_t *stop);
    int scan(int64_t time, int64_t shift, const Mark &from, uint64_t stop, bool perSample, Candidates *found,
             bool *firstMoofWhole);
    int land(const Candidate &c, FragmentSample *sample, uint64_t *ordinal);
    int end(int result) {
        ended_ = result;
        return result;
    }
    int failed(int result) {
        procedureFailed_ = true;
        return result;
    }

    const Movie *movie_ = nullptr;
    uint32_t trackID_ = 0;
    TrackRunDefaults trackDefaults_{};
    uint64_t first_ = 0; // top-level offset of the first fragment
    uint64_t inputSize_ = 0;
    uint64_t firstTime_ = 0; // the track's time before the first fragment
    uint64_t mostSamples_ = 0; // samples the fragments may give in one pass
    int ended_ = 0;
    bool procedureFailed_ = false;
    uint64_t ordinal_ = 0;
    bool counted_ = true;
    uint64_t passSamples_ = 0; // samples given since the last restart
    uint64_t wholeMoof_ = UINT64_MAX; // the last 'moof' whose every track fragment was read
    uint64_t stop_ = 0;        // nonzero: a 'moof' at or past this offset ends the samples

    // Top level and the 'moof' in hand.
    uint64_t next_ = 0;      // offset of the next top-level atom
    uint64_t trackTime_ = 0; // where the track's previous run ended
    bool timeKnown_ = true;  // trackTime_ is known (not so after landing through an index)
    bool timeGuessed_ = false; // a track fragment was read without a known time
    uint64_t moofOffset_ = 0;
    uint64_t moofPayload_ = 0; // where the 'moof' in hand's payload starts
    uint64_t moofTrackTime_ = 0; // trackTime_ and ordinal_ when the 'moof' in hand was reached
    uint64_t moofOrdinal_ = 0;
    bool moofTimeKnown_ = true;
    media::ClientBlock<uint8_t> moof_;
    uint32_t moofCapacity_ = 0;
    uint32_t moofLength_ = 0;
    uint32_t moofCursor_ = 0; // next child of the 'moof' payload
    bool inMoof_ = false;
    bool firstTraf_ = true;    // no 'traf' of any track met in this 'moof' yet
    bool chainNeeded_ = false; // some 'traf' takes its base from the one before it
    uint64_t chainEnd_ = 0;    // end of the data of the 'traf' before the next one
    RunBudget budget_{};       // the track's samples in this 'moof' that take no bytes of their own

    // The track's 'traf' in hand.
    bool inTraf_ = false;
    uint32_t trafCursor_ = 0;
    uint32_t trafEnd_ = 0;
    uint64_t base_ = 0;
    TrackRunDefaults traf_{};
    bool firstRun_ = true;
    uint64_t runEnd_ = 0; // end of the data of the previous run (or the base)
    uint64_t time_ = 0;   // decode time of the next sample

    // The run in hand.
    TrackRun run_{};
    uint32_t runSample_ = 0; // next sample of the run
    uint64_t dataPos_ = 0;
};

} // namespace movie
