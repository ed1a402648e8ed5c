/* A plain C client of the installed library: for each FILE=TITLE argument it opens the file
 * as a movie (or else as ASF) with its own reader and a counting allocator, prints the tags,
 * chapters and pictures that the library reads, and checks that the title is TITLE and that
 * every block comes back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vx7media/mediametadata.h>

static int ReadFromFile(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    FILE *file = (FILE *)refcon;
    if (offset > 0x7FFFFFFF || fseek(file, (long)offset, SEEK_SET) != 0) return -49;
    return fread(buffer, 1, size, file) == size ? 0 : -49;
}

/* Its own counting heap pair: the shared one is internal, and this client sees the installed
 * headers only. */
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
    if (block) --liveBlocks;
    free(block);
}

/* ASCII case aside, as the common names are compared. */
static int SameName(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return 0;
    }
    return *a == *b;
}

/* Prints the metadata; 1 when its title is `title`. */
static int Print(const char *path, const MediaMetadata *metadata, const char *title) {
    int titled = 0;
    uint32_t i;
    printf("%s: %u tags, %u chapters, %u pictures\n", path, metadata->tagCount, metadata->chapterCount,
           metadata->pictureCount);
    for (i = 0; i < metadata->tagCount; ++i) {
        printf("  %s=%s\n", metadata->tags[i].name, metadata->tags[i].value);
        if (SameName(metadata->tags[i].name, "title") && strcmp(metadata->tags[i].value, title) == 0) titled = 1;
    }
    for (i = 0; i < metadata->chapterCount; ++i)
        printf("  chapter %lld-%lld %s\n", (long long)metadata->chapters[i].start, (long long)metadata->chapters[i].end,
               metadata->chapters[i].title);
    for (i = 0; i < metadata->pictureCount; ++i)
        printf("  picture %s, %u bytes at %llu\n", metadata->pictures[i].mime, metadata->pictures[i].size,
               (unsigned long long)metadata->pictures[i].offset);
    return titled;
}

int main(int argc, char **argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        char path[4096];
        const char *equals = strchr(argv[i], '=');
        if (!equals || (size_t)(equals - argv[i]) >= sizeof path) return 2;
        memcpy(path, argv[i], (size_t)(equals - argv[i]));
        path[equals - argv[i]] = '\0';
        FILE *file = fopen(path, "rb");
        if (!file) {
            fprintf(stderr, "cannot open %s\n", path);
            return 1;
        }
        fseek(file, 0, SEEK_END);
        const uint64_t size = (uint64_t)ftell(file);
        MediaMetadata *metadata = NULL;
        Movie *movie = NULL;
        ASFDemuxerRecord *demuxer = NULL;
        int result = MovieNew(&movie, 0, ReadFromFile, file, CountingAlloc, CountingFree, NULL);
        if (result == 0) {
            result = MovieMetadataRead(movie, size, &metadata);
        } else {
            result = ASFDemuxerNew(&demuxer, size, ReadFromFile, file, CountingAlloc, CountingFree, NULL);
            if (result == 0) result = ASFDemuxerMetadataRead(demuxer, &metadata);
        }
        const int titled = result == 0 && Print(path, metadata, equals + 1);
        MediaMetadataDispose(metadata);
        MovieDispose(movie);
        ASFDemuxerDispose(demuxer);
        fclose(file);
        if (!titled || liveBlocks != 0) {
            fprintf(stderr, "%s: result %d, title %s (expected \"%s\"), %ld blocks left\n", path, result,
                    titled ? "found" : "not found", equals + 1, liveBlocks);
            ++failures;
        }
    }
    puts(failures ? "failed" : "ok");
    return failures ? 1 : 0;
}
