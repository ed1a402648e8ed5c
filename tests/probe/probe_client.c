/* A plain C client of the installed library: its own file reader and a counting
 * allocator ask the probe about each FILE=VERDICT argument (1 playable, 0 not) and check
 * that every block comes back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vx7media/mediaprobe.h>

static int ReadFromFile(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    FILE *file = (FILE *)refcon;
    if (offset > 0x7FFFFFFF || fseek(file, (long)offset, SEEK_SET) != 0) return -49;
    return fread(buffer, 1, size, file) == size ? 0 : -49;
}

/* Its own counting heap pair: the shared one is internal, and this client sees the installed
 * headers only. */
static long liveBlocks;
static long allocations;

static int CountingAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    (void)refcon;
    *block = zeroFill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (!*block) return -1;
    ++liveBlocks;
    ++allocations;
    return 0;
}

static void CountingFree(void *refcon, void *block) {
    (void)refcon;
    if (block) --liveBlocks;
    free(block);
}

int main(int argc, char **argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        char path[4096];
        const char *equals = strrchr(argv[i], '=');
        if (!equals || (size_t)(equals - argv[i]) >= sizeof path) return 2;
        memcpy(path, argv[i], (size_t)(equals - argv[i]));
        path[equals - argv[i]] = '\0';
        const int expected = atoi(equals + 1);
        FILE *file = fopen(path, "rb");
        if (!file) {
            fprintf(stderr, "cannot open %s\n", path);
            return 1;
        }
        fseek(file, 0, SEEK_END);
        const long size = ftell(file);
        ProbeVerdict verdict;
        const int result = ProbeDecide(ReadFromFile, file, (uint64_t)size, CountingAlloc, CountingFree, NULL, &verdict);
        fclose(file);
        if (result != 0 || verdict.playable != expected || liveBlocks != 0) {
            fprintf(stderr, "%s: result %d playable %d (expected %d) reason \"%s\", %ld blocks left\n", path, result,
                    verdict.playable, expected, verdict.reason, liveBlocks);
            ++failures;
        }
    }
    if (allocations == 0) {
        fprintf(stderr, "no file made the parsers allocate\n");
        return 1;
    }
    puts(failures ? "failed" : "ok");
    return failures ? 1 : 0;
}
