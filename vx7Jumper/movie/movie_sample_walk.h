// The sample walk's insides, shared by its sources. One walk numbers the samples and
// applies the edit list's shift; the samples themselves come from sources that each give
// a `SourceSample` at a time, in decode order: first the sample tables of 'moov'
// (`SampleTableCursor`), and behind them whatever a later source adds (the walk's
// `Stage` says which one is giving). Everything a seek must save and restore is in
// `WalkPosition`, which is copied by value: a source's cursor holds no block of its own.
#pragma once

#include <cstdint>

#include "client_block.h"
#include "movie.h"
#include "movie_samples.h"

namespace movie {

// One sample as its source states it, before the walk numbers it and shifts its times.
struct SourceSample {
    uint64_t offset = 0;
    uint64_t decodeTime = 0; // ticks from the start of the media's timeline
    int64_t compositionOffset = 0;
    uint32_t size = 0;
    uint32_t duration = 0;
    uint32_t sampleDescriptionIndex = 0;
    bool key = false;
};

// A cursor over the sample tables of 'moov': sizes ('stsz'), chunks ('stsc' with 'stco' or
// 'co64'), durations ('stts'), composition offsets ('ctts') and keys ('stss'). Each table
// is walked once, in order, by a cursor of its own, so a step costs O(1) amortised.
//
// The media has as many samples as the 'stsz' header counts. Every table that a sample
// needs (a size, a chunk, a duration; a composition offset when 'ctts' is there) must
// reach it: where one ends first, the samples before are given and then
// kMovieErrMalformed. Entries past the last sample are not looked at.
class SampleTableCursor {
public:
    SampleTableCursor() = default;
    explicit SampleTableCursor(const MovieMedia *media);

    // 0 and the next sample; kMovieEndOfSamples after the last; kMovieErrMalformed where a
    // table ends before the samples do.
    int next(SourceSample &sample);

    // The decode time just past the samples given so far.
    uint64_t decodeEnd() const { return decodeTime_; }

private:
    // The tables, fixed at creation.
    const MovieMedia *media_ = nullptr;
    const uint32_t *chunkOffsets_ = nullptr;
    const uint64_t *chunkOffsets64_ = nullptr; // the one of the two that came last
    const MovieCompositionOffset *compositionOffsets_ = nullptr;
    uint32_t compositionOffsetCount_ = 0;
    uint32_t uniformSize_ = 0; // nonzero: every sample has this size
    bool hasSyncTable_ = false;

    // Where each cursor stands.
    uint32_t given_ = 0;       // samples given
    uint32_t chunk_ = 0;       // number (from 1) of the current chunk; 0 before the first
    uint32_t leftInChunk_ = 0; // samples of the current chunk still to give
    uint32_t perChunk_ = 0;    // samples per chunk of the sample-to-chunk entry in force
    uint32_t descriptionIndex_ = 0;
    uint32_t nextChunkRun_ = 0; // first sample-to-chunk entry not yet in force
    uint64_t offset_ = 0;       // where the next sample of the chunk starts
    uint32_t timeRun_ = 0;      // next time-to-sample entry
    uint32_t leftInTimeRun_ = 0;
    uint32_t duration_ = 0;
    uint64_t decodeTime_ = 0;
    uint32_t offsetRun_ = 0; // next composition-offset entry
    uint32_t leftInOffsetRun_ = 0;
    int32_t compositionOffset_ = 0;
    uint32_t nextSync_ = 0; // first sync-sample entry not yet passed
};

// Which source gives the next sample.
enum class Stage : uint8_t {
    MovieTables, // the sample tables of 'moov'
    Ended,       // `ended` holds the result
};

// The whole state of a walk between two steps.
struct WalkPosition {
    Stage stage = Stage::MovieTables;
    int ended = 0;      // the result every step gives once the walk has ended
    uint64_t given = 0; // samples given (the index of the last one)
    SampleTableCursor tables;
};

} // namespace movie

struct MovieSampleWalk {
    media::ClientHeap heap;
    const MovieMedia *media = nullptr;
    uint64_t inputSize = 0;
    int64_t shift = 0; // subtracted from decode and composition times
    // Set when a client procedure failed during a step: a seek passes such a failure back
    // rather than taking it for the end of the samples.
    bool procedureFailed = false;
    movie::WalkPosition position;
};

namespace movie {

// A client procedure's result on the way through the walk: a failure is remembered.
inline int ProcedureResult(MovieSampleWalk *walk, int result) {
    if (result != 0) walk->procedureFailed = true;
    return result;
}

} // namespace movie
