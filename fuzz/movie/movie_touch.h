// What the movie fuzz targets read of a model, as a client may read it: every table its
// counts describe, every data reference and description.
#pragma once

#include <cstdint>

#include "fuzz_checks.h"
#include "movie.h"

namespace testsupport {

VX7_CHECKER inline void Touch(const void *p, uint64_t bytes) { TouchBytes(p, static_cast<size_t>(bytes)); }

VX7_CHECKER inline void TouchMedia(const MovieMedia *m) {
    Touch(m->sampleSizes, uint64_t(m->sampleSizeCount) * 4);
    Touch(m->syncSamples, uint64_t(m->syncSampleCount) * 4);
    Touch(m->sampleToChunk, uint64_t(m->sampleToChunkCount) * sizeof(MovieSampleToChunk));
    Touch(m->timeToSample, uint64_t(m->timeToSampleCount) * sizeof(MovieTimeToSample));
    Touch(m->compositionOffsets, uint64_t(m->compositionOffsetCount) * sizeof(MovieCompositionOffset));
    // chunkCount belongs to the offset table read last; only unambiguous with one table.
    if (m->chunkOffsets && !m->chunkOffsets64) Touch(m->chunkOffsets, uint64_t(m->chunkCount) * 4);
    if (m->chunkOffsets64 && !m->chunkOffsets) Touch(m->chunkOffsets64, uint64_t(m->chunkCount) * 8);
    for (const MovieDataReference *r = m->dataReferences; r; r = r->next) Touch(MovieDataReferenceData(r), r->size + 4);
    for (const MovieSampleDescription *d = m->sampleDescriptions; d; d = d->next) {
        const MovieSampleDescriptionEntry *entry = MovieSampleDescriptionEntryOf(d);
        Touch(entry, uint64_t(entry->size) + 4);
    }
}

} // namespace testsupport
