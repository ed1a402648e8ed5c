// Opens the input as a movie, full and lean, touches every byte that the model says it
// holds, and reads its tags, chapters and pictures: a wrong count or size shows up as a
// sanitizer report, a lost block or a picture outside the input as an abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mediametadata.h"
#include "movie.h"
#include <cstring>
#include "test_callbacks.h"

namespace {

volatile uint32_t sink;

void Touch(const void *p, uint64_t bytes) {
    const auto *b = static_cast<const uint8_t *>(p);
    uint32_t sum = 0;
    for (uint64_t i = 0; i < bytes; ++i) sum += b[i];
    sink = sink + sum;
}

void TouchMedia(const MovieMedia *m) {
    Touch(m->sampleSizes, uint64_t(m->sampleSizeCount) * 4);
    Touch(m->syncSamples, uint64_t(m->syncSampleCount) * 4);
    Touch(m->sampleToChunk, uint64_t(m->sampleToChunkCount) * sizeof(MovieSampleToChunk));
    Touch(m->timeToSample, uint64_t(m->timeToSampleCount) * sizeof(MovieTimeToSample));
    Touch(m->compositionOffsets, uint64_t(m->compositionOffsetCount) * sizeof(MovieCompositionOffset));
    // chunkCount belongs to the offset table read last; only unambiguous with one table.
    if (m->chunkOffsets && !m->chunkOffsets64) Touch(m->chunkOffsets, uint64_t(m->chunkCount) * 4);
    if (m->chunkOffsets64 && !m->chunkOffsets) Touch(m->chunkOffsets64, uint64_t(m->chunkCount) * 8);
    for (const MovieDataReference *r = m->dataReferences; r; r = r->next) Touch(MovieDataReferenceData(r), r->size + 4);
}

void Exercise(const Movie *movie) {
    Touch(movie->compatibleBrands, uint64_t(movie->compatibleBrandCount) * 4);
    if (movie->userData) Touch(MovieUserDataBytes(movie->userData), uint64_t(movie->userData->size) + 4);
    for (const MovieReferenceEntry *r = movie->references; r; r = r->next) Touch(r->url, r->url ? r->urlSize : 0);
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        Touch(t->edits, uint64_t(t->editCount) * sizeof(MovieEdit));
        Touch(t->trackReferences, t->trackReferenceSize);
        if (t->userData) Touch(MovieUserDataBytes(t->userData), uint64_t(t->userData->size) + 4);
        if (!t->media) continue;
        TouchMedia(t->media);
        for (int32_t i = 1;; ++i) {
            const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(t, i);
            if (!entry) break;
            Touch(entry, uint64_t(entry->size) + 4);
            uint32_t size = 0;
            const uint8_t *esds = MovieSampleDescriptionFindEsds(entry, &size);
            if (!esds) {
                if (size != 0) std::abort();
                continue;
            }
            Touch(esds, size);
            int8_t objectType = 0;
            int32_t rate = 0, channels = 0;
            MovieParseEsdsAudioConfig(esds, size, &objectType, &rate, &channels);
        }
    }
}

void TouchText(const char *text) {
    if (!text) std::abort();
    Touch(text, std::strlen(text) + 1);
}

// Reads the metadata and touches every string; a picture must lie inside the input.
void ExerciseMetadata(const Movie *movie, uint64_t inputSize) {
    MediaMetadata *metadata = nullptr;
    const int result = MovieMetadataRead(movie, inputSize, &metadata);
    if (result != 0) {
        if (metadata || result > 0) std::abort();
        return;
    }
    for (uint32_t i = 0; i < metadata->tagCount; ++i) {
        TouchText(metadata->tags[i].name);
        TouchText(metadata->tags[i].value);
    }
    for (uint32_t i = 0; i < metadata->chapterCount; ++i) {
        TouchText(metadata->chapters[i].title);
        if (metadata->chapters[i].end < metadata->chapters[i].start) std::abort();
    }
    for (uint32_t i = 0; i < metadata->pictureCount; ++i) {
        TouchText(metadata->pictures[i].mime);
        const MediaPicture &p = metadata->pictures[i];
        if (p.offset > inputSize || p.size > inputSize - p.offset) std::abort();
    }
    MediaMetadataDispose(metadata);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (uint8_t lean = 0; lean < 2; ++lean) {
        // No block of a well-formed model is much larger than the file; refusing larger
        // requests keeps claimed sizes of gigabytes from exhausting the fuzzer's memory.
        testsupport::CountingAllocator heap;
        heap.largestBlock = uint64_t(size) + 4096;
        testsupport::MemoryReader reader;
        reader.bytes = std::span<const uint8_t>(data, size);
        Movie *movie = nullptr;
        const int result = MovieNew(&movie, lean, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                                    testsupport::CountingFree, &heap);
        if (result == 0) {
            if (!movie) std::abort();
            Exercise(movie);
            ExerciseMetadata(movie, size);
        } else if (movie || result > 0) {
            std::abort();
        }
        MovieDispose(movie);
        if (heap.live != 0) std::abort();
    }
    return 0;
}
