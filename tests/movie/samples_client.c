/* A plain C client of the installed library: its own file reader and a counting allocator
 * walk the samples of every track of each FILE=TRACKS argument (TRACKS: how many tracks
 * have samples), check what the walk promises and seek back to the last key sample; the
 * tolerant MovieOpen must find the whole file as MovieNew does; every block must come back. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vx7media/movie_samples.h>

/* Every argument goes through CheckFile, which opens the same FILE three times in turn: with
   MovieNew, with the tolerant MovieOpen and as a lean movie. WalkTrack checks the tracks of the
   first two, and the totals of the first are what the second is compared with. ReadFromFile serves
   all three, and liveBlocks runs through them, so it is compared with zero only after the last
   MovieDispose. The failures add up to the exit status of main. */
static int ReadFromFile(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    FILE *file = (FILE *)refcon;
    /* fseek takes a long, so an offset it cannot hold is refused before the cast could turn it
       into another position. */
    if (offset > LONG_MAX || fseek(file, (long)offset, SEEK_SET) != 0) return -49;
    /* A short read is a failure too, even though some bytes have already reached the buffer. */
    return fread(buffer, 1, size, file) == size ? 0 : -49;
}

/* Not reset between files: a block left by one file also counts against those after it. */
static long liveBlocks;

/* A size of 0 asks for one byte, because malloc and calloc may answer 0 with NULL, which would
   pass for exhausted memory. */
static int CountingAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    (void)refcon;
    *block = zeroFill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (!*block) return -1;
    ++liveBlocks;
    return 0;
}

static void CountingFree(void *refcon, void *block) {
    (void)refcon;
    /* NULL may be freed but was never counted as a block. */
    if (block) --liveBlocks;
    free(block);
}

/* The track's samples: 0 when every promise held, with the number of samples. */
static int WalkTrack(const char *path, const MovieTrack *track, uint64_t fileSize, uint64_t *count) {
    MovieSampleWalk *walk = NULL;
    MovieSample sample, last, key;
    int result = MovieSampleWalkNew(&walk, track->media, fileSize);
    int keys = 0;
    *count = 0;
    if (result != 0) {
        fprintf(stderr, "%s: track %u: MovieSampleWalkNew %d\n", path, track->trackID, result);
        return 1;
    }
    /* The first pass computes lastApart from last before any sample is stored there; zeros make
       that defined, and *count == 0 keeps the result out of the check. */
    memset(&key, 0, sizeof key);
    memset(&last, 0, sizeof last);
    while ((result = MovieSampleWalkNext(walk, &sample)) == 0) {
        /* A sample decoded at 3000 for 1000 must be followed by one at 4000; the first may start
           anywhere. */
        const int follows = *count == 0 || sample.decodeTime == last.decodeTime + (int64_t)last.duration;
        /* Decode times may be moved back further than presentation times, by one amount. */
        const int64_t apart = (sample.pts - sample.compositionTime) - (sample.dts - sample.decodeTime);
        /* With pts 500 below compositionTime and dts 700 below decodeTime, apart is -500 + 700 =
           200. That passes if the sample before also gave 200; a negative value never does. */
        const int64_t lastApart = (last.pts - last.compositionTime) - (last.dts - last.decodeTime);
        /* Indexes start at 1, and a sample may end exactly at fileSize. */
        if (sample.index != *count + 1 || sample.offset + sample.size > fileSize || !follows || apart < 0 ||
            (*count != 0 && apart != lastApart)) {
            fprintf(stderr, "%s: track %u: sample %llu out of line\n", path, track->trackID,
                    (unsigned long long)sample.index);
            result = 1;
            break;
        }
        if (sample.key) {
            key = sample;
            ++keys;
        }
        last = sample;
        ++*count;
    }
    /* Any other code that ended the loop skips both branches and is returned as the failure. */
    if (result == kMovieEndOfSamples && keys > 0) {
        MovieSample found, next;
        result = MovieSampleWalkSeek(walk, key.pts, &found);
        /* Seek only reports what it found; the sample that Next gives shows that the walk itself
           has moved there. */
        if (result == 0) result = MovieSampleWalkNext(walk, &next);
        if (result == 0 && (found.pts != key.pts || next.index != found.index || !next.key)) result = 1;
        if (result != 0) fprintf(stderr, "%s: track %u: seek to %lld: %d\n", path, track->trackID, (long long)key.pts, result);
    } else if (result == kMovieEndOfSamples) {
        result = *count == 0 ? 0 : 1; /* samples but no key */
    }
    MovieSampleWalkDispose(walk);
    return result;
}

