// The sample walk's insides, shared by its sources. One walk numbers the samples and
// applies the edit list's shift; the samples themselves come from sources that each give
// a `SourceSample` at a time, in decode order: first the sample tables of 'moov'
// (`SampleTableCursor`), then the movie fragments (`FragmentReader`); the walk's `Stage`
// says which one is giving. Everything a seek must save and restore of the tables is in
// `WalkPosition`, which is copied by value: the tables' cursor holds no block of its own.
// The fragments' source holds one 'moof' and seeks by itself.
#pragma once

#include <cstdint>

#include "client_block.h"
#include "movie.h"
#include "movie_fragments.h"
#include "movie_sample_encryption.h"
#include "movie_samples.h"
#include "movie_source_sample.h"

namespace movie {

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
    Fragments,   // the movie fragments after 'moov' (a movie with 'mvex' only)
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
    // While a seek looks at the tables' samples, the end of the tables ends the walk.
    bool tablesOnly = false;
    movie::WalkPosition position;
    // The fragments' source. It holds the 'moof' in hand, so it stands outside the
    // position: a seek into the fragments places it by its own seek, and a position in the
    // tables restarts it at the first fragment when the tables end.
    movie::FragmentReader fragments;
    // The sample that MovieSampleWalkNext gave last (its place in the position's count and
    // its description), and the look at the encryption of the samples, made when first asked.
    uint64_t lastGiven = 0;
    uint32_t lastDescription = 0;
    movie::EncryptionCursor *encryption = nullptr;
};

namespace movie {

// A client procedure's result on the way through the walk: a failure is remembered.
inline int ProcedureResult(MovieSampleWalk *walk, int result) {
    if (result != 0) walk->procedureFailed = true;
    return result;
}

} // namespace movie
