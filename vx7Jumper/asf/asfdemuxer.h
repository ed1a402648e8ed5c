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
 * payload entries; the sub-payloads of a packet beyond them are left out.
 * One demuxer must not be used from two threads at once; distinct demuxers are
 * independent. Times are in 100-nanosecond units unless a field says otherwise. */
#ifndef ASFDEMUXER_H
#define ASFDEMUXER_H

#include <stdint.h>
#include "mediacallbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ASFDemuxerRecord ASFDemuxerRecord;
typedef struct ASFDemuxerStreamRecord ASFDemuxerStreamRecord;

/** The client's packet source, in place of reading packets from the file: stores the next
 * data packet (maxDataPacketSize bytes) into packetBuffer and returns 0, or returns an error,
 * which the demuxer hands back unchanged. It gets the demuxer's readRefcon and is asked once
 * for every packet the demuxer loads. */
typedef int (*GetNextPacketProc)(void *readRefcon, uint8_t *packetBuffer);

/* What the demuxer keeps of an Extended Stream Properties Object. */
typedef struct ASFDemuxerStreamExtensionRecord {
    struct ASFDemuxerStreamExtensionRecord *next;
    uint16_t streamNumber;
    uint32_t dataBitrate;
    uint64_t averageTimePerFrame;
} ASFDemuxerStreamExtensionRecord;

/* A stream's audio format (a WAVEFORMATEX), when its mediaKind is kASFMediaAudio. */
typedef struct ASFDemuxerAudioFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t codecDataSize;
    uint8_t *codecData; /* the bytes behind the 18-byte structure; NULL when codecDataSize is 0 */
} ASFDemuxerAudioFormat;

/* A stream's video format (two sizes, then a BITMAPINFOHEADER), when its mediaKind is
 * kASFMediaVideo. */
typedef struct ASFDemuxerVideoFormat {
    uint32_t encodedWidth;
    uint32_t encodedHeight;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression; /* a four-character code */
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
    uint32_t codecDataSize; /* the header's own size less 40 */
    uint8_t *codecData;     /* the bytes behind the 40-byte header; NULL when codecDataSize is 0 */
} ASFDemuxerVideoFormat;

/* A JFIF image stream's size, when its mediaKind is kASFMediaJFIF. */
typedef struct ASFDemuxerImageFormat {
    uint32_t imageWidth;
    uint32_t imageHeight;
} ASFDemuxerImageFormat;

/* ASFDemuxerStreamRecord.mediaKind: which member of its format holds. */
enum { kASFMediaOther = 0, kASFMediaAudio = 1, kASFMediaVideo = 2, kASFMediaJFIF = 3 };

/* One stream (a Stream Properties Object), owned by its demuxer. The list holds the streams
 * in the reverse order of the header. The format's pointers point into typeSpecificData. */
struct ASFDemuxerStreamRecord {
    ASFDemuxerStreamRecord *next;
    ASFDemuxerRecord *demuxer; /* the owner */
    uint8_t streamType[16];    /* the Stream Type GUID as it lies in the file */
    uint64_t timeOffset;
    uint16_t streamFlags;
    uint8_t streamNumber; /* streamFlags & 0x7F */
    uint8_t encrypted;    /* 1 when the Encrypted Content Flag is set */
    ASFDemuxerStreamExtensionRecord *extension; /* NULL when the header has none for the stream */
    uint32_t typeSpecificSize;
    uint8_t *typeSpecificData; /* a copy; NULL when typeSpecificSize is 0 */
    uint32_t frameFilled;      /* the frame under assembly: bytes received so far, */
    uint8_t *frameData;        /* its bytes (NULL when none is under way), */
    uint32_t frameTime;        /* its time in milliseconds, preroll removed, */
    uint32_t frameSize;        /* and its size */
    int32_t mediaKind;         /* kASFMediaOther, kASFMediaAudio, kASFMediaVideo, kASFMediaJFIF */
    union {
        ASFDemuxerAudioFormat audio;
        ASFDemuxerVideoFormat video;
        ASFDemuxerImageFormat image;
    } format;
};

/* One name/value pair of the Extended Content Description, Metadata or Metadata Library
 * Object; name and data point into the object's content, which the demuxer owns. */
