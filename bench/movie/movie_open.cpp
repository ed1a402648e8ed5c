// Time, read calls and bytes read to build the model of a movie (MovieNew, full and lean)
// against libavformat opening the same file (avformat_open_input, which parses the moov),
// in one process over one file descriptor. A report, not a test.
// usage: movie_open FILE [REPETITIONS [full|lean|peer]]   (the last, for profiling one side alone)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "heap_callbacks.h"
#include "movie.h"

namespace {

// Both sides read through callbacks on one FileReader, which holds the descriptor and the running
// counts. Each open function clears those counts, times a single open and returns the figures as a
// Run; Measure repeats that and condenses the times into a Summary. Since the counts are shared,
// runs must follow one another and copy their figures out before the next begins. main then prints
// a row per contender, with its speed relative to libavformat.
constexpr int kReadError = -49;

struct FileReader {
    int fd = -1;
    uint64_t size = 0;
    uint64_t reads = 0;
    uint64_t bytes = 0;
    uint64_t position = 0; // for the AVIOContext
};

// Delivers the whole range or fails. Calls and requested bytes are counted up front, so refused
// reads show in the figures as well.
int PRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *r = static_cast<FileReader *>(refcon);
    ++r->reads;
    r->bytes += size;
    // Compares against the room left, because offset + size could wrap around. With a file of 100
    // bytes, offset 90 and size 20, 20 > 10 refuses the read.
    if (offset > r->size || size > r->size - offset) return kReadError;
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. A return
    // of 0 means the file ended earlier than its recorded size, and counts as an error.
    while (done < size) {
        const ssize_t n = pread(r->fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) return kReadError;
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

// AVIOContext callbacks over the same descriptor; the counts are of calls that
// libavformat makes for data and of the bytes they return.
int AvRead(void *opaque, uint8_t *buffer, int size) {
    auto *r = static_cast<FileReader *>(opaque);
    // A seek may have left the position at or past the end. libavformat expects AVERROR_EOF there,
    // not a count of 0.
    if (r->position >= r->size) return AVERROR_EOF;
    const ssize_t n = pread(r->fd, buffer, static_cast<size_t>(size), static_cast<off_t>(r->position));
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    ++r->reads;
    r->bytes += static_cast<uint64_t>(n);
    r->position += static_cast<uint64_t>(n);
    return static_cast<int>(n);
}

int64_t AvSeek(void *opaque, int64_t offset, int whence) {
    auto *r = static_cast<FileReader *>(opaque);
    // AVSEEK_FORCE is a flag that can be combined with any mode, so it is masked off before the
    // comparison. AVSEEK_SIZE asks for the size and leaves the position alone.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return static_cast<int64_t>(r->size);
    case SEEK_SET: break;
    case SEEK_CUR: offset += static_cast<int64_t>(r->position); break;
    case SEEK_END: offset += static_cast<int64_t>(r->size); break;
    default: return -1;
    }
    // Only a negative target is refused; one past the end is stored, and the next AvRead reports
    // the end of the file.
    if (offset < 0) return -1;
    r->position = static_cast<uint64_t>(offset);
    return offset;
}

struct Run {
    double seconds = 0;
    uint64_t reads = 0;
    uint64_t bytes = 0;
    uint64_t samples = 0;
    int error = 0;
};

using Clock = std::chrono::steady_clock;

// The clock covers MovieNew alone: counting the samples and disposing of the movie happen after
// t1. The read counts are copied into the Run before either.
Run OpenMovie(FileReader &file, uint8_t lean) {
    file.reads = file.bytes = 0;
    Movie *movie = nullptr;
    const auto t0 = Clock::now();
    const int err = MovieNew(&movie, lean, PRead, &file, media::HeapAllocProc, media::HeapFreeProc, nullptr);
    const auto t1 = Clock::now();
    Run run{std::chrono::duration<double>(t1 - t0).count(), file.reads, file.bytes, 0, err};
    if (movie)
        for (const MovieTrack *t = movie->tracks; t; t = t->next)
            if (t->media) run.samples += t->media->sampleSizeCount ? t->media->sampleSizeCount : t->media->sampleCount;
    MovieDispose(movie);
    return run;
}

// The context's own buffer as libavformat's file protocol would use it.
constexpr int kAvioBufferSize = 32768;

// The timed span includes allocating the I/O buffer and the contexts as well as the open itself;
// teardown lies outside it.
Run OpenAvformat(FileReader &file) {
    file.reads = file.bytes = 0;
    file.position = 0;
    Run run;
    const auto t0 = Clock::now();
    auto *buffer = static_cast<uint8_t *>(av_malloc(kAvioBufferSize));
    AVIOContext *pb = avio_alloc_context(buffer, kAvioBufferSize, 0, &file, AvRead, nullptr, AvSeek);
    AVFormatContext *fmt = avformat_alloc_context();
    fmt->pb = pb;
    // Without a name or a format hint, libavformat probes the format from the data that AvRead
    // supplies.
    run.error = avformat_open_input(&fmt, nullptr, nullptr, nullptr);
    const auto t1 = Clock::now();
    // A failed avformat_open_input frees the context and sets fmt to null, so the streams may be
    // looked at only on success.
    if (run.error == 0)
        for (unsigned i = 0; i < fmt->nb_streams; ++i) run.samples += avformat_index_get_entries_count(fmt->streams[i]);
    avformat_close_input(&fmt);
    // libavformat leaves a caller's own AVIOContext open, so it is released here, after the close
    // that may still use it. The buffer is freed through pb because libavformat may have replaced
    // the one allocated above.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    run.seconds = std::chrono::duration<double>(t1 - t0).count();
    run.reads = file.reads;
    run.bytes = file.bytes;
    return run;
}

// What the full parse found, so that the figures can be read against the file's size.
void PrintTracks(FileReader &file) {
    Movie *movie = nullptr;
    if (MovieNew(&movie, 0, PRead, &file, media::HeapAllocProc, media::HeapFreeProc, nullptr) != 0) return;
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        const MovieMedia *m = t->media;
        if (!m) continue;
        // Unpacks the code from its highest byte down into a terminated string: 0x76696465 becomes
        // "vide".
        const char type[5] = {char(m->handlerType >> 24), char(m->handlerType >> 16), char(m->handlerType >> 8),
                              char(m->handlerType), 0};
        std::printf("track %u %s: %u samples, %u chunks, %u time-to-sample, %u sample-to-chunk, %u composition "
                    "offsets, %u sync samples\n",
                    t->trackID, type, m->sampleCount, m->chunkCount, m->timeToSampleCount, m->sampleToChunkCount,
                    m->compositionOffsetCount, m->syncSampleCount);
    }
    MovieDispose(movie);
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty. An even count
// averages the middle two: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary {
    const char *name = nullptr;
    double median = 0, best = 0;
    Run last;
};

