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

/* One sample. Times are in the media's time-scale ticks.
 *
 * The presentation time (pts) is the composition time mapped through the track's edit list:
 * through the first non-empty edit that holds the sample (whose media range meets the
 * sample's span, from its composition time for its duration; for a sample of no duration,
 * that holds its time), to that edit's place on the presentation timeline (the edits before
 * it, empty ones included, converted from the movie's time scale and rounded to nearest).
 * Every edit is taken at rate 1, whatever its rate says; a last edit of duration 0 runs to
 * the end of the media. A sample that no edit
 * holds has `discard` 1 and its times mapped as for the nearest edit (the earlier of two as
 * near): a player decodes it and shows nothing of it. Without an edit list, or with empty
 * edits only, times are not moved and no sample is discarded.
 *
 * Decode times are moved as the presentation times are, and also back by the composition
 * shift: 'cslg''s compositionToDTSShift when the tables have one (and it is positive), else
 * the most negative composition offset turned positive, so that no sample's dts is later
 * than its pts. Composition offsets of 'ctts' are signed in either version. */
typedef struct MovieSample {
    uint64_t offset;                 /* file offset of the sample's first byte */
    uint64_t index;                  /* from 1, in decode order: 'moov's samples, then the fragments' */
    int64_t decodeTime;              /* as the container states it ('stts' sums, 'tfdt') */
    int64_t compositionTime;         /* decodeTime plus the composition offset */
    int64_t dts;                     /* decodeTime less the composition shift, through the edit */
    int64_t pts;                     /* compositionTime through the edit: the presentation time */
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
 * The tables of 'moov' give no more samples than the input can describe: as many as have a
 * size entry of their own (where sizes are per sample), and, for all the media of the movie
 * together, no more than 2 * inputSize + 4,096; past that the walk ends with -1.
 * 0 and the walk; kMovieErrNoSampleTable for a lean movie; or the allocator's error. */
VX7MEDIA_API int MovieSampleWalkNew(MovieSampleWalk **walk, const MovieMedia *media, uint64_t inputSize);

/* Gives the next sample: 0; kMovieEndOfSamples once every sample has been given;
 * kMovieErrEndOfInput where the input ends first; -1 for malformed tables or fragments;
 * or a read or allocation error unchanged. After any result but 0 the walk stays ended
 * until a seek. */
VX7MEDIA_API int MovieSampleWalkNext(MovieSampleWalk *walk, MovieSample *sample);

/* Positions the walk at the key sample whose presentation time (pts) is the latest at or
 * before `presentationTime` (media ticks), or at the first key sample when none is; the
 * next MovieSampleWalkNext gives that sample, which is also stored in `sample`. Discarded
 * samples count as any other (a player decodes from the key and drops what it must). A
 * media none of whose samples is a key (audio that its muxer marks non-sync) is positioned
 * at the sample presented latest at or before the time, or at its first sample, its
 * samples keeping `key` 0. Only a sample that a walk from the first would give is landed
 * on. Results as for MovieSampleWalkNext (kMovieEndOfSamples when the media has no
 * sample); a read or allocation error unchanged. A seek costs no more than a walk to the
 * end: with a sync-sample table it goes from key to key, passing the samples between in
 * runs, so its cost grows with the tables' entries rather than with the samples (but for
 * one addition per sample where sizes are per sample). */
VX7MEDIA_API int MovieSampleWalkSeek(MovieSampleWalk *walk, int64_t presentationTime, MovieSample *sample);

/* Releases the walk; NULL is accepted. */
VX7MEDIA_API void MovieSampleWalkDispose(MovieSampleWalk *walk);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MOVIE_SAMPLES_H */