typedef struct ASFDemuxerDescriptorRecord {
    uint16_t streamNumber; /* 0 for the Extended Content Description */
    uint16_t dataType;     /* 0 UTF-16 string, 1 bytes, 2 BOOL, 3 DWORD, 4 QWORD, 5 WORD, 6 GUID */
    uint8_t *name; /* UTF-16LE, maybe unaligned, as stored */
    uint8_t *data; /* types 2, 3 and 5 in host byte order */
    uint32_t dataSize;
} ASFDemuxerDescriptorRecord;

/* One Bitrate Mutual Exclusion or Advanced Mutual Exclusion Object. */
typedef struct ASFDemuxerExclusionRecord {
    struct ASFDemuxerExclusionRecord *next;
    uint32_t isBitrateExclusion;
    uint8_t exclusionType[16];
    uint16_t streamCount;
    uint16_t streamNumbers[]; /* streamCount entries, host order */
} ASFDemuxerExclusionRecord;

/* One payload of the data packet in hand; data points into the demuxer's packetBuffer. */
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

/* One open ASF file: the client's procedures, the File Properties, the streams, the
 * Content Description strings (UTF-16LE, NUL-terminated, NULL when absent), the descriptor
 * tables, the indices' places and the packet cursor. A client may read every field; the
 * demuxer owns everything it points to. */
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
    int32_t currentPacket; /* the data packet in hand; -1 before the first */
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

/** Opens an ASF file: reads its header through `readProc` and builds the demuxer record.
 * The header's objects are walked from offset 0 over `fileSize` bytes: the File Properties,
 * the streams and their formats, the content descriptions, descriptors, mutual exclusions
 * and, when they lie inside `fileSize`, the indices. No data packet is read yet.
 * The file is read byte by byte as little-endian, whatever the host.
 *
 * @param demuxerOut  where the new demuxer is stored; NULL is stored there on failure.
 *     Must not be NULL.
 * @param fileSize  the input's length in bytes; the header walk and the packets stay inside
 *     it. A smaller value ends the walk early (indices behind it can be found later with
 *     ASFDemuxerRescanForIndices).
 * @param readProc  the client's reader; must not be NULL.
 * @param readRefcon  handed to `readProc` (and to a GetNextPacketProc); may be anything.
 * @param allocProc  the client's allocator; must not be NULL.
 * @param freeProc  the client's deallocator; must not be NULL.
 * @param allocRefcon  handed to `allocProc` and `freeProc`; may be anything.
 * @return 0 and the demuxer; errBadData (-13) when the file does not begin with the ASF
 *     Header Object or a header object is malformed; or the reader's or the allocator's own
 *     error, unchanged (a result of errEndOfInput from either ends the walk with success).
 * @ownership the caller owns the demuxer and releases it with ASFDemuxerDispose. On failure
 *     nothing stays allocated.
 * @threads the procedures are called on the calling thread, during this call and every
 *     later call on the demuxer.
 * @example
 *     ASFDemuxerRecord *demuxer = NULL;
 *     int err = ASFDemuxerNew(&demuxer, size, ReadFile, file, Alloc, Free, NULL);
 *     if (err != 0) {
 *         fprintf(stderr, "%s\n", MediaResultText(err));
 *         return 1;
 *     }
 *     printf("%u-byte packets\n", demuxer->maxDataPacketSize);
 *     ASFDemuxerDispose(demuxer);
 */
VX7MEDIA_API int ASFDemuxerNew(ASFDemuxerRecord **demuxerOut, uint64_t fileSize, ReadProc readProc, void *readRefcon,
                               AllocProc allocProc, FreeProc freeProc, void *allocRefcon);

/** Releases the demuxer and everything it owns: its streams, formats, strings, descriptor
 * tables, exclusions, payloads and packet buffer.
 * Frames already given by ASFDemuxerNextFrame belong to the client and are not touched.
 *
 * @param demuxer  the demuxer; NULL is accepted and does nothing.
 * @ownership every block goes back through the demuxer's FreeProc; the demuxer and every
 *     pointer into it are invalid afterwards.
 * @threads not while another thread uses the same demuxer.
 * @example
 *     ASFDemuxerDispose(demuxer);
 *     demuxer = NULL;
 */
