// The cursor over the sample tables of 'moov'.
#include "movie_internal.h"
#include "movie_sample_walk.h"

namespace movie {

// The tables as far as their stated counts go: entries past a count are not looked at, and a
// table that states more entries than it holds ends where its entries do.
MovieMedia CountedTables(const MovieMedia *media) {
    const MediaTableFacts &facts = TableFactsOf(media);
    MovieMedia counted = *media;
    auto limit = [](uint32_t &held, uint32_t stated) {
        if (stated < held) held = stated;
    };
    limit(counted.timeToSampleCount, facts.timeToSampleCount);
    limit(counted.sampleToChunkCount, facts.sampleToChunkCount);
    limit(counted.chunkCount, facts.chunkCount);
    limit(counted.syncSampleCount, facts.syncSampleCount);
    limit(counted.compositionOffsetCount, facts.compositionOffsetCount);
    // Compact sizes ('stz2') of a movie whose model has no place for them.
    if (!media->sampleSizes && facts.compactSizes) {
        counted.sampleSizes = facts.compactSizes;
        counted.sampleSizeCount = facts.compactSizeCount;
        counted.sampleCount = facts.compactSizeCount;
    }
    return counted;
}

SampleTableCursor::SampleTableCursor(const MovieMedia *media) : media_(media), tables_(CountedTables(media)) {
    const MediaTableFacts &facts = TableFactsOf(media);
    media = &tables_;
    // With both chunk-offset tables the later one counts, as chunkCount does.
    if (facts.wideChunkOffsetsLast) chunkOffsets64_ = media->chunkOffsets64;
    else chunkOffsets_ = media->chunkOffsets;
    if (media->compositionOffsetCount != 0) {
        compositionOffsets_ = media->compositionOffsets;
        compositionOffsetCount_ = media->compositionOffsetCount;
    } else if (facts.hasSingleOffset) {
        compositionOffsets_ = &facts.singleOffset;
        compositionOffsetCount_ = 1;
    }
    uniformSize_ = facts.sampleSize;
    hasSyncTable_ = facts.hasSyncTable != 0;
}

int SampleTableCursor::next(SourceSample &sample) {
    const MovieMedia *m = &tables_;
    if (!media_ || given_ >= m->sampleCount) return kMovieEndOfSamples;

    // The chunk: the sample-to-chunk entry in force is the last whose first chunk is at
    // most this one; chunks before the first entry hold no samples.
    while (leftInChunk_ == 0) {
        if (chunk_ >= m->chunkCount || (!chunkOffsets_ && !chunkOffsets64_)) return kMovieErrMalformed;
        ++chunk_;
        while (nextChunkRun_ < m->sampleToChunkCount && m->sampleToChunk[nextChunkRun_].firstChunk <= chunk_) {
            perChunk_ = m->sampleToChunk[nextChunkRun_].samplesPerChunk;
            descriptionIndex_ = m->sampleToChunk[nextChunkRun_].sampleDescriptionIndex;
            ++nextChunkRun_;
        }
        leftInChunk_ = perChunk_;
        offset_ = chunkOffsets64_ ? chunkOffsets64_[chunk_ - 1] : chunkOffsets_[chunk_ - 1];
    }

    uint32_t size = uniformSize_;
    if (size == 0) {
        if (given_ >= m->sampleSizeCount) return kMovieErrMalformed;
        size = m->sampleSizes[given_];
    }
    if (offset_ + size < offset_) return kMovieErrMalformed; // past any file

    while (leftInTimeRun_ == 0) {
        if (timeRun_ >= m->timeToSampleCount) return kMovieErrMalformed;
        leftInTimeRun_ = m->timeToSample[timeRun_].sampleCount;
        duration_ = m->timeToSample[timeRun_].sampleDuration;
        ++timeRun_;
    }

    if (compositionOffsets_) {
        while (leftInOffsetRun_ == 0) {
            if (offsetRun_ >= compositionOffsetCount_) return kMovieErrMalformed;
            leftInOffsetRun_ = compositionOffsets_[offsetRun_].sampleCount;
            // Signed, as version 1 states and as version-0 writers mean them: no encoder
            // writes an offset of 2^31 ticks or more.
            compositionOffset_ = static_cast<int32_t>(compositionOffsets_[offsetRun_].compositionOffset);
            ++offsetRun_;
        }
        --leftInOffsetRun_;
    }

    bool key = true; // without a sync-sample table every sample is one
    if (hasSyncTable_) {
        const uint32_t number = given_ + 1;
        while (nextSync_ < m->syncSampleCount && m->syncSamples[nextSync_] < number) ++nextSync_;
        key = nextSync_ < m->syncSampleCount && m->syncSamples[nextSync_] == number;
    }

    sample.offset = offset_;
    sample.size = size;
    sample.duration = duration_;
    sample.decodeTime = decodeTime_;
    sample.compositionOffset = compositionOffset_;
    sample.sampleDescriptionIndex = descriptionIndex_;
    sample.key = key;
    offset_ += size;
    decodeTime_ += duration_;
    --leftInChunk_;
    --leftInTimeRun_;
    ++given_;
    return 0;
}

} // namespace movie
