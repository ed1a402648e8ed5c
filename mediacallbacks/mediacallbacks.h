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

/* Copies exactly `size` bytes at `offset` into `buffer` and returns 0;
 * any other value is an error that the parser hands back unchanged. */
typedef int (*ReadProc)(void *readRefcon, void *buffer, uint64_t offset, uint32_t size);

/* Stores a new block of `size` bytes through `block` and returns 0, or returns
 * a non-zero error. With `zeroFill` non-zero the block is zero-filled. */
typedef int (*AllocProc)(void *allocRefcon, int zeroFill, uint32_t size, void **block);

/* Releases a block from the matching AllocProc; accepts NULL. */
typedef void (*FreeProc)(void *allocRefcon, void *block);

enum {
    kMediaNoError = 0,
    kMovieErrMalformed = -1,   /* movie parser: malformed atom, failed user-data growth */
    kMovieErrNotPlainURL = -9, /* movie parser: reference that is not a plain URL */
    errBadData = -13,          /* ASF demuxer: malformed input */
    errEndOfData = -4141,      /* ASF demuxer: no further data packet */
    errEndOfInput = -4142,     /* end of the header walk, accepted by ASFDemuxerNew */
    kMovieEndOfSamples = -4143,     /* movie sample walk: every sample has been given */
    kMovieErrEndOfInput = -4144,    /* movie sample walk: the input ends inside what comes next */
    kMovieErrNoSampleTable = -4145, /* movie sample walk: the media's tables were not kept (lean) */
    kProbeErrRead = -49,       /* the probe's reader: failed or short read */
    kProbeErrNoMemory = -1     /* the probe's allocator: no memory left */
};

#ifdef __cplusplus
}
#endif

#endif /* MEDIACALLBACKS_H */
