// Demuxes every frame of an ASF file through the C interface, with a client whose ReadProc
// copies from a memory-mapped file, and compares with libavformat (av_read_frame over the
// same mapping) and with a plain copy of the file's bytes. Not a test: prints figures.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "asfdemuxer.h"

namespace {

struct Mapping {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

struct Result {
    double seconds = 1e30;
    uint64_t frames = 0;
    uint64_t frameBytes = 0;
};

int MapRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *m = static_cast<Mapping *>(refcon);
    if (offset > m->size || size > m->size - offset) return -49;
    std::memcpy(buffer, m->data + offset, size);
    return 0;
}

int HeapAlloc(void *, int zeroFill, uint32_t size, void **block) {
    *block = zeroFill ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    return *block ? 0 : -1;
}

void HeapFree(void *, void *block) { std::free(block); }

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Result DemuxASF(Mapping &m) {
    Result r;
    double start = Now();
    ASFDemuxerRecord *d = nullptr;
    int err = ASFDemuxerNew(&d, m.size, MapRead, &m, HeapAlloc, HeapFree, nullptr);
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
    int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(in->position) : whence == SEEK_END ? static_cast<int64_t>(in->m->size) : 0;
    int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(in->m->size)) return -1;
    in->position = static_cast<size_t>(target);
    return target;
}

// Over the same memory mapping as the demuxer (`path` null), or through libavformat's own
// file reading.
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

// The least a reader does: every byte of the file once, through a packet-sized buffer.
Result PlainCopy(Mapping &m, size_t chunk) {
    Result r;
    std::vector<uint8_t> buffer(chunk);
    double start = Now();
    volatile uint8_t sink = 0;
    for (size_t at = 0; at < m.size; at += chunk) {
        size_t n = std::min(chunk, m.size - at);
        std::memcpy(buffer.data(), m.data + at, n);
        sink = sink + buffer[n - 1];
    }
    r.seconds = Now() - start;
    r.frameBytes = m.size;
    return r;
}

// The copies a client of this interface cannot avoid, and nothing else: every packet into a
// packet buffer, then its bytes into frame blocks of the file's own frame sizes, each block
// allocated and freed as a client does. No parsing: the floor under any demuxer built on
// one ReadProc call per packet and frames handed out as blocks of their own.
Result TwoCopyFloor(Mapping &m, uint64_t firstPacket, size_t packetSize, const std::vector<uint32_t> &frameSizes) {
    Result r;
    std::vector<uint8_t> packet(packetSize);
    constexpr size_t kHeaderBytes = 40; // about what packet and payload headers take
    double start = Now();
    size_t next = 0;
    uint8_t *frame = nullptr;
    uint32_t filled = 0;
    for (uint64_t at = firstPacket; at + packetSize <= m.size && next < frameSizes.size(); at += packetSize) {
        MapRead(&m, packet.data(), at, static_cast<uint32_t>(packetSize));
        size_t offset = kHeaderBytes;
        while (offset < packetSize && next < frameSizes.size()) {
            const uint32_t size = frameSizes[next];
            if (!frame) frame = static_cast<uint8_t *>(std::malloc(size + 4u));
            const size_t n = std::min<size_t>(size - filled, packetSize - offset);
            std::memcpy(frame + filled, packet.data() + offset, n);
            filled += static_cast<uint32_t>(n);
            offset += n;
            if (filled == size) {
                ++r.frames;
                r.frameBytes += size;
                std::free(frame);
                frame = nullptr;
                filled = 0;
                ++next;
            }
        }
    }
    std::free(frame);
    r.seconds = Now() - start;
    return r;
}

template <typename F>
Result Best(int runs, F run) {
    Result best;
    for (int i = 0; i < runs; ++i) {
        Result r = run();
        if (r.seconds < best.seconds) best = r;
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: asf_bench FILE [RUNS] [asf|libav|libav-file|copy|floor|all]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const char *only = argc > 3 ? argv[3] : "all";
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
    av_log_set_level(AV_LOG_ERROR);

    // Packet size for the plain copy: what the demuxer reads per packet.
    uint32_t packetSize = 3200;
    {
        ASFDemuxerRecord *d = nullptr;
        if (ASFDemuxerNew(&d, m.size, MapRead, &m, HeapAlloc, HeapFree, nullptr) == 0 && d->maxDataPacketSize)
            packetSize = d->maxDataPacketSize;
        ASFDemuxerDispose(d);
    }

    const double mb = m.size / 1e6;
    auto show = [&](const char *name, const Result &r) {
        std::printf("%-12s %9.3f s %10.1f MB/s %12.0f frames/s  (%llu frames, %llu bytes)\n", name, r.seconds,
                    mb / r.seconds, r.frames / r.seconds, static_cast<unsigned long long>(r.frames),
                    static_cast<unsigned long long>(r.frameBytes));
    };
    std::printf("file %s: %.1f MB, packets of %u bytes, best of %d runs\n", argv[1], mb, packetSize, runs);
    bool all = std::strcmp(only, "all") == 0;
    Result asf, libav, libavFile, copy, floor;
    if (all || !std::strcmp(only, "asf")) show("vx7 asf", asf = Best(runs, [&] { return DemuxASF(m); }));
    if (all || !std::strcmp(only, "libav")) show("libavformat", libav = Best(runs, [&] { return DemuxLibav(m, nullptr); }));
    if (all || !std::strcmp(only, "libav-file"))
        show("lavf (file)", libavFile = Best(runs, [&] { return DemuxLibav(m, argv[1]); }));
    if (all || !std::strcmp(only, "copy")) show("plain copy", copy = Best(runs, [&] { return PlainCopy(m, packetSize); }));
    if (all || !std::strcmp(only, "floor")) {
        std::vector<uint32_t> frameSizes;
        uint64_t firstPacket = 0;
        ASFDemuxerRecord *d = nullptr;
        if (ASFDemuxerNew(&d, m.size, MapRead, &m, HeapAlloc, HeapFree, nullptr) == 0) {
            firstPacket = d->firstPacketOffset;
            uint8_t *frame = nullptr;
            uint32_t size = 0;
            while (ASFDemuxerNextFrame(d, &frame, &size, nullptr, nullptr, nullptr) == 0) {
                frameSizes.push_back(size);
                std::free(frame);
            }
        }
        ASFDemuxerDispose(d);
        show("two copies", floor = Best(runs, [&] { return TwoCopyFloor(m, firstPacket, packetSize, frameSizes); }));
    }
    if (all) {
        std::printf("vx7 / libavformat over the same mapping: %.2fx bytes/s, %.2fx frames/s (aim >= 2)\n",
                    libav.seconds / asf.seconds, (asf.frames / asf.seconds) / (libav.frames / libav.seconds));
        std::printf("vx7 / libavformat reading the file itself: %.2fx bytes/s, %.2fx frames/s\n",
                    libavFile.seconds / asf.seconds, (asf.frames / asf.seconds) / (libavFile.frames / libavFile.seconds));
        std::printf("vx7 / plain copy:  %.2fx (aim >= 0.5)\n", copy.seconds / asf.seconds);
        std::printf("vx7 / two copies and nothing else:  %.2fx\n", floor.seconds / asf.seconds);
        if (asf.frames != libav.frames)
            std::printf("note: frame counts differ (vx7 %llu, libavformat %llu)\n",
                        static_cast<unsigned long long>(asf.frames), static_cast<unsigned long long>(libav.frames));
    }
    munmap(p, m.size);
    close(fd);
    return 0;
}
