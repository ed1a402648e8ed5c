/* ASF demuxer: the records a client may read and the ten exported functions.
 * Every block is allocated through the client's AllocProc; every byte of input
 * comes through its ReadProc (or, for data packets, its GetNextPacketProc).
 * A block sized by a length or count that the file states is asked for only once the
 * bytes it describes are known to exist (inside the size given to ASFDemuxerNew, or by a
 * read of their last byte): no header block is larger than the bytes behind it, but for a
 * descriptor table, which takes sizeof (ASFDemuxerDescriptorRecord) per entry of at least
 * 6 (Extended Content Description) or 12 (Metadata) bytes, and the packet buffer is asked
 * for once the first packet's bytes exist. At most 1024 streams are kept; further Stream
 * Properties Objects are left out (stream numbers have 7 bits). A packet gives at most 4096
 * payload entries; the sub-payloads of a packet beyond them are left out. */
#ifndef ASFDEMUXER_H
#define ASFDEMUXER_H

#include <stdint.h>
#include "mediacallbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ASFDemuxerRecord ASFDemuxerRecord;
typedef struct ASFDemuxerStreamRecord ASFDemuxerStreamRecord;

/* Stores the next data packet (maxDataPacketSize bytes) into packetBuffer. */
typedef int (*GetNextPacketProc)(void *readRefcon, uint8_t *packetBuffer);

typedef struct ASFDemuxerStreamExtensionRecord {
    struct ASFDemuxerStreamExtensionRecord *next;
    uint16_t streamNumber;
    uint32_t dataBitrate;
    uint64_t averageTimePerFrame;
} ASFDemuxerStreamExtensionRecord;

typedef struct ASFDemuxerAudioFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t codecDataSize;
    uint8_t *codecData;
} ASFDemuxerAudioFormat;

typedef struct ASFDemuxerVideoFormat {
    uint32_t encodedWidth;
    uint32_t encodedHeight;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
    uint32_t codecDataSize;
    uint8_t *codecData;
} ASFDemuxerVideoFormat;

typedef struct ASFDemuxerImageFormat {
    uint32_t imageWidth;
    uint32_t imageHeight;
} ASFDemuxerImageFormat;

enum { kASFMediaOther = 0, kASFMediaAudio = 1, kASFMediaVideo = 2, kASFMediaJFIF = 3 };

struct ASFDemuxerStreamRecord {
    ASFDemuxerStreamRecord *next;
    ASFDemuxerRecord *demuxer;
    uint8_t streamType[16];
    uint64_t timeOffset;
    uint16_t streamFlags;
    uint8_t streamNumber;
    uint8_t encrypted;
    ASFDemuxerStreamExtensionRecord *extension;
    uint32_t typeSpecificSize;
    uint8_t *typeSpecificData;
    uint32_t frameFilled;
    uint8_t *frameData;
    uint32_t frameTime;
    uint32_t frameSize;
    int32_t mediaKind;
    union {
        ASFDemuxerAudioFormat audio;
        ASFDemuxerVideoFormat video;
        ASFDemuxerImageFormat image;
    } format;
};

typedef struct ASFDemuxerDescriptorRecord {
    uint16_t streamNumber;
    uint16_t dataType;
    uint8_t *name; /* UTF-16LE, maybe unaligned, as stored */
    uint8_t *data;
    uint32_t dataSize;
} ASFDemuxerDescriptorRecord;

typedef struct ASFDemuxerExclusionRecord {
    struct ASFDemuxerExclusionRecord *next;
    uint32_t isBitrateExclusion;
    uint8_t exclusionType[16];
    uint16_t streamCount;
    uint16_t streamNumbers[]; /* streamCount entries, host order */
} ASFDemuxerExclusionRecord;

typedef struct ASFDemuxerPayloadRecord {
    uint8_t streamNumber;
    uint8_t keyFrame;
    uint8_t hasTime;
    ASFDemuxerStreamRecord *stream;
    uint32_t mediaObjectNumber;
    uint32_t offsetIntoObject;
    uint32_t objectSize;
    uint32_t time;
    uint8_t *data;
    uint32_t dataSize;
} ASFDemuxerPayloadRecord;

struct ASFDemuxerRecord {
    AllocProc allocProc;
    FreeProc freeProc;
    void *allocRefcon;
    ReadProc readProc;
    void *readRefcon;
    uint8_t stopWalk;
    uint8_t seekable;
    uint64_t fileSize;
    uint64_t dataPacketsCount;
    uint64_t playDuration;
    uint64_t sendDuration;
    uint64_t preroll;
    uint32_t fileFlags;
    uint32_t minDataPacketSize;
    uint32_t maxDataPacketSize;
    uint32_t maxBitrate;
    ASFDemuxerStreamRecord *streams;
    uint64_t firstPacketOffset;
    uint16_t *title;
    uint16_t *author;
    uint16_t *copyright;
    uint16_t *description;
    uint16_t *rating;
    uint64_t simpleIndexOffset;
    uint64_t simpleIndexInterval;
    uint32_t simpleIndexCount;
    uint64_t indexObjectOffset;
    ASFDemuxerDescriptorRecord *contentDescriptors;
    uint16_t contentDescriptorCount;
    uint8_t *contentDescriptorData;
    ASFDemuxerDescriptorRecord *metadataDescriptors;
    uint16_t metadataDescriptorCount;
    uint8_t *metadataDescriptorData;
    ASFDemuxerDescriptorRecord *libraryDescriptors;
    uint16_t libraryDescriptorCount;
    uint8_t *libraryDescriptorData;
    uint8_t *packetBuffer;
    int32_t currentPacket;
    ASFDemuxerPayloadRecord *payloads;
    uint32_t payloadCount;
    uint32_t payloadPosition;
    ASFDemuxerExclusionRecord *exclusions;
    GetNextPacketProc getNextPacketProc;
    ASFDemuxerStreamExtensionRecord *pendingExtensions;
    /* Appended, so that the fields above keep their offsets. With the Broadcast flag of the
     * File Properties set, the counts are not valid and these two bound the packets read
     * from the file: the size given to ASFDemuxerNew, and the offset behind the Data Object
     * by its size field. */
    uint64_t inputSize;
    uint64_t dataObjectEnd;
};

