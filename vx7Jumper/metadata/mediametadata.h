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

/** Reads what a player shows about a movie: its tags, chapters and pictures.
 * Tags come from iTunes list items, QuickTime text items and metadata keys, 3GPP items, and
 * the tracks' user data; chapters from the QuickTime chapter track, else the Nero list;
 * pictures are covers. A lean movie gives what its user-data copy kept. An item that is
 * malformed is left out, and the movie is not changed.
 *
 * @param movie  a movie from MovieNew or MovieOpen; must not be NULL. Its procedures read and allocate.
 * @param inputSize  the input's length in bytes: the reader reads nothing past it (an atom
 *     that it cuts short is read up to there) and a picture whose bytes pass it is left out.
 * @param metadata  where the result is stored; NULL is stored there on failure. Must not be
 *     NULL.
 * @return 0 and the metadata (perhaps with no item at all); or the reader's or the
 *     allocator's own error, unchanged, and none.
 * @ownership the caller owns the metadata, one block from the movie's allocator, and
 *     releases it with MediaMetadataDispose; it may outlive the movie.
 * @threads the movie's procedures are called on the calling thread; not while another
 *     thread uses the same movie.
 * @example
 *     MediaMetadata *metadata = NULL;
 *     if (MovieMetadataRead(movie, fileSize, &metadata) == 0) {
 *         for (uint32_t i = 0; i < metadata->tagCount; i++)
 *             printf("%s: %s\n", metadata->tags[i].name, metadata->tags[i].value);
 *         MediaMetadataDispose(metadata);
 *     }
 */
VX7MEDIA_API int MovieMetadataRead(const Movie *movie, uint64_t inputSize, MediaMetadata **metadata);

/** Reads what a player shows about an ASF file: its tags (the Content Description and the
 * file-wide items of the Extended Content Description and Metadata Objects), its chapters
 * (the Marker Object less the preroll) and its pictures (WM/Picture).
 * It reads inside the file size given to ASFDemuxerNew (a Header Object that it cuts short
 * gives the objects before the cut). The demuxer's frame walk is not disturbed; an item that
 * is malformed is left out.
 *
 * @param demuxer  a demuxer from ASFDemuxerNew; must not be NULL. Its procedures read and
 *     allocate.
 * @param metadata  where the result is stored; NULL is stored there on failure. Must not be
 *     NULL.
 * @return 0 and the metadata; or the reader's or the allocator's own error, unchanged, and
 *     none.
 * @ownership the caller owns the metadata and releases it with MediaMetadataDispose; it may
 *     outlive the demuxer.
 * @threads not while another thread uses the same demuxer.
 * @example
 *     MediaMetadata *metadata = NULL;
 *     if (ASFDemuxerMetadataRead(demuxer, &metadata) == 0) {
 *         for (uint32_t i = 0; i < metadata->chapterCount; i++)
 *             printf("%lld ms: %s\n", (long long)metadata->chapters[i].start,
 *                    metadata->chapters[i].title);
 *         MediaMetadataDispose(metadata);
 *     }
 */
VX7MEDIA_API int ASFDemuxerMetadataRead(ASFDemuxerRecord *demuxer, MediaMetadata **metadata);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MEDIAMETADATA_H */
