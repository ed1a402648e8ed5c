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
