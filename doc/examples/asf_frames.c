/* asf_frames FILE: the first frames of an ASF file (WMA, WMV), then a seek to the middle of
 * its play time and the frames from there: each frame's stream, size, presentation time (in
 * 100-nanosecond units) and key flag.
 *
 *     cc asf_frames.c $(pkg-config --cflags --libs vx7media) -o asf_frames
 *     ./asf_frames clip.wmv
 */
#define _FILE_OFFSET_BITS 64 /* files past 2 GiB on 32-bit systems too */
#define _POSIX_C_SOURCE 200809L /* fseeko */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <vx7media/asfdemuxer.h>

static int ReadFile(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    FILE *file = readRefcon;
    if (fseeko(file, (off_t)offset, SEEK_SET) != 0) return kProbeErrRead;
    return fread(buffer, 1, size, file) == size ? 0 : kProbeErrRead;
}

static int Alloc(void *allocRefcon, int zeroFill, uint32_t size, void **block) {
    (void)allocRefcon;
    *block = zeroFill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    return *block ? 0 : kProbeErrNoMemory;
}

static void Free(void *allocRefcon, void *block) {
    (void)allocRefcon;
    free(block);
}

/* Up to `count` frames from where the demuxer stands; 0, or the error that stopped them. */
static int PrintFrames(ASFDemuxerRecord *demuxer, int count) {
    for (int i = 0; i < count; i++) {
        uint8_t *frame;
        uint32_t size;
        ASFDemuxerStreamRecord *stream;
        uint64_t time;
        uint8_t key;
        int err = ASFDemuxerNextFrame(demuxer, &frame, &size, &stream, &time, &key);
        if (err == errEndOfData) return 0;
        if (err != 0) return err;
        printf("frame stream %u size %u time %llu key %u\n", stream ? stream->streamNumber : 0u, size,
               (unsigned long long)time, key);
        /* The frame is ours, from our allocator: give it back the same way. */
        demuxer->freeProc(demuxer->allocRefcon, frame);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file || fseeko(file, 0, SEEK_END) != 0) {
        perror(argv[1]);
        return 1;
    }
    const uint64_t fileSize = (uint64_t)ftello(file);

    ASFDemuxerRecord *demuxer = NULL;
    int err = ASFDemuxerNew(&demuxer, fileSize, ReadFile, file, Alloc, Free, NULL);
    if (err != 0) {
        fprintf(stderr, "%s: not read as an ASF file: %s (error %d)\n", argv[1], MediaResultText(err), err);
        fclose(file);
        return 1;
    }
    printf("packets %llu of %u bytes, play duration %llu, preroll %llu ms\n",
           (unsigned long long)demuxer->dataPacketsCount, demuxer->maxDataPacketSize,
           (unsigned long long)demuxer->playDuration, (unsigned long long)demuxer->preroll);
    for (const ASFDemuxerStreamRecord *s = demuxer->streams; s; s = s->next)
        printf("stream %u: %s%s\n", s->streamNumber,
               s->mediaKind == kASFMediaAudio   ? "audio"
               : s->mediaKind == kASFMediaVideo ? "video"
                                                : "other",
               s->encrypted ? ", encrypted" : "");
    err = PrintFrames(demuxer, 10);
    if (err == 0) {
        /* Through the index when the file has one; the frames then come from the landing. */
        const int64_t target = (int64_t)(demuxer->playDuration / 2);
        uint64_t landing = 0;
        err = ASFDemuxerSeek(demuxer, target, &landing);
        printf("seek %lld: result %d, landed at %llu\n", (long long)target, err, (unsigned long long)landing);
        if (err == 0) err = PrintFrames(demuxer, 5);
    }
    if (err != 0) fprintf(stderr, "%s: %s (error %d)\n", argv[1], MediaResultText(err), err);
    ASFDemuxerDispose(demuxer);
    fclose(file);
    return err == 0 ? 0 : 1;
}
