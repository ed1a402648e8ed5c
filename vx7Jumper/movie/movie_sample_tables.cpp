// The cursor over the sample tables of 'moov'.
#include <algorithm>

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

namespace {

// What a media may give at most by its own tables: a sample needs a size entry of its own,
// or, where every sample has the one size of the 'stsz' header, bytes that no other sample
// of the media uses (so no more than the input holds bytes for).
uint64_t OwnClaim(const MovieMedia *media, uint64_t inputSize) {
    const MovieMedia counted = CountedTables(media);
    const uint32_t size = TableFactsOf(media).sampleSize;
    if (size != 0) return std::min<uint64_t>(counted.sampleCount, inputSize / size);
    return std::min(counted.sampleCount, counted.sampleSizeCount);
}

} // namespace

uint32_t SampleLimit(const MovieMedia *media, uint64_t inputSize) {
    constexpr uint64_t kSlack = 4096;
    uint64_t budget = inputSize > (UINT64_MAX - kSlack) / 2 ? UINT64_MAX : 2 * inputSize + kSlack;
    const Movie *movie = media->track ? media->track->movie : nullptr;
    for (const MovieTrack *t = movie ? movie->tracks : nullptr; t; t = t->next) {
        if (!t->media || t->media == media || movie->lean) continue;
        budget -= std::min(budget, OwnClaim(t->media, inputSize));
    }
    return static_cast<uint32_t>(std::min(OwnClaim(media, inputSize), budget));
}

int64_t DecodeShift(const MovieMedia *media) {
    const MediaTableFacts &facts = TableFactsOf(media);
    if (facts.hasCompositionShift) return std::max<int64_t>(facts.compositionShift, 0);
    const MovieCompositionOffset *offsets = media->compositionOffsets;
    uint32_t count = std::min(media->compositionOffsetCount, facts.compositionOffsetCount);
    if (count == 0 && facts.hasSingleOffset) {
        offsets = &facts.singleOffset;
        count = 1;
    }
    int32_t least = 0;
    for (uint32_t i = 0; i < count; ++i) least = std::min(least, static_cast<int32_t>(offsets[i].compositionOffset));
    return -int64_t{least};
}

SampleTableCursor::SampleTableCursor(const MovieMedia *media, uint32_t limit)
    : media_(media), tables_(CountedTables(media)), limit_(limit) {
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

// The chunk: the sample-to-chunk entry in force is the last whose first chunk is at most
// this one; chunks before the first entry hold no samples.
int SampleTableCursor::enterChunk() {
    const MovieMedia *m = &tables_;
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
    return 0;
}

int SampleTableCursor::enterTimeRun() {
    while (leftInTimeRun_ == 0) {
        if (timeRun_ >= tables_.timeToSampleCount) return kMovieErrMalformed;
        leftInTimeRun_ = tables_.timeToSample[timeRun_].sampleCount;
        duration_ = tables_.timeToSample[timeRun_].sampleDuration;
        ++timeRun_;
    }
    return 0;
}

int SampleTableCursor::enterOffsetRun() {
    while (leftInOffsetRun_ == 0) {
        if (offsetRun_ >= compositionOffsetCount_) return kMovieErrMalformed;
        leftInOffsetRun_ = compositionOffsets_[offsetRun_].sampleCount;
        // Signed in either version, as muxers write them: an unsigned reading would turn a
        // small negative offset into hours, and no encoder writes one of 2^31 ticks.
        compositionOffset_ = static_cast<int32_t>(compositionOffsets_[offsetRun_].compositionOffset);
        ++offsetRun_;
    }
    return 0;
}

bool SampleTableCursor::nextIsKey() {
    if (!hasSyncTable_) return true; // without a sync-sample table every sample is one
    const MovieMedia *m = &tables_;
    const uint32_t number = given_ + 1;
    while (nextSync_ < m->syncSampleCount && m->syncSamples[nextSync_] < number) ++nextSync_;
    return nextSync_ < m->syncSampleCount && m->syncSamples[nextSync_] == number;
}

int SampleTableCursor::next(SourceSample &sample) {
    const MovieMedia *m = &tables_;
    if (!media_ || given_ >= m->sampleCount) return kMovieEndOfSamples;
    // More samples than the input can describe.
    if (given_ >= limit_) return kMovieErrMalformed;
    if (int err = enterChunk()) return err;

    uint32_t size = uniformSize_;
    if (size == 0) size = m->sampleSizes[given_];            // given_ < limit_ <= sampleSizeCount
    if (offset_ + size < offset_) return kMovieErrMalformed; // past any file

    if (int err = enterTimeRun()) return err;
    if (compositionOffsets_) {
        if (int err = enterOffsetRun()) return err;
        --leftInOffsetRun_;
    }

    sample.offset = offset_;
    sample.size = size;
    sample.duration = duration_;
    sample.decodeTime = decodeTime_;
    sample.compositionOffset = compositionOffset_;
    sample.sampleDescriptionIndex = descriptionIndex_;
    sample.key = nextIsKey();
    offset_ += size;
    decodeTime_ += duration_;
    --leftInChunk_;
    --leftInTimeRun_;
    ++given_;
    return 0;
}

int SampleTableCursor::skip(uint32_t count, uint64_t inputSize) {
    const MovieMedia *m = &tables_;
    while (count > 0) {
        if (!media_ || given_ >= m->sampleCount) return kMovieEndOfSamples;
        if (given_ >= limit_) return kMovieErrMalformed;
        if (int err = enterChunk()) return err;
        if (int err = enterTimeRun()) return err;
        if (compositionOffsets_) {
            if (int err = enterOffsetRun()) return err;
        }
        // As many samples at once as stay within the chunk and the runs in force.
        uint32_t n = std::min({count, leftInChunk_, leftInTimeRun_, m->sampleCount - given_, limit_ - given_});
        if (compositionOffsets_) n = std::min(n, leftInOffsetRun_);
        // Their bytes follow one another from offset_: only the last one's end can pass the
        // input or wrap.
        uint64_t bytes = 0;
        if (uniformSize_ != 0) bytes = uint64_t{n} * uniformSize_;
        else
            for (uint32_t i = 0; i < n; ++i) bytes += m->sampleSizes[given_ + i];
        uint64_t end = 0;
        if (__builtin_add_overflow(offset_, bytes, &end)) return kMovieErrMalformed;
        if (offset_ > inputSize || end > inputSize) return kMovieErrEndOfInput;
        offset_ = end;
        decodeTime_ += uint64_t{n} * duration_;
        leftInChunk_ -= n;
        leftInTimeRun_ -= n;
        if (compositionOffsets_) leftInOffsetRun_ -= n;
        given_ += n;
        count -= n;
    }
    return 0;
}

} // namespace movie