VX7MEDIA_API void ASFDemuxerDispose(ASFDemuxerRecord *demuxer);

/** Makes the demuxer take its data packets from the client instead of the file.
 * It takes effect with the next packet loaded and may be called at any time.
 *
 * @param demuxer  the demuxer; must not be NULL.
 * @param proc  the packet source, asked for each packet in turn with the demuxer's
 *     readRefcon and packetBuffer; NULL goes back to reading packets from the file.
 * @return 0, always.
 * @ownership the demuxer keeps only the pointer; the procedure must stay callable while the
 *     demuxer uses it.
 * @threads the procedure is called on the thread that calls ASFDemuxerNextFrame or
 *     ASFDemuxerSeek.
 * @example
 *     // Packets as they arrive from a network stream (the demuxer's readRefcon).
 *     static int NextPacket(void *refcon, uint8_t *packet) {
 *         struct Stream *stream = refcon;
 *         return ReceivePacket(stream, packet, stream->packetSize) ? 0 : errEndOfData;
 *     }
 *     ASFDemuxerSetGetNextPacketProc(demuxer, NextPacket);
 */
VX7MEDIA_API int ASFDemuxerSetGetNextPacketProc(ASFDemuxerRecord *demuxer, GetNextPacketProc proc);

/** Reads the Send Time and Duration of a data packet that the client holds.
 * It reads no more of `packet` than the longest possible packet header (36 bytes).
 *
 * @param demuxer  not used; may be NULL.
 * @param packet  the bytes of one data packet, at least its header; must not be NULL.
 * @param sendTime  receives the packet's Send Time in milliseconds; must not be NULL.
 * @param duration  receives the packet's Duration in milliseconds; must not be NULL.
 * @return 0; errBadData (-13) for a packet that announces opaque data.
 * @ownership nothing is allocated; `packet` stays the caller's.
 * @threads any thread; it touches no demuxer.
 * @example
 *     uint32_t sendTime, duration;
 *     if (ASFDemuxerScanPacket(NULL, packet, &sendTime, &duration) == 0)
 *         printf("sent at %u ms for %u ms\n", sendTime, duration);
 */
VX7MEDIA_API int ASFDemuxerScanPacket(ASFDemuxerRecord *demuxer, const uint8_t *packet, uint32_t *sendTime,
                                      uint32_t *duration);

/** Gives the next complete frame (media object) of any stream, in the order in which their
 * last bytes lie in the data packets.
 * Packets are loaded one at a time, from the file (or a GetNextPacketProc); a frame whose
 * pieces are spread over packets is put together in its stream until it is whole. Payloads
 * of a stream that has no record (or was disposed) are skipped.
 *
 * @param demuxer  the demuxer; must not be NULL.
 * @param frame  receives the frame's block; must not be NULL.
 * @param frameSize  receives the frame's size in bytes; must not be NULL.
 * @param stream  receives the frame's stream, or NULL for a stream without a record; may be
 *     NULL when not wanted.
 * @param time  receives the frame's presentation time in 100-nanosecond units, the preroll
 *     removed; may be NULL.
 * @param keyFrame  receives 1 for a key frame, else 0; may be NULL.
 * @return 0 and a frame; errEndOfData (-4141) after the last frame; errBadData (-13) for a
 *     malformed packet; or the reader's, the packet source's or the allocator's own error.
 * Memory: a frame's block is taken at its full size (plus 4 spare bytes) when the input can
 * still deliver its bytes; a frame that the input cannot back, whatever its first payload
 * claims, starts small and grows with the bytes that come for it. So for an input of N bytes
 * (the size given to ASFDemuxerNew) the demuxer's blocks, frames under way in every stream
 * included, stay within 8 N + 1 MiB at their peak, and no block is larger than what the input
 * can still deliver for it plus 64 KiB. Packets from a GetNextPacketProc come without an input
 * size and are not bounded so.
 *
 * @ownership the frame is the caller's: `frameSize` bytes and 4 spare bytes, allocated
 *     through the demuxer's AllocProc; release it with the demuxer's FreeProc (it stays valid
 *     after ASFDemuxerDispose).
 * @threads not while another thread uses the same demuxer.
 * @example
 *     uint8_t *frame;
 *     uint32_t size;
 *     ASFDemuxerStreamRecord *stream;
 *     uint64_t time;
 *     uint8_t key;
 *     while (ASFDemuxerNextFrame(demuxer, &frame, &size, &stream, &time, &key) == 0) {
 *         printf("stream %u: %u bytes at %llu\n", stream ? stream->streamNumber : 0, size,
 *                (unsigned long long)time);
 *         demuxer->freeProc(demuxer->allocRefcon, frame);
 *     }
 */
