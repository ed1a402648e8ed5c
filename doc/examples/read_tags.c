/* read_tags FILE: what a player shows about a movie (QuickTime, MP4, M4A, 3GP) or an ASF
 * file (WMA, WMV): its tags, its chapters and its cover pictures, whose bytes it reads.
 *
 *     cc read_tags.c $(pkg-config --cflags --libs vx7media) -o read_tags
 *     ./read_tags song.m4a
 */
#define _FILE_OFFSET_BITS 64 /* files past 2 GiB on 32-bit systems too */
#define _POSIX_C_SOURCE 200809L /* fseeko */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <vx7media/asfdemuxer.h>
#include <vx7media/mediametadata.h>
#include <vx7media/movie.h>

static int ReadFile(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    FILE *file = readRefcon;
    if (fseeko(file, (off_t)offset, SEEK_SET) != 0) return kProbeErrRead;
    return fread(buffer, 1, size, file) == size ? 0 : kProbeErrRead;
}

static int Alloc(void *allocRefcon, int zeroFill, uint32_t size, void **block) {
    (void)allocRefcon;
    *block = zeroFill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    return *block ? 0 : kProbeErrNoMemory;
}

static void Free(void *allocRefcon, void *block) {
    (void)allocRefcon;
    free(block);
}

/* The tags, chapters and pictures: the same record for both kinds of file. A picture is
 * where its bytes lie in the file; the player reads them itself, as here. */
static int Print(const MediaMetadata *metadata, FILE *file) {
    for (uint32_t i = 0; i < metadata->tagCount; i++)
        printf("tag %s: %s\n", metadata->tags[i].name, metadata->tags[i].value);
    for (uint32_t i = 0; i < metadata->chapterCount; i++)
        printf("chapter %lld-%lld ms: %s\n", (long long)metadata->chapters[i].start,
               (long long)metadata->chapters[i].end, metadata->chapters[i].title);
    for (uint32_t i = 0; i < metadata->pictureCount; i++) {
        const MediaPicture *picture = &metadata->pictures[i];
        unsigned char *bytes = malloc(picture->size ? picture->size : 1);
        if (!bytes || ReadFile(file, bytes, picture->offset, picture->size) != 0) {
            fprintf(stderr, "picture %u: its %u bytes cannot be read\n", i + 1, picture->size);
            free(bytes);
            return 1;
        }
        printf("picture %s, %u bytes at %llu:", picture->mime, picture->size, (unsigned long long)picture->offset);
        for (uint32_t b = 0; b < 4 && b < picture->size; b++) printf(" %02x", bytes[b]);
        printf("\n");
        free(bytes);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file || fseeko(file, 0, SEEK_END) != 0) {
        perror(argv[1]);
        return 1;
    }
    const uint64_t fileSize = (uint64_t)ftello(file);

    MediaMetadata *metadata = NULL;
    int err;
    /* An ASF file, else a movie: the demuxer says errBadData at once for anything else. */
    ASFDemuxerRecord *demuxer = NULL;
    Movie *movie = NULL;
    err = ASFDemuxerNew(&demuxer, fileSize, ReadFile, file, Alloc, Free, NULL);
    if (err == 0) {
        err = ASFDemuxerMetadataRead(demuxer, &metadata);
    } else if (err == errBadData) {
        err = MovieNew(&movie, 0, ReadFile, file, Alloc, Free, NULL);
        if (err == 0) err = MovieMetadataRead(movie, fileSize, &metadata);
    }
    int status = 1;
    if (err != 0) fprintf(stderr, "%s: %s (error %d)\n", argv[1], MediaResultText(err), err);
    else status = Print(metadata, file);
    /* The metadata is a block of its own: it may outlive the movie or the demuxer. */
    ASFDemuxerDispose(demuxer);
    MovieDispose(movie);
    MediaMetadataDispose(metadata);
    fclose(file);
    return status;
}
