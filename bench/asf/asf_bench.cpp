// Demuxes every frame of an ASF file through the C interface, with a client whose ReadProc
// copies from a memory-mapped file, side by side with the floor that the interface and its
// records fix and with libavformat (over the same mapping and reading the file itself).
// Each round runs every contender once, in a rotating order, so that the load of a shared
// machine falls on all of them alike; the figures are medians over the rounds. Not a test.
// usage: asf_bench FILE [ROUNDS [all|asf|floor|libav|libav-file]]   (one name: that contender
// alone, for a profiler)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#ifndef VX7_BENCH_WITHOUT_LIBAV
extern "C" {
#include <libavformat/avformat.h>
}
#endif

#include "asf_internal.h"
#include "asfdemuxer.h"
#include "heap_callbacks.h"

namespace {

struct Mapping {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

struct Result {
    double seconds = 0;
    uint64_t frames = 0;
    uint64_t frameBytes = 0;
};

int MapRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *m = static_cast<Mapping *>(refcon);
    if (offset > m->size || size > m->size - offset) return -49;
    std::memcpy(buffer, m->data + offset, size);
    return 0;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[gnu::noinline]] Result DemuxASF(Mapping &m) {
    Result r;
    double start = Now();
    ASFDemuxerRecord *d = nullptr;
    int err = ASFDemuxerNew(&d, m.size, MapRead, &m, media::HeapAllocProc, media::HeapFreeProc, nullptr);
    if (err) {
        std::fprintf(stderr, "ASFDemuxerNew: %d\n", err);
        std::exit(1);
    }
    for (;;) {
        uint8_t *frame = nullptr;
        uint32_t size = 0;
        err = ASFDemuxerNextFrame(d, &frame, &size, nullptr, nullptr, nullptr);
        if (err) break;
        ++r.frames;
        r.frameBytes += size;
        std::free(frame);
    }
    ASFDemuxerDispose(d);
    r.seconds = Now() - start;
    if (err != errEndOfData) std::fprintf(stderr, "ASFDemuxerNextFrame ended with %d\n", err);
    return r;
}

// One copy that a demuxer cannot avoid: bytes of the packet in hand into a frame block.
struct Copy {
    uint32_t from;     // offset in the packet
    uint32_t to;       // offset in the frame
    uint32_t size;     // bytes copied
    uint32_t newBlock; // when not 0: the frame starts here, in a block of this size
    uint8_t slot;      // the stream's number: one frame under way per stream
    uint8_t completes; // the frame is whole after this copy and goes to the client
};

// What the floor needs to know of the file, taken beforehand from the packets' payload
// entries as the demuxer splits them: where the packets lie, how many entries each holds,
// and every copy into a frame block, in the file's order and interleaving of streams.
struct FloorPlan {
    uint64_t firstPacket = 0;
    uint32_t packetSize = 0;
    std::vector<uint32_t> entries;   // per packet
    std::vector<uint32_t> copiesEnd; // per packet: end of its copies in `copies`
    std::vector<Copy> copies;
    uint64_t frames = 0;
};

FloorPlan PlanFloor(Mapping &m) {
    FloorPlan plan;
    ASFDemuxerRecord *d = nullptr;
    if (ASFDemuxerNew(&d, m.size, MapRead, &m, media::HeapAllocProc, media::HeapFreeProc, nullptr) != 0) {
        std::fprintf(stderr, "ASFDemuxerNew failed\n");
        std::exit(1);
    }
    plan.firstPacket = d->firstPacketOffset;
    plan.packetSize = d->maxDataPacketSize;
    // Frame assembly as the interface defines it, per stream number.
    struct Assembly {
        bool underway = false;
        uint32_t time = 0, size = 0, filled = 0;
    } streams[128];
    for (uint32_t n = 0; asf::LoadPacket(d, n) == 0; ++n) {
        plan.entries.push_back(d->payloadCount);
        for (uint32_t i = 0; i < d->payloadCount; ++i) {
            const ASFDemuxerPayloadRecord &e = d->payloads[i];
            if (!e.stream) continue;
            Assembly &a = streams[e.streamNumber];
            Copy c{static_cast<uint32_t>(e.data - d->packetBuffer), e.offsetIntoObject, 0, 0, e.streamNumber, 0};
            if (!(a.underway && (!e.hasTime || e.time == a.time))) {
                if (e.offsetIntoObject != 0 || e.objectSize == 0) continue;
                a = {true, e.time, e.objectSize, 0};
                c.newBlock = e.objectSize + 4;
            }
            if (e.offsetIntoObject < a.size) c.size = std::min(e.dataSize, a.size - e.offsetIntoObject);
            a.filled += c.size;
            if (a.filled == a.size) {
                c.completes = 1;
                a.underway = false;
                ++plan.frames;
            }
            plan.copies.push_back(c);
        }
        plan.copiesEnd.push_back(static_cast<uint32_t>(plan.copies.size()));
    }
    ASFDemuxerDispose(d);
    return plan;
}

// The work that the interface and its records fix for any demuxer behind them, and nothing
// else: every packet read through the ReadProc into the one packet buffer; a zero-filled
// payload table of the packet's own entry count, allocated for each packet and released
// with the next; every frame's bytes copied into a block of its own, allocated at its final
// size plus 4 when its first bytes come and released (as a client does) once it is whole,
// with the streams' frames under way side by side as the file interleaves them. Not one
// byte of a packet is parsed: the copies were planned beforehand.
[[gnu::noinline]] Result Floor(Mapping &m, const FloorPlan &plan) {
    Result r;
    double start = Now();
    void *buffer = nullptr;
    media::HeapAllocProc(nullptr, 0, plan.packetSize, &buffer);
    auto *packet = static_cast<uint8_t *>(buffer);
    void *table = nullptr;
    uint8_t *frames[128] = {};
    uint32_t sizes[128] = {};
    const Copy *c = plan.copies.data();
    for (size_t n = 0; n < plan.entries.size(); ++n) {
        media::HeapFreeProc(nullptr, table);
        table = nullptr;
        MapRead(&m, packet, plan.firstPacket + uint64_t(n) * plan.packetSize, plan.packetSize);
        media::HeapAllocProc(nullptr, 1, plan.entries[n] * uint32_t{sizeof(ASFDemuxerPayloadRecord)}, &table);
        for (const Copy *end = plan.copies.data() + plan.copiesEnd[n]; c < end; ++c) {
            uint8_t *&frame = frames[c->slot];
            if (c->newBlock) {
                media::HeapFreeProc(nullptr, frame);
                void *block = nullptr;
                media::HeapAllocProc(nullptr, 0, c->newBlock, &block);
                frame = static_cast<uint8_t *>(block);
                sizes[c->slot] = c->newBlock - 4;
            }
            std::memcpy(frame + c->to, packet + c->from, c->size);
            if (c->completes) {
                ++r.frames;
                r.frameBytes += sizes[c->slot];
                media::HeapFreeProc(nullptr, frame);
                frame = nullptr;
            }
        }
    }
    for (uint8_t *frame : frames) media::HeapFreeProc(nullptr, frame);
    media::HeapFreeProc(nullptr, table);
    media::HeapFreeProc(nullptr, packet);
    r.seconds = Now() - start;
    return r;
}

#ifndef VX7_BENCH_WITHOUT_LIBAV
struct AvInput {
    Mapping *m;
    size_t position;
};

int AvRead(void *opaque, uint8_t *buffer, int size) {
    auto *in = static_cast<AvInput *>(opaque);
    size_t n = std::min(static_cast<size_t>(size), in->m->size - in->position);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buffer, in->m->data + in->position, n);
    in->position += n;
    return static_cast<int>(n);
}

