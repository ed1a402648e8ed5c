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
// modular (a decode time from 'tfdt' may use all 64 bits); a composition offset is
// unsigned in a version-0 run and signed in version 1; a sample is a key when its flags do
// not carry the non-sync bit, or when no flags apply to it.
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
};

// Walks the top level from `offset` to the end of the input, counting what it meets.
// 0, or as ReadTopLevelAtom (kMovieErrEndOfInput for a cut input; the counts so far stay).
int ScanFragmentLayout(const Movie *movie, uint64_t offset, uint64_t inputSize, FragmentLayout *layout);

// Where a track's samples end, 'moov's and the fragments': the latest decode time plus
// duration of its walk, on the media's timeline as the fragments state it (0 when it gives
// none), in media ticks and in the movie's time scale.
struct TrackEnd {
    uint64_t media = 0;
    uint64_t movie = 0;
};

// A fragmented movie beyond its 'moov', for a summary: the top level after it, and the
// movie's duration: 'mehd''s when it has one, else the latest end of its enabled tracks.
struct FragmentSummary {
    FragmentLayout layout;
    uint64_t duration = 0;
};

// The summary, and the end of each of the first `trackCount` tracks (in the movie's order)
// through the sample walk (a lean movie, which has none, leaves them 0). 0; else the first
// error of a read or an allocation, what was learnt before it kept.
int SummarizeFragments(const Movie *movie, uint64_t inputSize, FragmentSummary *summary, TrackEnd *ends,
                       size_t trackCount);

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
    // 'tfdt' starts where the track's previous run ended).
    void start(const Movie *movie, const MovieTrack *track, uint64_t firstOffset, uint64_t inputSize,
               uint64_t decodeTime);

    // The next sample: 0; kMovieEndOfSamples at the end of the input; kMovieErrEndOfInput
    // where the input ends inside an atom or before a sample's last byte; -1 for a malformed
    // fragment or a sample outside a complete input; or a read or allocation error. Any
    // result but 0 sticks until start or seek.
    int next(FragmentSample *sample);

    // Number of samples given since the first fragment (the one at `firstOffset`).
    uint64_t ordinal() const { return ordinal_; }

    // Whether the last result that was not 0 came from a failed read or allocation.
    bool procedureFailed() const { return procedureFailed_; }

    // Seeks to the key sample whose presentation time (decode time plus composition
    // offset, less `shift`) is the latest at or before `time`, or, when no key is, to the
    // first key. `found` is 1 for the former, 2 for the latter; the sample goes to `sample`
    // and `ordinal` (counted as ordinal()), and the next call to next gives it again.
    // Uses the 'tfra' entries of an 'mfra' or a 'sidx' after 'moov' to skip what lies
    // before the time, else reads every 'moof' header. Results as for next
    // (kMovieEndOfSamples when the fragments hold no key sample).
    int seek(int64_t time, int64_t shift, FragmentSample *sample, uint64_t *ordinal, int *found);

private:
    struct Defaults {
        uint32_t sampleDescriptionIndex = 1;
        uint32_t duration = 0;
        uint32_t size = 0;
        uint32_t flags = 0;
        bool hasFlags = false;
    };
    // Position of the fragments to restart from: the top-level offset of a 'moof' and the
    // track's time and sample count before it.
    struct Mark {
        uint64_t offset = 0;
        uint64_t trackTime = 0;
        uint64_t ordinal = 0;
    };

    int step(FragmentSample *sample);
    int nextMoof();
    int nextTraf();
    int nextRun();
    int takeSample(FragmentSample *sample);
    int pastInput();
    int trafDataEnd(uint32_t payload, uint32_t end, uint64_t base, uint64_t *dataEnd) const;
    void restart(const Mark &mark);
    int countTo(uint64_t moofOffset, Mark *mark);
    int indexedStart(int64_t time, int64_t shift, uint64_t *moofOffset);
    int randomAccessStart(int64_t time, int64_t shift, uint64_t *moofOffset);
    int segmentIndexStart(int64_t time, int64_t shift, uint64_t *moofOffset);
    int scanForKey(int64_t time, int64_t shift, const Mark &from, FragmentSample *sample, uint64_t *ordinal, int *found,
                   Mark *at, uint64_t *inMoof);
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
    Defaults trackDefaults_{};
    uint64_t first_ = 0; // top-level offset of the first fragment
    uint64_t inputSize_ = 0;
    uint64_t firstTime_ = 0; // the track's time before the first fragment
    int ended_ = 0;
    bool procedureFailed_ = false;
    uint64_t ordinal_ = 0;

    // Top level and the 'moof' in hand.
    uint64_t next_ = 0;      // offset of the next top-level atom
    uint64_t trackTime_ = 0; // where the track's previous run ended
    uint64_t moofOffset_ = 0;
    uint64_t moofTrackTime_ = 0; // trackTime_ and ordinal_ when the 'moof' in hand was reached
    uint64_t moofOrdinal_ = 0;
    media::ClientBlock<uint8_t> moof_;
    uint32_t moofCapacity_ = 0;
    uint32_t moofLength_ = 0;
    uint32_t moofCursor_ = 0; // next child of the 'moof' payload
    bool inMoof_ = false;
    bool firstTraf_ = true;    // no 'traf' of any track met in this 'moof' yet
    bool chainNeeded_ = false; // some 'traf' takes its base from the one before it
    uint64_t chainEnd_ = 0;    // end of the data of the 'traf' before the next one

    // The track's 'traf' in hand.
    bool inTraf_ = false;
    uint32_t trafCursor_ = 0;
    uint32_t trafEnd_ = 0;
    uint64_t base_ = 0;
    Defaults traf_{};
    bool firstRun_ = true;
    uint64_t runEnd_ = 0; // end of the data of the previous run (or the base)
    uint64_t time_ = 0;   // decode time of the next sample

    // The run in hand.
    uint32_t remaining_ = 0;
    uint32_t sampleCursor_ = 0;
    uint32_t runFlags_ = 0;
    uint32_t firstFlags_ = 0;
    uint32_t fieldBytes_ = 0;
    uint8_t runVersion_ = 0;
    bool firstSample_ = false;
    uint64_t dataPos_ = 0;
};

} // namespace movie
