/* The records that both containers' metadata readers give: tags, chapters and pictures in
 * one block from the caller's allocator. Declared apart from the readers (mediametadata.h)
 * so that what they share needs neither parser's header. */
#ifndef VX7_MEDIAMETADATA_RECORDS_H
#define VX7_MEDIAMETADATA_RECORDS_H

#include <stdint.h>

#include "mediacallbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One tag: a name and a value, both NUL-terminated UTF-8. Common items carry the common
 * names (title, artist, album, album_artist, date, genre, track as "3/12", disc, comment,
 * composer, copyright, encoder, ...), an item in a second language "name-xxx" with its
 * ISO 639-2 code; every other item keeps its own name. A 3GPP location ('loci') gives
 * "location" as "+40.7700-073.9800+4.300000/Place" (latitude and longitude in degrees, four
 * places; the altitude in metres, six places, only when not 0; then the place's name: the
 * ISO 6709 form of a QuickTime location item, as other readers print it) and, when the item
 * holds them, "location_role" ("shooting", "real" or "fictional"), "location_body" and
 * "location_notes". */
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

/* Everything read, in one block from the caller's allocator, in file order. */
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

#endif /* VX7_MEDIAMETADATA_RECORDS_H */