int64_t AvSeek(void *opaque, int64_t offset, int whence) {
    auto *in = static_cast<AvInput *>(opaque);
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(in->m->size);
    whence &= ~AVSEEK_FORCE;
    int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(in->position)
                   : whence == SEEK_END ? static_cast<int64_t>(in->m->size)
                                        : 0;
    int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(in->m->size)) return -1;
    in->position = static_cast<size_t>(target);
    return target;
}

// Over the same memory mapping as the demuxer, through libavformat's own I/O layer
// (`path` null), or with libavformat reading the file itself.
Result DemuxLibav(Mapping &m, const char *path) {
    Result r;
    double start = Now();
    AvInput input{&m, 0};
    constexpr int kBufferSize = 64 * 1024;
    AVIOContext *io = nullptr;
    AVFormatContext *fmt = avformat_alloc_context();
    if (!path) {
        auto *buffer = static_cast<uint8_t *>(av_malloc(kBufferSize));
        io = avio_alloc_context(buffer, kBufferSize, 0, &input, AvRead, nullptr, AvSeek);
        fmt->pb = io;
    }
    if (avformat_open_input(&fmt, path, av_find_input_format("asf"), nullptr) < 0) {
        std::fprintf(stderr, "avformat_open_input failed\n");
        std::exit(1);
    }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        ++r.frames;
        r.frameBytes += pkt->size;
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

struct Contender {
    const char *name;
    const char *label;
    Result (*run)(Mapping &, const FloorPlan &, const char *path);
    std::vector<double> seconds{};
    Result last{};
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: asf_bench FILE [ROUNDS [all|asf|floor|libav|libav-file]]\n");
        return 2;
    }
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 21);
    const std::string_view only = argc > 3 ? argv[3] : "all";
    int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    Mapping m;
    m.size = static_cast<size_t>(st.st_size);
    void *p = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    m.data = static_cast<const uint8_t *>(p);
    const FloorPlan plan = PlanFloor(m);

    std::vector<Contender> all = {
        {"asf", "vx7 ASFDemuxerNextFrame", [](Mapping &m, const FloorPlan &, const char *) { return DemuxASF(m); }},
        {"floor", "floor (no parsing)", [](Mapping &m, const FloorPlan &plan, const char *) { return Floor(m, plan); }},
#ifndef VX7_BENCH_WITHOUT_LIBAV
        {"libav", "libavformat, same mapping",
         [](Mapping &m, const FloorPlan &, const char *) { return DemuxLibav(m, nullptr); }},
        {"libav-file", "libavformat, file itself",
         [](Mapping &m, const FloorPlan &, const char *path) { return DemuxLibav(m, path); }},
#endif
    };