VX7MEDIA_API int ASFDemuxerNextFrame(ASFDemuxerRecord *demuxer, uint8_t **frame, uint32_t *frameSize,
                                     ASFDemuxerStreamRecord **stream, uint64_t *time, uint8_t *keyFrame);

/** Moves the packet cursor to the data packet from which the frames for `time` can be read:
 * through the Index Object, else the Simple Index, else an estimate from the packet count
 * and the play duration; then loads that packet and checks where it landed.
 * The packet in hand and every stream's frame under way are dropped. A file that is not
 * seekable (its File Properties say so) is not moved: the next frame is the first.
 * An index that leads astray is dropped and the next way is tried.
 * `time` counts from the start of the presentation (the preroll taken off), as frame times
 * do. The indexes count on the file's clock, which includes the preroll: the Index Object's
 * slot and the Simple Index's entry are those of `time` + preroll (the last entry for a time
 * past them), and the seek lands on the packet they name, which holds the nearest key frame
 * at or before `time` that the index records; a packet whose first payload lies after `time`
 * gives the index up. Without an index the packet is estimated from the play duration and
 * taken where it lands.
 *
 * @param demuxer  the demuxer; must not be NULL.
 * @param time  the target, in 100-nanosecond units from the start of the presentation.
 * @param landingTime  receives the time of the first payload of the packet landed on, in
 *     100-nanosecond units; may be NULL. Not written when the seek did not land, nor for a
 *     file that is not seekable.
 * @return 0 when the next frame comes from the packet landed on; otherwise the error of the
 *     last way tried: errBadData (-13), errEndOfData (-4141) for a packet past the data, or
 *     the reader's or the allocator's own error.
 * @ownership nothing is given to the caller; frames already given stay the caller's.
 * @threads not while another thread uses the same demuxer.
 * @example
 *     uint64_t landed = 0;
 *     int err = ASFDemuxerSeek(demuxer, demuxer->playDuration / 2, &landed);
 *     if (err == 0)
 *         printf("landed at %llu\n", (unsigned long long)landed);
 */
VX7MEDIA_API int ASFDemuxerSeek(ASFDemuxerRecord *demuxer, int64_t time, uint64_t *landingTime);

/** Looks for the Simple Index and Index Objects behind the data when neither is known yet.
 * This is for a demuxer whose ASFDemuxerNew was given a `fileSize` that ended before them.
 * Only the index fields change; the packet cursor and the streams are left alone.
 *
 * @param demuxer  the demuxer; must not be NULL.
 * @return 0 at once when an index is already known; otherwise the result of the walk over
 *     the objects behind the data, which over a file shorter than its objects claim is the
 *     read's error even when an index was found: look at simpleIndexOffset and
 *     indexObjectOffset.
 * @ownership an index found is the demuxer's.
 * @threads not while another thread uses the same demuxer.
 * @example
 *     ASFDemuxerRescanForIndices(demuxer);
 *     if (demuxer->simpleIndexOffset != 0 || demuxer->indexObjectOffset != 0)
 *         puts("seeks go through an index");
 */
VX7MEDIA_API int ASFDemuxerRescanForIndices(ASFDemuxerRecord *demuxer);

