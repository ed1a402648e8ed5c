/* A plain C client of the installed library: links with pkg-config's flags only. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <asfdemuxer.h>
#include <movie.h>

static int ReadBytes(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    static const unsigned char notAsf[32] = {1, 2, 3};
    (void)refcon;
    if (offset > sizeof notAsf || size > sizeof notAsf - offset) return -49;
    memcpy(buffer, notAsf + offset, size);
    return 0;
}
/* A file that is the Header Object's GUID alone, which the demuxer accepts. */
static int ReadGuidAlone(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    static const unsigned char guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    (void)refcon;
    if (offset > sizeof guid || size > sizeof guid - offset) return -49;
    memcpy(buffer, guid + offset, size);
    return 0;
}
/* Its own heap pair: the shared one is internal, and this client sees the installed headers only. */
static int Alloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    (void)refcon;
    *block = zeroFill ? calloc(1, size) : malloc(size);
    return *block ? 0 : -1;
}
static void Free(void *refcon, void *block) {
    (void)refcon;
    free(block);
}

int main(void) {
    ASFDemuxerRecord *demuxer = (ASFDemuxerRecord *)1;
    int err = ASFDemuxerNew(&demuxer, 32, ReadBytes, NULL, Alloc, Free, NULL);
    ASFDemuxerDispose(demuxer);
    if (err != errBadData || demuxer != NULL) {
        fprintf(stderr, "unexpected result %d\n", err);
        return 1;
    }
    err = ASFDemuxerNew(&demuxer, 16, ReadGuidAlone, NULL, Alloc, Free, NULL);
    if (err == 0) {
        ASFDemuxerProtection *protection = NULL;
        err = ASFDemuxerProtectionRead(demuxer, &protection);
        if (err == 0 && protection->count != 0) err = 1;
        ASFDemuxerProtectionDispose(protection);
    }
    ASFDemuxerDispose(demuxer);
    if (err != 0) {
        fprintf(stderr, "no protection objects read from a bare header: %d\n", err);
        return 1;
    }
    Movie *movie = NULL;
    err = MovieNew(&movie, 0, ReadBytes, NULL, Alloc, Free, NULL);
    MovieDispose(movie);
    if (err == 0) {
        fprintf(stderr, "bytes that are no movie were accepted\n");
        return 1;
    }
    puts("ok");
    return 0;
}
