/* Sample walk of one media of an opened movie: every sample in decode order with its
 * place in the file, its times and its key flag, from the sample tables in 'moov' and
 * then from the movie fragments ('moof') that follow it. The walk reads and allocates
 * through the movie's procedures and never changes the movie. */
#ifndef VX7_MOVIE_SAMPLES_H
#define VX7_MOVIE_SAMPLES_H

#include <stdint.h>

#include "mediacallbacks.h"
#include "movie.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MovieSampleWalk MovieSampleWalk;

/* One sample. Times are in the media's time-scale ticks. The shift is the edit list's:
 * the media time of its first non-empty edit less the empty edits before it (converted
 * from the movie's time scale, rounded to nearest); 0 without an edit list. */
typedef struct MovieSample {
    uint64_t offset;                 /* file offset of the sample's first byte */
    uint64_t index;                  /* from 1, in decode order: 'moov's samples, then the fragments' */
    int64_t decodeTime;              /* as the container states it ('stts' sums, 'tfdt') */
    int64_t compositionTime;         /* decodeTime plus the composition offset */
    int64_t dts;                     /* decodeTime less the shift */
    int64_t pts;                     /* compositionTime less the shift: the presentation time */
    uint32_t size;                   /* bytes */
    uint32_t duration;               /* ticks */
    uint32_t sampleDescriptionIndex; /* from 1 */
    uint8_t key;                     /* 1 when decoding may start here */
    uint8_t fragment;                /* 1 for a sample of a movie fragment */
    uint8_t discard;                 /* 1 when no edit holds the sample: decode it, show nothing of it */
    uint8_t reserved[1];
} MovieSample;

/* Creates a walk over `media` (a track's media of an opened movie), positioned before its
 * first sample. `inputSize` is the length of the input in bytes: the walk ends with
 * kMovieErrEndOfInput where the input ends before a sample's bytes or inside a fragment.
 * 0 and the walk; kMovieErrNoSampleTable for a lean movie; or the allocator's error. */
VX7MEDIA_API int MovieSampleWalkNew(MovieSampleWalk **walk, const MovieMedia *media, uint64_t inputSize);

/* Gives the next sample: 0; kMovieEndOfSamples once every sample has been given;
 * kMovieErrEndOfInput where the input ends first; -1 for malformed tables or fragments;
 * or a read or allocation error unchanged. After any result but 0 the walk stays ended
 * until a seek. */
VX7MEDIA_API int MovieSampleWalkNext(MovieSampleWalk *walk, MovieSample *sample);

/* Positions the walk at the key sample whose presentation time (pts) is the latest at or
 * before `presentationTime` (media ticks), or at the first key sample when none is; the
 * next MovieSampleWalkNext gives that sample, which is also stored in `sample`. Results
 * as for MovieSampleWalkNext (kMovieEndOfSamples when the media has no key sample). */
VX7MEDIA_API int MovieSampleWalkSeek(MovieSampleWalk *walk, int64_t presentationTime, MovieSample *sample);

/* Releases the walk; NULL is accepted. */
VX7MEDIA_API void MovieSampleWalkDispose(MovieSampleWalk *walk);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MOVIE_SAMPLES_H */
