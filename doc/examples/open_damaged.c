/* open_damaged FILE: opens a movie as far as it can be read, as a player opens a download
 * still in progress or a file with one bad atom, and says what was left out: each track
 * with its handler and the number of samples its walk gives, then what the movie lost.
 * Exit 0 for a file read whole, 3 when only part of it could be read, 1 when nothing could.
 *
 *     cc open_damaged.c $(pkg-config --cflags --libs vx7media) -o open_damaged
 *     ./open_damaged partial-download.m4a
 */
#define _FILE_OFFSET_BITS 64 /* files past 2 GiB on 32-bit systems too */
#define _POSIX_C_SOURCE 200809L /* fseeko */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <vx7media/movie.h>
#include <vx7media/movie_samples.h>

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

/* The damage bits in words, in the order of their values. */
static void PrintDamage(uint32_t damage) {
    static const struct {
        uint32_t bit;
        const char *words;
    } kWords[] = {{kMovieDamageTables, "tables"},
                  {kMovieDamageDescription, "descriptions"},
                  {kMovieDamageCutShort, "cut short"},
                  {kMovieDamageUserData, "user data"},
                  {kMovieDamageMovie, "movie"}};
    const char *separator = "";
    for (size_t i = 0; i < sizeof kWords / sizeof kWords[0]; i++) {
        if (!(damage & kWords[i].bit)) continue;
        printf("%s%s", separator, kWords[i].words);
        separator = ", ";
    }
    if (damage == 0) printf("none");
    printf("\n");
}

/* The samples a track's walk gives: where its tables were left out, none. */
static uint64_t CountSamples(const MovieMedia *media, uint64_t fileSize) {
    MovieSampleWalk *walk = NULL;
    uint64_t count = 0;
    if (MovieSampleWalkNew(&walk, media, fileSize) != 0) return 0;
    MovieSample sample;
    while (MovieSampleWalkNext(walk, &sample) == 0) count++;
    MovieSampleWalkDispose(walk);
    return count;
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

    /* Tolerant, with the file's size: a cut is seen as a cut, not as a failed read. */
    const MovieOpenOptions options = {sizeof options, kMovieOpenTolerant, fileSize};
    Movie *movie = NULL;
    const int err = MovieOpen(&movie, &options, ReadFile, file, Alloc, Free, NULL);
    if (err != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], MediaResultText(err));
        fclose(file);
        return 1;
    }
    for (const MovieTrack *track = movie->tracks; track; track = track->next) {
        if (!track->media) {
            printf("track %u: no media, damage: ", track->trackID);
        } else {
            const uint32_t h = track->media->handlerType;
            printf("track %u: %c%c%c%c, %llu samples, damage: ", track->trackID, (char)(h >> 24), (char)(h >> 16),
                   (char)(h >> 8), (char)h, (unsigned long long)CountSamples(track->media, fileSize));
        }
        PrintDamage(track->damage);
    }
    printf("movie damage: ");
    PrintDamage(movie->damage);
    const int status = movie->damage != 0 ? 3 : 0;
    MovieDispose(movie);
    fclose(file);
    return status;
}
