/* Demuxes every frame of an ASF file through the C interface, with a client whose ReadProc
 * copies from a memory-mapped file, side by side with one plain copy of the file, with the
 * floor that the interface and its records fix, and with libavformat (over the same mapping
 * and reading the file itself). A plain C client of the installed headers: it builds in the
 * tree and as well with
 *     cc -O2 asf_bench.c $(pkg-config --cflags --libs vx7media libavformat libavcodec libavutil)
 * Each round runs every contender once, in a rotating order, so that the load of a shared
 * machine falls on all of them alike; the figures are medians over the rounds. Not a test.
 * usage: asf_bench FILE [ROUNDS [all|copy|asf|floor|libav|libav-file]]   (one name: that
 * contender alone, for a profiler) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifndef VX7_BENCH_WITHOUT_LIBAV
#include <libavformat/avformat.h>
#endif

#include <asfdemuxer.h>

typedef struct {
    const uint8_t *data;
    size_t size;
} Mapping;

/* The input is read as the demuxer reads it: as many packets at a time as 128 KiB hold. */
enum { kWindowBytes = 128 * 1024 };

typedef struct {
    double seconds;
    uint64_t frames;
    uint64_t frameBytes;
} Result;

static int MapRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    const Mapping *m = refcon;
    if (offset > m->size || size > m->size - offset) return -49;
    memcpy(buffer, m->data + offset, size);
    return 0;
}

static int HeapAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    (void)refcon;
    *block = zeroFill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    return *block ? 0 : -1;
}

