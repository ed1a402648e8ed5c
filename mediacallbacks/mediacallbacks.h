/* Callbacks through which the media parsers reach their input and memory.
 * The parsers never open files or call an allocator of their own. */
#ifndef MEDIACALLBACKS_H
#define MEDIACALLBACKS_H

#include <stdint.h>

/* Marks the library's functions: the shared library exports these and nothing else.
 * Empty on Windows, where vx7.exe names its exports in its .def file. */
#ifndef VX7MEDIA_API
#if defined(__GNUC__) && !defined(_WIN32)
#define VX7MEDIA_API __attribute__((visibility("default")))
#else
#define VX7MEDIA_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The client's reader: copies exactly `size` bytes at `offset` into `buffer` and returns 0.
 * Any other value is an error that the parser hands back to its caller unchanged; there is no
 * partial read. A parser asks for any offset in any order, on the thread that called it,
 * with the `readRefcon` the client gave it. */
typedef int (*ReadProc)(void *readRefcon, void *buffer, uint64_t offset, uint32_t size);

/** The client's allocator: stores a new block of `size` bytes through `block` and returns 0,
 * or returns a non-zero error, which the parser hands back unchanged. With `zeroFill`
 * non-zero the block is zero-filled, otherwise its contents are undefined. Every block a
 * parser holds comes from here, with the `allocRefcon` the client gave it. */
typedef int (*AllocProc)(void *allocRefcon, int zeroFill, uint32_t size, void **block);

/** The client's deallocator: releases a block from the matching AllocProc; accepts NULL. */
typedef void (*FreeProc)(void *allocRefcon, void *block);

/* Result codes: 0 is success, every failure is negative. A code that is not listed here
 * comes unchanged from one of the client's procedures. MediaResultText names each one. */
enum {
    kMediaNoError = 0,         /* success */
    kMovieErrMalformed = -1,   /* movie parser: a malformed atom or sample table, a data-reference
                                  entry under 4 bytes, a failed growth of its user-data copy;
                                  also the probe's allocator out of memory (kProbeErrNoMemory) */
    kMovieErrNotPlainURL = -9, /* movie parser: a reference-movie data reference that is not a
                                  plain URL */
    errBadData = -13,          /* ASF demuxer: malformed input, or a file that is no ASF file */
    errEndOfData = -4141,      /* ASF demuxer: no further data packet to deliver */
    errEndOfInput = -4142,     /* a reader's or allocator's result that ASFDemuxerNew accepts as
                                  the end of its header walk */
    kMovieEndOfSamples = -4143,     /* movie sample walk: every sample has been given */
    kMovieErrEndOfInput = -4144,    /* movie sample walk: the input ends inside the next sample's
                                       bytes or inside a fragment */
    kMovieErrNoSampleTable = -4145, /* movie sample walk: the media's tables were not kept (a lean
                                       movie) */
    kMovieNotProtected = -4160,           /* movie codecs: the sample description is not protected */
    kMovieNoCodecConfiguration = -4161,   /* movie codecs: the sample description has no
                                             configuration record that is read here */
    kMovieEndOfProtectionSystems = -4162, /* movie codecs: every 'pssh' box has been given */
    kMovieSampleNotEncrypted = -4163,     /* movie sample walk: the sample is not encrypted (or
                                             no sample was given yet) */
    kProbeErrRead = -49,       /* the probe's and the tools' reader: a failed or short read, as
                                  where the file ends early */
    kProbeErrNoMemory = -1     /* the probe's allocator: no memory left (the same number as
                                  kMovieErrMalformed) */
};

/** A short English text for a result code, for a message meant for a person.
 * Every code above has its own text; -1 names both of its meanings, a malformed atom and
 * the probe's heap running out. Any other number gets a text that names it as an error of
 * a client procedure (the reader's or the allocator's own code), such as
 * "error -5 of a client procedure".
 *
 * @param result  any result of a library function or of a client procedure.
 * @return a NUL-terminated text, never NULL. The texts of the listed codes are constant;
 *     the text for any other number lives in a buffer of the calling thread, valid until
 *     that thread's next call.
 * @ownership the library keeps the text: do not free or change it.
 * @threads may be called from any thread at any time.
 * @example
 *     int err = MovieNew(&movie, 0, readProc, file, allocProc, freeProc, NULL);
 *     if (err != 0)
 *         fprintf(stderr, "%s: %s (error %d)\n", path, MediaResultText(err), err);
 */
VX7MEDIA_API const char *MediaResultText(int result);

#ifdef __cplusplus
}
#endif

#endif /* MEDIACALLBACKS_H */
