/* list_samples FILE: every sample of a QuickTime or MP4 movie, one line each, track by track
 * in decode order: its track, where it lies in the file and its size, then its decode and
 * presentation times and duration (in the media's time scale) and whether it is a key sample.
 *
 *     cc list_samples.c $(pkg-config --cflags --libs vx7media) -o list_samples
 *     ./list_samples movie.mp4
 */
#define _FILE_OFFSET_BITS 64 /* files past 2 GiB on 32-bit systems too */
#define _POSIX_C_SOURCE 200809L /* fseeko */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <vx7media/movie.h>
#include <vx7media/movie_samples.h>

/* The library reads through the client: exactly `size` bytes at `offset`, or an error. */
static int ReadFile(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    FILE *file = readRefcon;
    if (fseeko(file, (off_t)offset, SEEK_SET) != 0) return kProbeErrRead;
    return fread(buffer, 1, size, file) == size ? 0 : kProbeErrRead;
}

/* ...and allocates through the client. */
static int Alloc(void *allocRefcon, int zeroFill, uint32_t size, void **block) {
    (void)allocRefcon;
    *block = zeroFill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    return *block ? 0 : kProbeErrNoMemory;
}

static void Free(void *allocRefcon, void *block) {
    (void)allocRefcon;
    free(block);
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

    Movie *movie = NULL;
    int err = MovieNew(&movie, 0, ReadFile, file, Alloc, Free, NULL);
    if (err != 0) {
        fprintf(stderr, "%s: not read as a movie: %s (error %d)\n", argv[1], MediaResultText(err), err);
        fclose(file);
        return 1;
    }
    int status = 0;
    for (const MovieTrack *track = movie->tracks; track; track = track->next) {
        if (!track->media) continue; /* a track without media has no samples */
        MovieSampleWalk *walk = NULL;
        err = MovieSampleWalkNew(&walk, track->media, fileSize);
        MovieSample sample;
        while (err == 0 && (err = MovieSampleWalkNext(walk, &sample)) == 0)
            printf("track %u offset %llu size %u dts %lld pts %lld duration %u key %d\n", track->trackID,
                   (unsigned long long)sample.offset, sample.size, (long long)sample.dts, (long long)sample.pts,
                   sample.duration, sample.key);
        if (err != kMovieEndOfSamples) {
            /* The samples before were good; say why the others are missing. */
            fprintf(stderr, "%s: track %u: %s (error %d)\n", argv[1], track->trackID, MediaResultText(err), err);
            status = 1;
        }
        MovieSampleWalkDispose(walk);
    }
    MovieDispose(movie);
    fclose(file);
    return status;
}
