/* A plain C client of the installed library: prints the tags, chapters and pictures of the
 * ASF FILE, one line each, and checks that every NAME=VALUE argument is among the tags and
 * that every block comes back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vx7media/asfdemuxer.h>
#include <vx7media/mediametadata.h>

static int ReadFromFile(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    FILE *file = (FILE *)refcon;
    if (offset > 0x7FFFFFFF || fseek(file, (long)offset, SEEK_SET) != 0) return -49;
    return fread(buffer, 1, size, file) == size ? 0 : -49;
}

/* Its own counting heap pair: the shared one is internal. */
static long liveBlocks;

static int CountingAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    (void)refcon;
    *block = zeroFill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (!*block) return -1;
    ++liveBlocks;
    return 0;
}

static void CountingFree(void *refcon, void *block) {
    (void)refcon;
    if (!block) return;
    --liveBlocks;
    free(block);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: tags_client FILE [NAME=VALUE...]\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file || fseek(file, 0, SEEK_END) != 0) {
        fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    const long size = ftell(file);
    ASFDemuxerRecord *demuxer = NULL;
    int err = ASFDemuxerNew(&demuxer, (uint64_t)size, ReadFromFile, file, CountingAlloc, CountingFree, NULL);
    MediaMetadata *metadata = NULL;
    if (err == 0) err = ASFDemuxerMetadataRead(demuxer, &metadata);
    int failed = err != 0;
    if (failed) fprintf(stderr, "%s: error %d\n", argv[1], err);
    for (uint32_t i = 0; metadata && i < metadata->tagCount; ++i)
        printf("tag %s=%s\n", metadata->tags[i].name, metadata->tags[i].value);
    for (uint32_t i = 0; metadata && i < metadata->chapterCount; ++i)
        printf("chapter %lld %lld %s\n", (long long)metadata->chapters[i].start, (long long)metadata->chapters[i].end,
               metadata->chapters[i].title);
    for (uint32_t i = 0; metadata && i < metadata->pictureCount; ++i)
        printf("picture %s %lu at %llu\n", metadata->pictures[i].mime, (unsigned long)metadata->pictures[i].size,
               (unsigned long long)metadata->pictures[i].offset);
    for (int a = 2; a < argc; ++a) {
        int found = 0;
        for (uint32_t i = 0; metadata && i < metadata->tagCount && !found; ++i) {
            const size_t nameLength = strlen(metadata->tags[i].name);
            found = strncmp(argv[a], metadata->tags[i].name, nameLength) == 0 && argv[a][nameLength] == '=' &&
                    strcmp(argv[a] + nameLength + 1, metadata->tags[i].value) == 0;
        }
        if (!found) {
            fprintf(stderr, "%s: no tag %s\n", argv[1], argv[a]);
            failed = 1;
        }
    }
    MediaMetadataDispose(metadata);
    ASFDemuxerDispose(demuxer);
    fclose(file);
    if (liveBlocks != 0) {
        fprintf(stderr, "%ld blocks not released\n", liveBlocks);
        failed = 1;
    }
    return failed;
}
