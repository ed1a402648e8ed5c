/* What a player shows about a file: its tags, chapters and pictures, read on demand from
 * an opened movie or ASF demuxer through the procedures it was opened with. The readers
 * never change the movie or the demuxer; an item that is malformed is left out. */
#ifndef VX7_MEDIAMETADATA_H
#define VX7_MEDIAMETADATA_H

#include <stdint.h>

#include "asfdemuxer.h"
#include "mediacallbacks.h"
#include "mediametadata_records.h"
#include "movie.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the movie's tags, chapters and pictures. `inputSize` is the input's length: a
 * picture whose bytes pass it is left out. 0 and the metadata, or a read or allocation
 * error unchanged and none. */
VX7MEDIA_API int MovieMetadataRead(const Movie *movie, uint64_t inputSize, MediaMetadata **metadata);

/* The same for an ASF file; the demuxer's frame walk is not disturbed. */
VX7MEDIA_API int ASFDemuxerMetadataRead(ASFDemuxerRecord *demuxer, MediaMetadata **metadata);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MEDIAMETADATA_H */
