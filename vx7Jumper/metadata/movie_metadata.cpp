// A movie's tags, chapters and pictures.
#include "metadata_builder.h"

// Returns a block with zero counts and null arrays, allocated through the movie's own callbacks.
extern "C" int MovieMetadataRead(const Movie *movie, uint64_t, MediaMetadata **metadata) {
    *metadata = nullptr;
    metadata::MetadataBuilder builder(media::ClientHeap{movie->allocProc, movie->freeProc, movie->allocRefcon});
    return builder.finish(0, metadata);
}
