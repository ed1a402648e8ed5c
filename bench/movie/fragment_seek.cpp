// Reads and time of a seek in a fragmented movie: MovieSampleWalkSeek on the first track (the
// video of the benchmark's movie) to each time given, each on a fresh walk, the median over
// repetitions; a report, not a test. The reads are the seek's alone (the movie is opened
// once, before).
// usage: fragment_seek FILE REPETITIONS SECONDS...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "heap_callbacks.h"
#include "movie.h"
#include "movie_samples.h"

namespace {

// Times seeks by handing the movie library a reader callback that counts its own calls and bytes.
// main fills a FileReader, opens the movie through PRead, then for each requested time runs a seek
// repeatedly and prints one table row. The counters only grow, so a seek's cost is the difference
// between two snapshots of them.
struct FileReader {
    int fd = -1;
    uint64_t size = 0;
    uint64_t reads = 0;
    uint64_t bytes = 0;
};

int PRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *r = static_cast<FileReader *>(refcon);
    // Counted before the range check, so a refused request still adds one read and its full size.
    ++r->reads;
    r->bytes += size;
    // Testing the offset first keeps the subtraction from wrapping: with a 100-byte file, offset
    // 90 and size 20 give 20 > 10, refused.
    if (offset > r->size || size > r->size - offset) return -49;
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t done = 0; done < size;) {
        const ssize_t n = pread(r->fd, out + done, size - done, static_cast<off_t>(offset + done));
        // pread may return fewer bytes than asked, hence the loop; zero means end of file and must
        // fail, or the loop would never finish.
        if (n <= 0) return -49;
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count this takes the upper middle value: of four sorted times, the third.
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fputs("usage: fragment_seek FILE REPETITIONS SECONDS...\n", stderr);
        return 2;
    }
    FileReader file;
    file.fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (file.fd < 0 || fstat(file.fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    file.size = static_cast<uint64_t>(st.st_size);
    // Text that is not a number gives 0, raised to 1 so that each row has a measurement.
    const int repetitions = std::max(1, std::atoi(argv[2]));
    Movie *movie = nullptr;
    if (int err = MovieNew(&movie, 0, PRead, &file, media::HeapAllocProc, media::HeapFreeProc, nullptr)) {
        std::fprintf(stderr, "error %d\n", err);
        return 1;
    }
    const MovieMedia *media = movie->tracks ? movie->tracks->media : nullptr;
    if (!media) return 1;
    std::printf("%-10s %10s %12s %10s %12s %8s\n", "seek to", "reads", "bytes read", "ms", "landed (s)", "index");
    for (int a = 3; a < argc; ++a) {
        const double seconds = std::atof(argv[a]);
        // Seconds become media time units, truncated toward zero: 1.5 s at a time scale of 600 is
        // 900.
        const auto target = static_cast<int64_t>(seconds * media->timeScale);
        std::vector<double> times;
        uint64_t reads = 0, bytes = 0;
        MovieSample landed{};
        for (int r = 0; r < repetitions; ++r) {
            MovieSampleWalk *walk = nullptr;
            if (MovieSampleWalkNew(&walk, media, file.size) != 0) return 1;
            // Taken after the walk exists, so reads made while creating it are left out.
            const uint64_t reads0 = file.reads, bytes0 = file.bytes;
            const auto t0 = std::chrono::steady_clock::now();
            const int result = MovieSampleWalkSeek(walk, target, &landed);
            const auto t1 = std::chrono::steady_clock::now();
            // Overwritten on each pass: the row shows the last repetition's reads and bytes beside
            // the median time.
            reads = file.reads - reads0;
            bytes = file.bytes - bytes0;
            // Disposed before the result is checked, so a failed seek releases its walk too.
            MovieSampleWalkDispose(walk);
            if (result != 0) {
                std::fprintf(stderr, "seek to %g s: error %d\n", seconds, result);
                return 1;
            }
            times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::printf("%-10g %10llu %12llu %10.3f %12.3f %8llu\n", seconds, static_cast<unsigned long long>(reads),
                    static_cast<unsigned long long>(bytes), Median(times), double(landed.pts) / media->timeScale,
                    static_cast<unsigned long long>(landed.index));
    }
    MovieDispose(movie);
    close(file.fd);
    return 0;
}
