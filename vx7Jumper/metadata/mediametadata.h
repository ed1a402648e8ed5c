/* What a player shows about a file: its tags, chapters and pictures, read on demand from
 * an opened movie or ASF demuxer through the procedures it was opened with. The readers
 * never change the movie or the demuxer; an item that is malformed is left out, and so is
 * what passes a limit that no honest file reaches (4,096 tags, 65,536 chapters, 1,024
 * pictures, a tag value of 1 MiB as UTF-8, a picture of 128 MiB); the rest is kept. The
 * metadata block holds at most half the input's length plus 64 KiB (chapters at most half
 * of that) and never more than 16 MiB, and no reader reads past the input's length: for an
 * input of N bytes the blocks of one read (beside the movie's or the demuxer's own) stay
 * within 8 N + 1 MiB, none larger than N + 64 KiB. A read or allocation error ends the read
 * and comes back unchanged, whatever its value (also -1 or a positive one): it is never
 * taken for a malformed item. */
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

/* Reads the movie's tags, chapters and pictures. `inputSize` is the input's length: the
 * reader reads nothing past it (an atom that it cuts short is read up to there) and a
 * picture whose bytes pass it is left out. 0 and the metadata, or a read or allocation
 * error unchanged and none. */
VX7MEDIA_API int MovieMetadataRead(const Movie *movie, uint64_t inputSize, MediaMetadata **metadata);

/* The same for an ASF file, inside the file size given to ASFDemuxerNew (a Header Object
 * that it cuts short gives the objects before the cut); the demuxer's frame walk is not
 * disturbed. */
VX7MEDIA_API int ASFDemuxerMetadataRead(ASFDemuxerRecord *demuxer, MediaMetadata **metadata);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MEDIAMETADATA_H */
