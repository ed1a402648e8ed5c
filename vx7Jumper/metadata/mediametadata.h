/* What a player shows about a file: its tags, chapters and pictures, read on demand from
 * an opened movie or ASF demuxer through the procedures it was opened with. The readers
 * never change the movie or the demuxer; an item that is malformed is left out. */
#ifndef VX7_MEDIAMETADATA_H
#define VX7_MEDIAMETADATA_H

#include <stdint.h>

#include "asfdemuxer.h"
#include "mediacallbacks.h"
#include "movie.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One tag: a name and a value, both NUL-terminated UTF-8. Common items carry the common
 * names (title, artist, album, album_artist, date, genre, track as "3/12", disc, comment,
 * composer, copyright, encoder, ...), an item in a second language "name-xxx" with its
 * ISO 639-2 code; every other item keeps its own name. */
typedef struct MediaTag {
    const char *name;
    const char *value;
} MediaTag;

/* One chapter, in milliseconds from the start of the presentation; it ends where the next
 * begins, the last at the file's duration. The title is NUL-terminated UTF-8. */
typedef struct MediaChapter {
    int64_t start;
    int64_t end;
    const char *title;
} MediaChapter;

/* One picture (a cover): its MIME type (NUL-terminated) and where its image bytes lie in
 * the input, so that a player reads them itself. */
typedef struct MediaPicture {
    const char *mime;
    uint64_t offset;
    uint32_t size;
    uint32_t reserved;
} MediaPicture;

/* Everything read, in one block from the caller's allocator, in file order; the tables hold
 * tagCount, chapterCount and pictureCount entries (NULL when there are none). */
typedef struct MediaMetadata {
    uint32_t tagCount;
    uint32_t chapterCount;
    uint32_t pictureCount;
    uint32_t reserved;
    const MediaTag *tags;
    const MediaChapter *chapters;
    const MediaPicture *pictures;
    FreeProc freeProc;
    void *allocRefcon;
} MediaMetadata;

/** Reads what a player shows about a movie: its tags, chapters and pictures.
 * Tags come from iTunes list items, QuickTime text items and metadata keys, 3GPP items, and
 * the tracks' user data; chapters from the QuickTime chapter track, else the Nero list;
 * pictures are covers. A lean movie gives what its user-data copy kept. An item that is
 * malformed is left out, and the movie is not changed.
 *
 * @param movie  a movie from MovieNew; must not be NULL. Its procedures read and allocate.
 * @param inputSize  the input's length in bytes: a picture whose bytes pass it is left out.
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
 * The demuxer's frame walk is not disturbed; an item that is malformed is left out.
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

/** Releases metadata read by MovieMetadataRead or ASFDemuxerMetadataRead.
 *
 * @param metadata  the metadata; NULL is accepted and does nothing.
 * @ownership the block goes back through the FreeProc it keeps; every tag, chapter and
 *     picture of it is invalid afterwards.
 * @threads any thread, once no other uses the metadata.
 * @example
 *     MediaMetadataDispose(metadata);
 */
VX7MEDIA_API void MediaMetadataDispose(MediaMetadata *metadata);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MEDIAMETADATA_H */
