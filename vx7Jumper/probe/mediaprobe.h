/* The media probe's decision: does the player get this file? It reads the first 16
 * bytes, then examines an ASF file for encrypted streams, a QuickTime/MP4 movie for
 * codecs the player lacks, and an FLV file's early audio and video tags. Only positive
 * evidence makes a file unplayable; a read, allocation or parse failure only ends the
 * look. Reads and blocks go through the caller's procedures only. */
#ifndef VX7_MEDIAPROBE_H
#define VX7_MEDIAPROBE_H

#include <stdint.h>

#include "mediacallbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the first bytes announced (also when the parse then failed). */
typedef enum ProbeContainer {
    kProbeContainerNone = 0,
    kProbeContainerASF = 1,
    kProbeContainerMovie = 2,
    kProbeContainerFLV = 3
} ProbeContainer;

enum { kProbeReasonSize = 128 };

/* The probe's answer, in the caller's memory. */
typedef struct ProbeVerdict {
    int playable; /* 1: the player gets the file; 0: hand it elsewhere */
    ProbeContainer container;
    /* Why, in words: the track and its four-character code, the encrypted stream's
     * number, the FLV tag's offset and codec. NUL-terminated; empty when nothing was found. */
    char reason[kProbeReasonSize];
} ProbeVerdict;

/** Decides whether the player gets a file, as vx7 does before it routes an opened file.
 * It reads the first 16 bytes; an ASF file is then examined for encrypted streams, a
 * QuickTime/MP4 movie for codecs the player lacks (and an undecodable AAC descriptor), an
 * FLV file for its early audio and video tags. Only positive evidence makes a file
 * unplayable; a read, allocation or parse failure only ends the look.
 *
 * @param readProc  the client's reader; must not be NULL.
 * @param readRefcon  handed to `readProc`; may be anything.
 * @param fileSize  the file's length in bytes, handed to the ASF demuxer.
 * @param allocProc  the client's allocator; must not be NULL.
 * @param freeProc  the client's deallocator; must not be NULL.
 * @param allocRefcon  handed to `allocProc` and `freeProc`; may be anything.
 * @param verdict  receives the verdict: playable, the container the first bytes announced
 *     and the reason in words; must not be NULL.
 * @return 0, always: the verdict holds the answer.
 * @ownership every block the probe allocates is released before it returns; the verdict is
 *     the caller's record.
 * @threads the procedures are called on the calling thread; probes of different files may
 *     run on different threads at once.
 * @example
 *     ProbeVerdict verdict;
 *     ProbeDecide(ReadFile, file, fileSize, Alloc, Free, NULL, &verdict);
 *     printf("%s: %s\n", verdict.playable ? "the player" : "elsewhere", verdict.reason);
 */
VX7MEDIA_API int ProbeDecide(ReadProc readProc, void *readRefcon, uint64_t fileSize, AllocProc allocProc,
                             FreeProc freeProc, void *allocRefcon, ProbeVerdict *verdict);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MEDIAPROBE_H */