// Stops at the first failing run and keeps it in last, where callers find the error. The warm-up's
// result is dropped, and median and best stay 0 if no run succeeded.
template <typename F>
Summary Measure(const char *name, int repetitions, F &&open) {
    std::vector<double> times;
    Summary s;
    s.name = name;
    open(); // warm: page cache, allocator, first-use code
    for (int i = 0; i < repetitions; ++i) {
        s.last = open();
        if (s.last.error != 0) break;
        times.push_back(s.last.seconds);
    }
    if (!times.empty()) {
        s.median = Median(times);
        s.best = *std::min_element(times.begin(), times.end());
    }
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPETITIONS [full|lean|peer]]\n", argv[0]);
        return 2;
    }
    // Text that is not a number becomes 0 in atoi and is raised to 1, so at least one measured run
    // takes place.
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    FileReader file;
    file.fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file.fd < 0 || fstat(file.fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    file.size = static_cast<uint64_t>(st.st_size);
    av_log_set_level(AV_LOG_ERROR);

    // Runs one side without printing a table; the exit status alone tells whether it failed. Any
    // word other than "peer" or "lean" selects the full parse.
    if (argc > 3) {
        const std::string_view only = argv[3];
        const Run run = only == "peer"
                            ? Measure("peer", repetitions, [&] { return OpenAvformat(file); }).last
                            : Measure("movie", repetitions, [&] { return OpenMovie(file, only == "lean"); }).last;
        return run.error != 0;
    }
    // Braced initializers are evaluated in order, so the contenders run one after another. The
    // code below relies on libavformat being row 2.
    const Summary rows[] = {
        Measure("MovieNew (full)", repetitions, [&] { return OpenMovie(file, 0); }),
        Measure("MovieNew (lean)", repetitions, [&] { return OpenMovie(file, 1); }),
        Measure("avformat_open_input", repetitions, [&] { return OpenAvformat(file); }),
    };
    const double peer = rows[2].median;

    std::printf("file %s, %" PRIu64 " bytes, %d repetitions each after one warm-up\n", argv[1], file.size, repetitions);
    PrintTracks(file);
    std::printf("%-22s %12s %12s %8s %12s %10s %10s\n", "", "median ms", "best ms", "reads", "bytes read", "samples",
                "peer/this");
    int status = 0;
    for (const Summary &s : rows) {
        if (s.last.error != 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = "";
            // Only row 2 carries a libavformat error code; for the others the text stays empty and
            // the number stands alone.
            if (&s == &rows[2]) av_strerror(s.last.error, text, sizeof text);
            std::printf("%-22s error %d %s\n", s.name, s.last.error, text);
            status = 1;
            continue;
        }
        // The last column divides libavformat's median by the row's own: 12 ms against 3 ms prints
        // 4.0, so above 1 means faster than libavformat. It prints 0.0 when either median is
        // missing.
        std::printf("%-22s %12.3f %12.3f %8" PRIu64 " %12" PRIu64 " %10" PRIu64 " %10.1f\n", s.name, s.median * 1e3,
                    s.best * 1e3, s.last.reads, s.last.bytes, s.last.samples,
                    s.median > 0 && peer > 0 ? peer / s.median : 0.0);
    }
    close(file.fd);
    return status;
}