VX7MEDIA_API int ASFDemuxerNew(ASFDemuxerRecord **demuxerOut, uint64_t fileSize, ReadProc readProc, void *readRefcon,
                               AllocProc allocProc, FreeProc freeProc, void *allocRefcon);
VX7MEDIA_API void ASFDemuxerDispose(ASFDemuxerRecord *demuxer);
VX7MEDIA_API int ASFDemuxerSetGetNextPacketProc(ASFDemuxerRecord *demuxer, GetNextPacketProc proc);
/* Reads no more of `packet` than the longest possible packet header (36 bytes). */
VX7MEDIA_API int ASFDemuxerScanPacket(ASFDemuxerRecord *demuxer, const uint8_t *packet, uint32_t *sendTime,
                                      uint32_t *duration);
/* Memory: a frame's block is taken at its full size (plus 4 spare bytes) when the input can
 * still deliver its bytes; a frame that the input cannot back, whatever its first payload
 * claims, starts small and grows with the bytes that come for it. So for an input of N bytes
 * (the size given to ASFDemuxerNew) the demuxer's blocks, frames under way in every stream
 * included, stay within 8 N + 1 MiB at their peak, and no block is larger than what the input
 * can still deliver for it plus 64 KiB. Packets from a GetNextPacketProc come without an input
 * size and are not bounded so. */
VX7MEDIA_API int ASFDemuxerNextFrame(ASFDemuxerRecord *demuxer, uint8_t **frame, uint32_t *frameSize,
                                     ASFDemuxerStreamRecord **stream, uint64_t *time, uint8_t *keyFrame);
/* `time` counts from the start of the presentation (the preroll taken off), as frame times
 * do. The indexes count on the file's clock, which includes the preroll: the Index Object's
 * slot and the Simple Index's entry are those of `time` + preroll (the last entry for a time
 * past them), and the seek lands on the packet they name, which holds the nearest key frame
 * at or before `time` that the index records; a packet whose first payload lies after `time`
 * gives the index up. Without an index the packet is estimated from the play duration and
 * taken where it lands. `landingTime` receives the first payload's time of the packet. */
VX7MEDIA_API int ASFDemuxerSeek(ASFDemuxerRecord *demuxer, int64_t time, uint64_t *landingTime);
VX7MEDIA_API int ASFDemuxerRescanForIndices(ASFDemuxerRecord *demuxer);
VX7MEDIA_API ASFDemuxerDescriptorRecord *ASFDemuxerFindDescriptor(ASFDemuxerRecord *demuxer, const uint16_t *name,
                                                                  uint16_t streamNumber,
                                                                  ASFDemuxerDescriptorRecord *table, uint32_t count);
VX7MEDIA_API ASFDemuxerStreamRecord *ASFDemuxerStreamGet(ASFDemuxerRecord *demuxer, uint32_t streamNumber);
VX7MEDIA_API void ASFDemuxerStreamDispose(ASFDemuxerStreamRecord *stream);

/* The protection objects of the header, which ASFDemuxerNew skips: read on demand by
 * ASFDemuxerProtectionRead, which changes nothing in the demuxer. `kind` names the object;
 * `keyID` and `licenseURL` (UTF-8, NUL-terminated; null where the object gives none) come
 * from the Content Encryption Object's Key ID and License URL, and from the <KID> and
 * <LA_URL> (or <LAURL>) elements of the Extended Content Encryption Object's header. */
enum {
    kASFProtectionContentEncryption = 1,
    kASFProtectionExtendedContentEncryption = 2,
    kASFProtectionAdvancedContentEncryption = 3, /* inside the Header Extension Object */
    kASFProtectionDigitalSignature = 4
};

typedef struct ASFDemuxerProtectionObject {
    uint32_t kind;
    uint32_t reserved;
    uint64_t contentOffset; /* where the object's content lies in the file */
    uint64_t contentSize;   /* by its size field */
    const char *keyID;
    const char *licenseURL;
} ASFDemuxerProtectionObject;

/* One block from the demuxer's AllocProc; ASFDemuxerProtectionDispose releases it, also
 * after the demuxer is gone. At most 64 objects are kept (no file holds more than four). */
typedef struct ASFDemuxerProtection {
    uint32_t count;
    uint32_t reserved;
    const ASFDemuxerProtectionObject *objects; /* in file order */
    FreeProc freeProc;
    void *allocRefcon;
} ASFDemuxerProtection;

/* Reads the header again through the demuxer's ReadProc, no further than the size given to
 * ASFDemuxerNew. 0 and the list (count 0 for a file without protection objects), or a read
 * or allocation error unchanged and none. Text a malformed object does not hold is null. */
VX7MEDIA_API int ASFDemuxerProtectionRead(ASFDemuxerRecord *demuxer, ASFDemuxerProtection **protection);
VX7MEDIA_API void ASFDemuxerProtectionDispose(ASFDemuxerProtection *protection);

#ifdef __cplusplus
}
#endif

#endif /* ASFDEMUXER_H */