#ifndef VX7_BENCH_WITHOUT_LIBAV
    av_log_set_level(AV_LOG_ERROR);
#endif
    std::vector<Contender> chosen;
    for (const Contender &c : all)
        if (only == "all" || only == c.name) chosen.push_back(c);
    if (chosen.empty()) {
        std::fprintf(stderr, "no contender named %.*s\n", static_cast<int>(only.size()), only.data());
        return 2;
    }

    // One warm-up run each (page cache, heap, libraries), then the rounds, each starting
    // with another contender.
    for (Contender &c : chosen) c.run(m, plan, argv[1]);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < chosen.size(); ++k) {
            Contender &c = chosen[(round + k) % chosen.size()];
            c.last = c.run(m, plan, argv[1]);
            c.seconds.push_back(c.last.seconds);
        }
    }

    const double mb = m.size / 1e6;
    std::printf("%s: %.1f MB, %zu packets of %u bytes, %llu frames; medians of %d rounds\n", argv[1], mb,
                plan.entries.size(), plan.packetSize, static_cast<unsigned long long>(plan.frames), rounds);
    for (const Contender &c : chosen) {
        const double s = Median(c.seconds);
        std::printf("  %-28s %8.2f ms %9.1f MB/s  (%llu frames, %llu bytes)\n", c.label, s * 1e3, mb / s,
                    static_cast<unsigned long long>(c.last.frames), static_cast<unsigned long long>(c.last.frameBytes));
    }
    // Each ratio is the median of the rounds' own ratios: the two runs of a round share the
    // machine's load of the moment.
    auto find = [&](const char *name) -> const Contender * {
        for (const Contender &c : chosen)
            if (std::strcmp(c.name, name) == 0) return &c;
        return nullptr;
    };
    const Contender *asf = find("asf");
    auto ratio = [&](const char *peer, const char *what, const char *aim) {
        const Contender *other = find(peer);
        if (!asf || !other) return;
        std::vector<double> r;
        for (int i = 0; i < rounds; ++i) r.push_back(other->seconds[i] / asf->seconds[i]);
        std::printf("  speed of vx7 / %-32s %5.2fx  %s\n", what, Median(r), aim);
        if (other->last.frames != asf->last.frames || other->last.frameBytes != asf->last.frameBytes)
            std::printf("    note: %s delivered %llu frames of %llu bytes, vx7 %llu of %llu\n", other->label,
                        static_cast<unsigned long long>(other->last.frames),
                        static_cast<unsigned long long>(other->last.frameBytes),
                        static_cast<unsigned long long>(asf->last.frames),
                        static_cast<unsigned long long>(asf->last.frameBytes));
    };
    ratio("floor", "the floor:", "(aim >= 0.95)");
    ratio("libav", "libavformat on the same mapping:", "(aim >= 1.05)");
    ratio("libav-file", "libavformat reading the file:", "");
    munmap(p, m.size);
    close(fd);
    return 0;
}