/** Finds a name/value pair by its name and stream number in one of the demuxer's three
 * descriptor tables.
 * Names are compared exactly, in 16-bit code units, up to and including the terminating 0
 * of both: a name that is a prefix of a stored one does not match.
 *
 * @param demuxer  not used; may be NULL.
 * @param name  the wanted name, NUL-terminated UTF-16 in host order; must not be NULL.
 * @param streamNumber  the wanted stream number; 0 for the file-wide pairs of the Extended
 *     Content Description.
 * @param table  contentDescriptors, metadataDescriptors or libraryDescriptors of the
 *     demuxer; may be NULL when `count` is 0.
 * @param count  the table's number of entries.
 * @return the first matching entry, or NULL.
 * @ownership the entry and what it points to belong to the demuxer.
 * @threads any thread, while the demuxer lives.
 * @example
 *     static const uint16_t kYear[] = {'W', 'M', '/', 'Y', 'e', 'a', 'r', 0};
 *     ASFDemuxerDescriptorRecord *year = ASFDemuxerFindDescriptor(
 *         demuxer, kYear, 0, demuxer->contentDescriptors, demuxer->contentDescriptorCount);
 */
VX7MEDIA_API ASFDemuxerDescriptorRecord *ASFDemuxerFindDescriptor(ASFDemuxerRecord *demuxer, const uint16_t *name,
                                                                  uint16_t streamNumber,
                                                                  ASFDemuxerDescriptorRecord *table, uint32_t count);

/** Finds a stream by its number.
 *
 * @param demuxer  the demuxer; must not be NULL.
 * @param streamNumber  the stream number; only its low 8 bits count.
 * @return the first stream of the list with that number, or NULL.
 * @ownership the stream belongs to the demuxer.
 * @threads not while another thread changes the demuxer.
 * @example
 *     ASFDemuxerStreamRecord *video = ASFDemuxerStreamGet(demuxer, 1);
 *     if (video && video->mediaKind == kASFMediaVideo)
 *         printf("%d x %d\n", video->format.video.width, video->format.video.height);
 */
VX7MEDIA_API ASFDemuxerStreamRecord *ASFDemuxerStreamGet(ASFDemuxerRecord *demuxer, uint32_t streamNumber);

/** Drops one stream: unlinks it from its demuxer's list and releases it with its format
 * data, extension and frame under way.
 * From then on its payloads, those of the packet in hand included, are skipped.
 *
 * @param stream  the stream; NULL is accepted and does nothing.
 * @ownership everything goes back through the FreeProc of the stream's demuxer; the stream
 *     pointer is invalid afterwards.
 * @threads not while another thread uses the same demuxer.
 * @example
 *     ASFDemuxerStreamDispose(ASFDemuxerStreamGet(demuxer, 2));   // audio only from now on
 */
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

/** Lists the protection objects of the header: reads the header again through the
 * demuxer's ReadProc, no further than the size given to ASFDemuxerNew. Text that a malformed
 * object does not hold is NULL.
 *
 * @param demuxer  the demuxer; must not be NULL. Nothing in it changes.
 * @param protection  receives the list, or NULL on failure; must not be NULL.
 * @return 0 and the list (count 0 for a file without protection objects); or the reader's or
 *     the allocator's own error, unchanged.
 * @ownership the list is one block from the demuxer's AllocProc, the caller's; release it
 *     with ASFDemuxerProtectionDispose (also after ASFDemuxerDispose).
 * @threads not while another thread uses the same demuxer.
 * @example
 *     ASFDemuxerProtection *protection = NULL;
 *     if (ASFDemuxerProtectionRead(demuxer, &protection) == 0) {
 *         for (uint32_t i = 0; i < protection->count; ++i)
 *             printf("kind %u, license %s\n", protection->objects[i].kind,
 *                    protection->objects[i].licenseURL ? protection->objects[i].licenseURL : "-");
 *         ASFDemuxerProtectionDispose(protection);
 *     }
 */
VX7MEDIA_API int ASFDemuxerProtectionRead(ASFDemuxerRecord *demuxer, ASFDemuxerProtection **protection);

/** Releases a list from ASFDemuxerProtectionRead.
 *
 * @param protection  the list; NULL is accepted and does nothing.
 * @ownership the block goes back through the FreeProc it names.
 * @threads any thread that the list's FreeProc allows.
 * @example
 *     ASFDemuxerProtectionDispose(protection);
 */
VX7MEDIA_API void ASFDemuxerProtectionDispose(ASFDemuxerProtection *protection);

#ifdef __cplusplus
}
#endif

#endif /* ASFDEMUXER_H */
