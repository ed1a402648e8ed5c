/* probe_file FILE: would the player open this file? The media probe's verdict, the
 * container that the first bytes announce and the evidence in words.
 *
 *     cc probe_file.c $(pkg-config --cflags --libs vx7media) -o probe_file
 *     ./probe_file clip.mp4
 */
#define _FILE_OFFSET_BITS 64 /* files past 2 GiB on 32-bit systems too */
#define _POSIX_C_SOURCE 200809L /* fseeko */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <vx7media/mediaprobe.h>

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

    static const char *const kContainers[] = {"none", "asf", "movie", "flv"};
    ProbeVerdict verdict;
    ProbeDecide(ReadFile, file, fileSize, Alloc, Free, NULL, &verdict);
    printf("playable: %s\n", verdict.playable ? "yes" : "no");
    printf("container: %s\n", kContainers[verdict.container]);
    printf("reason: %s\n", verdict.reason);
    fclose(file);
    return 0;
}
