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
    uint64_t index;                  /* from 1, in decode order: 'moov's samples, then the fragments';
                                        0 from a seek that landed in the fragments through their
                                        index (the fragments before it were not read, so its number
                                        is not known) until a seek that counts */
    int64_t decodeTime;              /* as the container states it ('stts' sums, 'tfdt') */
    int64_t compositionTime;         /* decodeTime plus the composition offset */
    int64_t dts;                     /* decodeTime less the shift */
    int64_t pts;                     /* compositionTime less the shift: the presentation time */
    uint32_t size;                   /* bytes */
    uint32_t duration;               /* ticks */
    uint32_t sampleDescriptionIndex; /* from 1 */
    uint8_t key;                     /* 1 when decoding may start here */
    uint8_t fragment;                /* 1 for a sample of a movie fragment */
    uint8_t reserved[2];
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
 * as for MovieSampleWalkNext (kMovieEndOfSamples when the media has no key sample).
 * Fragments without any key sample (audio whose muxer marks every sample non-sync) are
 * sought as if every sample were one: the sample of the latest pts at or before the time,
 * else the first; such samples keep `key` 0.
 * In the fragments, a seek through their index ('tfra' through 'mfro', or a 'sidx') reads
 * the index entries it needs and the fragments from the one an entry names, never those
 * before it; it lands only in a whole 'moof' that states its decode time and whose samples
 * lie inside the input, gives `index` 0 from there (see MovieSample), and the walk goes on
 * as a walk from the start would. Without an index, or where it gives no such landing, one
 * pass over every 'moof' header finds the sample a walk from the start gives; decode times
 * that go back are taken as stated. */
VX7MEDIA_API int MovieSampleWalkSeek(MovieSampleWalk *walk, int64_t presentationTime, MovieSample *sample);

/* Releases the walk; NULL is accepted. */
VX7MEDIA_API void MovieSampleWalkDispose(MovieSampleWalk *walk);

/* What a fragmented movie holds beyond its 'moov'. The caller sets `size` to
 * sizeof (MovieFragmentsSummary); a smaller record gets the fields that fit. */
typedef struct MovieFragmentsSummary {
    uint32_t size;
    uint32_t fragmentCount; /* 'moof' atoms at the top level */
    uint64_t duration;      /* in the movie's time scale: 'mehd''s, else where the fragments of
                               its enabled tracks end (the latest decode time plus duration) */
    uint8_t hasSidx;        /* 1 when a 'sidx' is at the top level */
    uint8_t hasMfra;        /* 1 when an 'mfra' is at the top level */
    uint8_t reserved[6];
} MovieFragmentsSummary;

/* Summarises the fragments after 'moov' of a movie opened in full from an input of
 * `inputSize` bytes, reading the top level's atom headers, the index and the last
 * fragments' 'moof' (a track fragment without 'tfdt' there has its track walked instead).
 * A movie without 'mvex' has no fragments: all 0. A top level cut short or malformed is
 * summarised up to the fault. 0; or a read or allocation error, unchanged. */
VX7MEDIA_API int MovieFragmentsSummarize(const Movie *movie, uint64_t inputSize, MovieFragmentsSummary *summary);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MOVIE_SAMPLES_H */