static int CheckFile(const char *path, int expectedTracks) {
    FILE *file = fopen(path, "rb");
    Movie *movie = NULL;
    const MovieTrack *track;
    int failures = 0, tracks = 0, result;
    uint64_t samples = 0, count;
    long size;
    if (!file) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    /* The position left at the end does no harm, since ReadFromFile seeks before each read. */
    fseek(file, 0, SEEK_END);
    size = ftell(file);
    result = MovieNew(&movie, 0, ReadFromFile, file, CountingAlloc, CountingFree, NULL);
    if (result != 0) {
        fprintf(stderr, "%s: MovieNew %d\n", path, result);
        fclose(file);
        return 1;
    }
    for (track = movie->tracks; track; track = track->next) {
        if (!track->media) continue;
        /* WalkTrack may return a library code, so it is reduced to 0 or 1 before it is added. */
        failures += WalkTrack(path, track, (uint64_t)size, &count) != 0;
        tracks += count != 0;
        samples += count;
    }
    {
        /* The fragments' summary: some fragments and a duration exactly when the movie has them. */
        MovieFragmentsSummary summary;
        memset(&summary, 0, sizeof summary);
        summary.size = sizeof summary;
        result = MovieFragmentsSummarize(movie, (uint64_t)size, &summary);
        if (result != 0 || summary.size != sizeof summary ||
            (movie->fragmented ? summary.fragmentCount == 0 || summary.duration == 0
                               : summary.fragmentCount != 0 || summary.duration != 0)) {
            fprintf(stderr, "%s: fragments' summary %d: %u fragments, duration %llu\n", path, result,
                    summary.fragmentCount, (unsigned long long)summary.duration);
            ++failures;
        }
    }
    MovieDispose(movie);

    /* Opened tolerantly with its size, the whole file is the same movie, without damage. */
    {
        MovieOpenOptions options;
        uint64_t openSamples = 0;
        int openTracks = 0;
        options.size = sizeof options;
        options.flags = kMovieOpenTolerant;
        options.inputSize = (uint64_t)size;
        result = MovieOpen(&movie, &options, ReadFromFile, file, CountingAlloc, CountingFree, NULL);
        /* damage is read only when the open succeeded. */
        if (result != 0 || movie->damage != 0) {
            fprintf(stderr, "%s: MovieOpen %d, damage %u\n", path, result, result == 0 ? movie->damage : 0);
            ++failures;
        }
        for (track = result == 0 ? movie->tracks : NULL; track; track = track->next) {
            if (!track->media) continue;
            failures += WalkTrack(path, track, (uint64_t)size, &count) != 0;
            openTracks += count != 0;
            openSamples += count;
        }
        if (result == 0 && (openTracks != tracks || openSamples != samples)) {
            fprintf(stderr, "%s: MovieOpen gives %d tracks, %llu samples\n", path, openTracks,
                    (unsigned long long)openSamples);
            ++failures;
        }
        MovieDispose(movie);
    }

    /* A lean movie keeps no sample tables: the walk says so. */
    result = MovieNew(&movie, 1, ReadFromFile, file, CountingAlloc, CountingFree, NULL);
    if (result == 0 && movie->tracks) {
        MovieSampleWalk *walk = NULL;
        if (MovieSampleWalkNew(&walk, movie->tracks->media, (uint64_t)size) != kMovieErrNoSampleTable || walk) {
            fprintf(stderr, "%s: a lean movie gave a walk\n", path);
            ++failures;
        }
    }
    MovieDispose(movie);
    /* The movies read through this file, so it is closed after the last of them is disposed. */
    fclose(file);
    if (tracks != expectedTracks || liveBlocks != 0) {
        fprintf(stderr, "%s: %d tracks with samples (expected %d), %ld blocks left\n", path, tracks, expectedTracks,
                liveBlocks);
        ++failures;
    }
    printf("%s: %d tracks, %llu samples\n", path, tracks, (unsigned long long)samples);
    return failures;
}

int main(int argc, char **argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        char path[4096];
        const char *equals = strrchr(argv[i], '=');
        /* The last '=' splits the argument, so "a=b=2" means path "a=b" and 2 tracks. A path of
           4095 characters still leaves room for the terminator. */
        if (!equals || (size_t)(equals - argv[i]) >= sizeof path) return 2;
        memcpy(path, argv[i], (size_t)(equals - argv[i]));
        path[equals - argv[i]] = '\0';
        failures += CheckFile(path, atoi(equals + 1));
    }
    /* Without arguments nothing was checked, which must not print "ok". */
    if (argc < 2) return 2;
    puts(failures ? "failed" : "ok");
    return failures ? 1 : 0;
}
