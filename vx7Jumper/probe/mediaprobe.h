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

typedef struct ProbeVerdict {
    int playable; /* 1: the player gets the file; 0: hand it elsewhere */
    ProbeContainer container;
    /* Why, in words: the track and its four-character code, the encrypted stream's
     * number, the FLV tag's offset and codec. NUL-terminated; empty when nothing was found. */
    char reason[kProbeReasonSize];
} ProbeVerdict;

/* Fills `verdict` and gives 0. `fileSize` is handed to the ASF demuxer. */
VX7MEDIA_API int ProbeDecide(ReadProc readProc, void *readRefcon, uint64_t fileSize, AllocProc allocProc,
                             FreeProc freeProc, void *allocRefcon, ProbeVerdict *verdict);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MEDIAPROBE_H */
