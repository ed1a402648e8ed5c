// The sample walk's insides, shared by its sources. One walk numbers the samples and maps
// their times through the edit list; the samples themselves come from sources that each give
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
// is walked once, in order, by a cursor of its own, so a step costs O(1) amortised, and a
// skip costs O(entries passed) of the chunk, time and offset tables (plus one addition per
// sample passed where sizes are per sample, to know where the samples' bytes end).
//
// The media has as many samples as the 'stsz' header counts (or 'stz2' holds), up to `limit`
// (what the input can describe: see SampleLimit). Each table is read by the entry count it
// states, entries past it ignored. Every table that a sample needs (a size, a chunk, a
// duration; a composition offset when 'ctts' is there) must reach it: where one ends first,
// the samples before are given and then kMovieErrMalformed. Entries past the last sample are
// not looked at.
class SampleTableCursor {
public:
    SampleTableCursor() = default;
    SampleTableCursor(const MovieMedia *media, uint32_t limit);

    // 0 and the next sample; kMovieEndOfSamples after the last; kMovieErrMalformed where a
    // table ends before the samples do.
    int next(SourceSample &sample);

    // Passes over `count` samples as that many calls of next would, each sample's bytes
    // checked against an input of `inputSize` bytes as the walk checks them: 0 when every
    // one is there, else what the first that is not would have given (kMovieEndOfSamples,
    // kMovieErrMalformed, kMovieErrEndOfInput); the cursor then stands nowhere useful.
    int skip(uint32_t count, uint64_t inputSize);

    // Samples given or passed so far.
    uint32_t given() const { return given_; }

    // The decode time just past the samples given so far.
    uint64_t decodeEnd() const { return decodeTime_; }

    // Whether the sample after those given is numbered in the sync-sample table (every
    // sample is a key without one). Moves only the sync cursor.
    bool nextIsKey();

private:
    int enterChunk();
    int enterTimeRun();
    int enterOffsetRun();

    // The tables, fixed at creation: the media, and its record with each table's count
    // limited to the one the table states (MovieNew's record counts what the payload holds).
    const MovieMedia *media_ = nullptr;
    MovieMedia tables_{};
    const uint32_t *chunkOffsets_ = nullptr;
    const uint64_t *chunkOffsets64_ = nullptr; // the one of the two that came last
    const MovieCompositionOffset *compositionOffsets_ = nullptr;
    uint32_t compositionOffsetCount_ = 0;
    uint32_t uniformSize_ = 0; // nonzero: every sample has this size
    uint32_t limit_ = 0;       // samples the walk may give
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

// How many of a media's samples in 'moov' the walk may give: those the 'stsz' header
// counts, no more than have a size entry of their own (where sizes are per sample) or than
// the input has bytes for (where every sample has one size), and no more than twice the
// input plus 4,096 less what the movie's other media may give so. The tables of one open
// thus describe no more samples than that, however their chunks repeat, and a media that
// claims too many costs the others nothing while it is the only one.
uint32_t SampleLimit(const MovieMedia *media, uint64_t inputSize);

// The composition offsets' rule for decode times: the 'cslg' shift when there is one (and
// it is positive), else the most negative offset turned positive (0 when none is
// negative), so that no sample is presented before it is decoded.
int64_t DecodeShift(const MovieMedia *media);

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

namespace movie {

// A non-empty edit on the media's timeline: the composition times [mediaStart, mediaStart +
// length) are presented from `presentationStart` on (all in media ticks; a length of
// UINT64_MAX runs to the end of the media).
struct MappedEdit {
    int64_t mediaStart = 0;
    uint64_t length = 0;
    int64_t presentationStart = 0;
};

} // namespace movie

struct MovieSampleWalk {
    media::ClientHeap heap;
    const MovieMedia *media = nullptr;
    uint64_t inputSize = 0;
    // The first non-empty edit's media time less its presentation start: what the
    // fragments' own seek takes for every sample's shift.
    int64_t shift = 0;
    int64_t decodeShift = 0; // what decode times are moved back by besides the edit
    uint32_t tableLimit = 0; // samples the tables may give (SampleLimit)
    // The non-empty edits, in the list's order; they follow this record in its block.
    const movie::MappedEdit *edits = nullptr;
    uint32_t editCount = 0;
    // The edits' media ranges follow one another without overlap: a binary search finds
    // the one that holds a time.
    bool editsOrdered = false;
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