static void HeapFree(void *refcon, void *block) {
    (void)refcon;
    free(block);
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int CompareDoubles(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double Median(const double *values, int n) {
    double *v = malloc(sizeof(double) * (size_t)n);
    memcpy(v, values, sizeof(double) * (size_t)n);
    qsort(v, (size_t)n, sizeof(double), CompareDoubles);
    double m = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    free(v);
    return m;
}

static void Fail(const char *what, int err) {
    fprintf(stderr, "%s: %d\n", what, err);
    exit(1);
}

/* ---- one plain copy of the file ---- */

/* The least that any reader of the file does: every byte copied once out of the mapping,
 * in pieces of the demuxer's window into one buffer (so that the figure is the input's
 * reading, not the writing of 100 MB elsewhere). */
static uint8_t *gCopyTarget;

static Result CopyOnce(Mapping *m) {
    Result r = {0, 0, 0};
    double start = Now();
    for (size_t at = 0; at < m->size; at += kWindowBytes) {
        size_t n = m->size - at < kWindowBytes ? m->size - at : kWindowBytes;
        memcpy(gCopyTarget, m->data + at, n);
    }
    r.seconds = Now() - start;
    r.frameBytes = m->size;
    return r;
}

/* ---- the demuxer ---- */

__attribute__((noinline)) static Result DemuxASF(Mapping *m) {
    Result r = {0, 0, 0};
    double start = Now();
    ASFDemuxerRecord *d = NULL;
    int err = ASFDemuxerNew(&d, m->size, MapRead, m, HeapAlloc, HeapFree, NULL);
    if (err) Fail("ASFDemuxerNew", err);
    for (;;) {
        uint8_t *frame = NULL;
        uint32_t size = 0;
        err = ASFDemuxerNextFrame(d, &frame, &size, NULL, NULL, NULL);
        if (err) break;
        ++r.frames;
        r.frameBytes += size;
        free(frame);
    }
    ASFDemuxerDispose(d);
    r.seconds = Now() - start;
    if (err != errEndOfData) fprintf(stderr, "ASFDemuxerNextFrame ended with %d\n", err);
    return r;
}

/* ---- the floor ---- */

/* One copy that a demuxer cannot avoid: bytes of a packet into a frame block. */
typedef struct {
    uint32_t from;     /* offset in the packet */
    uint32_t to;       /* offset in the frame */
    uint32_t size;     /* bytes copied */
    uint32_t newBlock; /* when not 0: the frame starts here, in a block of this size */
    uint8_t slot;      /* the stream's number: one frame under way per stream */
    uint8_t completes; /* the frame is whole after this copy and goes to the client */
} Copy;

/* What the floor needs to know of the file, taken beforehand from the packets' payload
 * entries as the demuxer splits them: where the packets lie, how many entries each holds,
 * and every copy into a frame block, in the file's order and interleaving of streams. */
typedef struct {
    uint64_t firstPacket;
    uint32_t packetSize;
    uint32_t packets;
    uint32_t *entries;   /* per packet */
    uint32_t *copiesEnd; /* per packet: end of its copies in `copies` */
    Copy *copies;
    size_t packetRoom, copyCount, copyRoom;
    uint64_t frames;
    struct {
        int underway;
        uint32_t time, size, filled;
    } streams[128];
} FloorPlan;

static FloorPlan gPlan;
static ASFDemuxerRecord *gPlanned;

static void *Grow(void *array, size_t count, size_t *room, size_t width) {
    if (count < *room) return array;
    *room = *room ? *room * 2 : 1024;
    void *grown = realloc(array, *room * width);
    if (!grown) Fail("realloc", -1);
    return grown;
}

/* The demuxer releases a packet's payload table before it loads the next packet: that is
 * where the plan reads the table, through the public record, while the packet it describes
 * is still in packetBuffer. */
static void PlanPacket(const ASFDemuxerRecord *d) {
    FloorPlan *plan = &gPlan;
    size_t room = plan->packetRoom;
    plan->entries = Grow(plan->entries, plan->packets, &room, sizeof(uint32_t));
    room = plan->packetRoom;
    plan->copiesEnd = Grow(plan->copiesEnd, plan->packets, &room, sizeof(uint32_t));
    plan->packetRoom = room;
    plan->entries[plan->packets] = d->payloadCount;
    /* Frame assembly as the interface defines it, per stream number. */
    for (uint32_t i = 0; i < d->payloadCount; ++i) {
        const ASFDemuxerPayloadRecord *e = &d->payloads[i];
        if (!e->stream) continue;
        Copy c = {(uint32_t)(e->data - d->packetBuffer), e->offsetIntoObject, 0, 0, e->streamNumber, 0};
        __typeof__(&plan->streams[0]) a = &plan->streams[e->streamNumber];
        if (!(a->underway && (!e->hasTime || e->time == a->time))) {
            if (e->offsetIntoObject != 0 || e->objectSize == 0) continue;
            a->underway = 1;
            a->time = e->time;
            a->size = e->objectSize;
            a->filled = 0;
            c.newBlock = e->objectSize + 4;
        }
        if (e->offsetIntoObject < a->size) {
            uint32_t room = a->size - e->offsetIntoObject;
            c.size = e->dataSize < room ? e->dataSize : room;
        }
        a->filled += c.size;
        if (a->filled == a->size) {
            c.completes = 1;
            a->underway = 0;
            ++plan->frames;
        }
        plan->copies = Grow(plan->copies, plan->copyCount, &plan->copyRoom, sizeof(Copy));
        plan->copies[plan->copyCount++] = c;
    }
    plan->copiesEnd[plan->packets] = (uint32_t)plan->copyCount;
    ++plan->packets;
}

static void PlanningFree(void *refcon, void *block) {
    (void)refcon;
    if (gPlanned && block && block == (void *)gPlanned->payloads) PlanPacket(gPlanned);
    free(block);
}

static void PlanFloor(Mapping *m) {
    int err = ASFDemuxerNew(&gPlanned, m->size, MapRead, m, HeapAlloc, PlanningFree, NULL);
    if (err) Fail("ASFDemuxerNew", err);
    gPlan.firstPacket = gPlanned->firstPacketOffset;
    gPlan.packetSize = gPlanned->maxDataPacketSize;
    uint8_t *frame = NULL;
    uint32_t size = 0;
    while (ASFDemuxerNextFrame(gPlanned, &frame, &size, NULL, NULL, NULL) == 0) free(frame);
    ASFDemuxerRecord *d = gPlanned;
    gPlanned = NULL;
    ASFDemuxerDispose(d);
}

/* The work that the interface and its records fix for any demuxer behind them, and nothing
 * else: the packets read through the ReadProc into a window of packets, as many as 128 KiB
 * hold, at a time; a zero-filled payload table of the packet's own entry count, allocated
 * for each packet and released with the next; every frame's bytes copied into a block of its
 * own, allocated at its final size plus 4 when its first bytes come and released (as a
 * client does) once it is whole, with the streams' frames under way side by side as the file
 * interleaves them. Not one byte of a packet is parsed: the copies were planned beforehand. */
__attribute__((noinline)) static Result Floor(Mapping *m) {
    const FloorPlan *plan = &gPlan;
    Result r = {0, 0, 0};
    double start = Now();
    uint32_t slots = kWindowBytes / plan->packetSize ? kWindowBytes / plan->packetSize : 1;
    if (slots > plan->packets) slots = plan->packets ? plan->packets : 1;
    void *buffer = NULL;
    HeapAlloc(NULL, 0, slots * plan->packetSize, &buffer);
    uint8_t *window = buffer;
    void *table = NULL;
    uint8_t *frames[128] = {0};
    uint32_t sizes[128] = {0};
    const Copy *c = plan->copies;
    for (uint32_t n = 0; n < plan->packets; ++n) {
        uint32_t slot = n % slots;
        if (slot == 0) {
            uint32_t count = plan->packets - n < slots ? plan->packets - n : slots;
            MapRead(m, window, plan->firstPacket + (uint64_t)n * plan->packetSize, count * plan->packetSize);
        }
        const uint8_t *packet = window + (size_t)slot * plan->packetSize;
        HeapFree(NULL, table);
        table = NULL;
        HeapAlloc(NULL, 1, plan->entries[n] * (uint32_t)sizeof(ASFDemuxerPayloadRecord), &table);
        for (const Copy *end = plan->copies + plan->copiesEnd[n]; c < end; ++c) {
            uint8_t **frame = &frames[c->slot];
            if (c->newBlock) {
                HeapFree(NULL, *frame);
                void *block = NULL;
                HeapAlloc(NULL, 0, c->newBlock, &block);
                *frame = block;
                sizes[c->slot] = c->newBlock - 4;
            }
            memcpy(*frame + c->to, packet + c->from, c->size);
            if (c->completes) {
                ++r.frames;
                r.frameBytes += sizes[c->slot];
                HeapFree(NULL, *frame);
                *frame = NULL;
            }
        }
    }
    for (int i = 0; i < 128; ++i) HeapFree(NULL, frames[i]);
    HeapFree(NULL, table);
    HeapFree(NULL, window);
    r.seconds = Now() - start;
    return r;
}

/* ---- libavformat ---- */

#ifndef VX7_BENCH_WITHOUT_LIBAV
typedef struct {
    const Mapping *m;
    size_t position;
} AvInput;

static int AvRead(void *opaque, uint8_t *buffer, int size) {
    AvInput *in = opaque;
    size_t n = in->m->size - in->position;
    if ((size_t)size < n) n = (size_t)size;
    if (n == 0) return AVERROR_EOF;
    memcpy(buffer, in->m->data + in->position, n);
    in->position += n;
    return (int)n;
}

static int64_t AvSeek(void *opaque, int64_t offset, int whence) {
    AvInput *in = opaque;
    if (whence == AVSEEK_SIZE) return (int64_t)in->m->size;
    whence &= ~AVSEEK_FORCE;
    int64_t base = whence == SEEK_CUR ? (int64_t)in->position : whence == SEEK_END ? (int64_t)in->m->size : 0;
    int64_t target = base + offset;
    if (target < 0 || target > (int64_t)in->m->size) return -1;
    in->position = (size_t)target;
    return target;
}

/* Over the same memory mapping as the demuxer, through libavformat's own I/O layer (`path`
 * null), or with libavformat reading the file itself. */
static Result DemuxLibav(Mapping *m, const char *path) {
    Result r = {0, 0, 0};
    double start = Now();
    AvInput input = {m, 0};
    enum { kBufferSize = 64 * 1024 };
    AVIOContext *io = NULL;
    AVFormatContext *fmt = avformat_alloc_context();
    if (!path) {
        uint8_t *buffer = av_malloc(kBufferSize);
        io = avio_alloc_context(buffer, kBufferSize, 0, &input, AvRead, NULL, AvSeek);
        fmt->pb = io;
    }
    if (avformat_open_input(&fmt, path, av_find_input_format("asf"), NULL) < 0) Fail("avformat_open_input", -1);
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        ++r.frames;
        r.frameBytes += (uint64_t)pkt->size;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    r.seconds = Now() - start;
    return r;
}
#endif

/* ---- side by side ---- */

static const char *gPath;

static Result RunCopy(Mapping *m) { return CopyOnce(m); }
static Result RunASF(Mapping *m) { return DemuxASF(m); }
static Result RunFloor(Mapping *m) { return Floor(m); }
#ifndef VX7_BENCH_WITHOUT_LIBAV
static Result RunLibav(Mapping *m) { return DemuxLibav(m, NULL); }
static Result RunLibavFile(Mapping *m) { return DemuxLibav(m, gPath); }
#endif

typedef struct {
    const char *name;
    const char *label;
    Result (*run)(Mapping *);
    double *seconds;
    Result last;
} Contender;

static Contender gAll[] = {
    {"copy", "one copy of the file", RunCopy, NULL, {0, 0, 0}},
    {"floor", "the floor (no parsing)", RunFloor, NULL, {0, 0, 0}},
    {"asf", "vx7 ASFDemuxerNextFrame", RunASF, NULL, {0, 0, 0}},
#ifndef VX7_BENCH_WITHOUT_LIBAV
    {"libav", "libavformat, same mapping", RunLibav, NULL, {0, 0, 0}},
    {"libav-file", "libavformat, file itself", RunLibavFile, NULL, {0, 0, 0}},
#endif
};
enum { kContenders = sizeof gAll / sizeof gAll[0] };

static const Contender *Find(const char *name) {
    for (int i = 0; i < kContenders; ++i)
        if (strcmp(gAll[i].name, name) == 0 && gAll[i].seconds) return &gAll[i];
    return NULL;
}

/* The median of the rounds' own ratios (the peer's time over ours): the two runs of a round
 * share the machine's load of the moment. */
static void Ratio(const char *ours, const char *peer, const char *what, const char *aim, int rounds) {
    const Contender *a = Find(ours), *b = Find(peer);
    if (!a || !b) return;
    double *r = malloc(sizeof(double) * (size_t)rounds);
    for (int i = 0; i < rounds; ++i) r[i] = b->seconds[i] / a->seconds[i];
    printf("  speed of %-48s %5.2fx  %s\n", what, Median(r, rounds), aim);
    free(r);
    if (strcmp(peer, "copy") != 0 && strcmp(ours, "copy") != 0 &&
        (a->last.frames != b->last.frames || a->last.frameBytes != b->last.frameBytes))
        printf("    note: %s delivered %llu frames of %llu bytes, %s %llu of %llu\n", b->label,
               (unsigned long long)b->last.frames, (unsigned long long)b->last.frameBytes, a->label,
               (unsigned long long)a->last.frames, (unsigned long long)a->last.frameBytes);
}

/* The processor's name as the kernel gives it. */
static void PrintProcessor(void) {
    FILE *f = fopen("/proc/cpuinfo", "r");
    char line[512];
    const char *name = "unknown";
    while (f && fgets(line, sizeof line, f)) {
        if (strncmp(line, "model name", 10) == 0 || strncmp(line, "Processor", 9) == 0) {
            char *colon = strchr(line, ':');
            if (!colon) continue;
            name = colon + 2;
            line[strcspn(line, "\n")] = 0;
            break;
        }
    }
    printf("processor: %s (%ld online)\n", name, sysconf(_SC_NPROCESSORS_ONLN));
    if (f) fclose(f);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: asf_bench FILE [ROUNDS [all|copy|asf|floor|libav|libav-file]]\n");
        return 2;
    }
    gPath = argv[1];
    int rounds = argc > 2 ? atoi(argv[2]) : 21;
    if (rounds < 1) rounds = 1;
    const char *only = argc > 3 ? argv[3] : "all";
    int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    Mapping m = {NULL, (size_t)st.st_size};
    void *p = mmap(NULL, m.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    m.data = p;
    PlanFloor(&m);
    /* The copy's buffer is touched once beforehand: the copy, not the kernel's page faults. */
    gCopyTarget = malloc(kWindowBytes);
    memset(gCopyTarget, 0, kWindowBytes);
#ifndef VX7_BENCH_WITHOUT_LIBAV
    av_log_set_level(AV_LOG_ERROR);
#endif

    Contender *chosen[kContenders];
    int count = 0;
    for (int i = 0; i < kContenders; ++i) {
        if (strcmp(only, "all") != 0 && strcmp(only, gAll[i].name) != 0) continue;
        gAll[i].seconds = calloc((size_t)rounds, sizeof(double));
        chosen[count++] = &gAll[i];
    }
    if (count == 0) {
        fprintf(stderr, "no contender named %s\n", only);
        return 2;
    }
    /* One warm-up run each (page cache, heap, libraries), then the rounds, each starting
     * with another contender. */
    for (int k = 0; k < count; ++k) chosen[k]->run(&m);
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < count; ++k) {
            Contender *c = chosen[(round + k) % count];
            c->last = c->run(&m);
            c->seconds[round] = c->last.seconds;
        }
    }

    const double mb = (double)m.size / 1e6;
    PrintProcessor();
    printf("%s: %.1f MB, %u packets of %u bytes, %llu frames; medians of %d rounds\n", argv[1], mb, gPlan.packets,
           gPlan.packetSize, (unsigned long long)gPlan.frames, rounds);
    for (int i = 0; i < kContenders; ++i) {
        const Contender *c = &gAll[i];
        if (!c->seconds) continue;
        const double s = Median(c->seconds, rounds);
        if (strcmp(c->name, "copy") == 0)
            printf("  %-28s %8.2f ms %9.1f MB/s\n", c->label, s * 1e3, mb / s);
        else
            printf("  %-28s %8.2f ms %9.1f MB/s  (%llu frames, %llu bytes)\n", c->label, s * 1e3, mb / s,
                   (unsigned long long)c->last.frames, (unsigned long long)c->last.frameBytes);
    }
    Ratio("asf", "floor", "vx7 / the floor:", "(aim >= 1.0)", rounds);
    Ratio("asf", "libav", "vx7 / libavformat on the same mapping:", "(aim >= 1.05; goal 1.3)", rounds);
    Ratio("libav", "floor", "libavformat on the same mapping / the floor:", "", rounds);
    Ratio("asf", "libav-file", "vx7 / libavformat reading the file:", "", rounds);
    Ratio("floor", "copy", "the floor / one copy:", "", rounds);
    munmap(p, m.size);
    close(fd);
    return 0;
}
