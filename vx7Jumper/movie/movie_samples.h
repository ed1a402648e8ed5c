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
    uint64_t index;                  /* from 1, in decode order: 'moov's samples, then the fragments';
                                        0 from a seek that landed in the fragments through their
                                        index (the fragments before it were not read, so its number
                                        is not known) until a seek that counts */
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

/** Creates a walk over the samples of one media of an opened movie, positioned before its
 * first sample: the samples of 'moov's tables first, then those of the movie fragments that
 * follow 'moov', one 'moof' at a time.
 *
 * @param walk  where the new walk is stored; NULL is stored there on failure. Must not be
 *     NULL.
 * @param media  a track's media of a movie from MovieNew or MovieOpen (`track->media`); must not be NULL.
 * @param inputSize  the input's length in bytes: the walk ends with kMovieErrEndOfInput
 *     where the input ends before a sample's bytes or inside a fragment. The tables of
 *     'moov' give no more samples than the input can describe: as many as have a size entry
 *     of their own (where sizes are per sample), and, for all the media of the movie
 *     together, no more than 2 * inputSize + 4,096; no walk gives more than that either
 *     (fragments included); past that the walk ends with -1.
 * @return 0 and the walk; kMovieErrNoSampleTable (-4145) for a media of a lean movie; or the
 *     allocator's own error.
 * @ownership the caller owns the walk and releases it with MovieSampleWalkDispose, before
 *     the movie. It allocates and reads through the movie's procedures and never changes the
 *     movie.
 * @threads one walk must not be used from two threads at once, nor two walks of one movie
 *     on two threads unless the movie's procedures allow it.
 * @example
 *     MovieSampleWalk *walk = NULL;
 *     if (MovieSampleWalkNew(&walk, track->media, fileSize) == 0) {
 *         MovieSample sample;
 *         while (MovieSampleWalkNext(walk, &sample) == 0)
 *             printf("%llu bytes at %llu\n", (unsigned long long)sample.size,
 *                    (unsigned long long)sample.offset);
 *         MovieSampleWalkDispose(walk);
 *     }
 */
VX7MEDIA_API int MovieSampleWalkNew(MovieSampleWalk **walk, const MovieMedia *media, uint64_t inputSize);

/** Gives the next sample in decode order, with its place in the file, its times and its key
 * flag.
 * After any result but 0 the walk stays ended until a MovieSampleWalkSeek.
 *
 * @param walk  the walk; must not be NULL.
 * @param sample  receives the sample; must not be NULL. Meaningful only when the result
 *     is 0.
 * @return 0 and a sample; kMovieEndOfSamples (-4143) once every sample has been given;
 *     kMovieErrEndOfInput (-4144) where the input ends first; kMovieErrMalformed (-1) for
 *     malformed tables or fragments; or the reader's or the allocator's own error.
 * @ownership the sample is the caller's record; nothing is allocated for it.
 * @threads not while another thread uses the same walk.
 * @example
 *     MovieSample s;
 *     int err;
 *     while ((err = MovieSampleWalkNext(walk, &s)) == 0)
 *         printf("%llu %u %lld %s\n", (unsigned long long)s.offset, s.size, (long long)s.pts,
 *                s.key ? "key" : "");
 *     if (err != kMovieEndOfSamples)
 *         fprintf(stderr, "the samples stop early: %s\n", MediaResultText(err));
 */
VX7MEDIA_API int MovieSampleWalkNext(MovieSampleWalk *walk, MovieSample *sample);

/** Positions the walk at the latest key sample at or before a presentation time.
 * That is the key sample whose pts is the latest at or before `presentationTime`, or the
 * first key sample when none is; the next MovieSampleWalkNext gives that sample again.
 * Discarded samples count as any other (a player decodes from the key and drops what it
 * must). A media none of whose samples is a key (audio that its muxer marks non-sync), in
 * the tables or the fragments, is positioned at the sample presented latest at or before the
 * time, or at its first sample, its samples keeping `key` 0. Only a sample that a walk from
 * the first would give is landed on (but for a landing through the fragments' index, below).
 * A seek costs no more than a walk to the end: with a sync-sample table it goes from key to
 * key, passing the samples between in runs, so its cost grows with the tables' entries
 * rather than with the samples (but for one addition per sample where sizes are per
 * sample).
 * In the fragments, a seek through their index ('tfra' through 'mfro', or a 'sidx') reads
 * the index entries it needs and the fragments from the one an entry names, never those
 * before it; it lands only in a whole 'moof' that states its decode time and whose samples
 * lie inside the input, gives `index` 0 from there (see MovieSample), and the walk goes on
 * as a walk from the start would. Without an index, or where it gives no such landing, one
 * pass over every 'moof' header finds the sample a walk from the start gives; decode times
 * that go back are taken as stated.
 *
 * @param walk  the walk; must not be NULL.
 * @param presentationTime  the target, in the media's time-scale ticks (a pts).
 * @param sample  receives the sample landed on; must not be NULL.
 * @return as for MovieSampleWalkNext; kMovieEndOfSamples (-4143) when the media has no
 *     sample; a read or allocation error unchanged.
 * @ownership nothing is allocated for the caller.
 * @threads not while another thread uses the same walk.
 * @example
 *     MovieSample s;
 *     // Ten seconds in: the key sample to start decoding from.
 *     if (MovieSampleWalkSeek(walk, 10 * (int64_t)track->media->timeScale, &s) == 0)
 *         printf("decode from sample %llu\n", (unsigned long long)s.index);
 */
VX7MEDIA_API int MovieSampleWalkSeek(MovieSampleWalk *walk, int64_t presentationTime, MovieSample *sample);

/** Releases the walk.
 *
 * @param walk  the walk; NULL is accepted and does nothing.
 * @ownership its blocks go back through the movie's FreeProc; the movie must still be alive.
 * @threads not while another thread uses the same walk.
 * @example
 *     MovieSampleWalkDispose(walk);
 *     MovieDispose(movie);
 */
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

/** Summarises the fragments after 'moov' of a movie opened in full: how many, whether the
 * file indexes them, and the duration they give. It reads the top level's atom headers, the
 * index and the last fragments' 'moof' (a track fragment without 'tfdt' there has its track
 * walked instead). A movie without 'mvex' has no fragments: all 0. A top level cut short or
 * malformed is summarised up to the fault.
 *
 * @param movie  a movie from MovieNew or MovieOpen (not lean); must not be NULL.
 * @param inputSize  the input's length in bytes.
 * @param summary  receives the summary; its `size` is set by the caller to
 *     sizeof (MovieFragmentsSummary) (a smaller record gets the fields that fit). Must not be
 *     NULL.
 * @return 0; or the reader's or the allocator's own error, unchanged.
 * @ownership nothing is allocated for the caller.
 * @threads not while another thread uses the same movie.
 * @example
 *     MovieFragmentsSummary summary = {sizeof summary};
 *     if (MovieFragmentsSummarize(movie, fileSize, &summary) == 0 && summary.fragmentCount)
 *         printf("%u fragments, %llu ticks\n", summary.fragmentCount,
 *                (unsigned long long)summary.duration);
 */
VX7MEDIA_API int MovieFragmentsSummarize(const Movie *movie, uint64_t inputSize, MovieFragmentsSummary *summary);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MOVIE_SAMPLES_H */
