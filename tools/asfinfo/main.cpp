// asfinfo FILE: prints what the ASF demuxer makes of a file's header, as JSON.
// With --frames, --seek TIME or --count N (before or after FILE) it lists frames instead.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "asfdemuxer.h"
#include "frames.h"
#include "header_json.h"

namespace {

constexpr int kReadError = -49; // what the media probe's reader answers

struct FileReader {
    FILE *file = nullptr;
    uint64_t size = 0;
};

int ReadFromFile(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *reader = static_cast<FileReader *>(readRefcon);
    if (offset > reader->size || size > reader->size - offset) return kReadError;
    if (size == 0) return 0;
    if (fseeko(reader->file, static_cast<off_t>(offset), SEEK_SET) != 0) return kReadError;
    if (std::fread(buffer, 1, size, reader->file) != size) return kReadError;
    return 0;
}

int HeapAlloc(void *, int zeroFill, uint32_t size, void **block) {
    *block = zeroFill ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    return *block ? 0 : -1;
}

void HeapFree(void *, void *block) { std::free(block); }


int Usage() {
    std::fputs("usage: asfinfo [--frames] [--seek TIME] [--count N] FILE\n"
               "  TIME in 100-nanosecond units; without options prints the header as JSON\n",
               stderr);
    return 2;
}

template <typename T>
std::optional<T> ParseInteger(const char *text) {
    if (!text || !*text) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    T value;
    if constexpr (std::is_signed_v<T>) value = std::strtoll(text, &end, 10);
    else {
        if (*text == '-') return std::nullopt;
        value = std::strtoull(text, &end, 10);
    }
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char **argv) {
    const char *path = nullptr;
    bool listFrames = false;
    FrameListingOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames") {
            listFrames = true;
        } else if (arg == "--seek" || arg == "--count") {
            if (i + 1 >= argc) return Usage();
            const char *value = argv[++i];
            if (arg == "--seek") {
                options.seekTime = ParseInteger<long long>(value);
                if (!options.seekTime) return Usage();
            } else {
                options.count = ParseInteger<unsigned long long>(value);
                if (!options.count) return Usage();
            }
            listFrames = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage();
        } else if (!path) {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path) return Usage();

    FileReader reader;
    reader.file = std::fopen(path, "rb");
    struct stat info {};
    if (!reader.file || fstat(fileno(reader.file), &info) != 0) {
        std::fprintf(stderr, "asfinfo: cannot open %s: %s\n", path, std::strerror(errno));
        if (reader.file) std::fclose(reader.file);
        return 1;
    }
    reader.size = static_cast<uint64_t>(info.st_size);

    ASFDemuxerRecord *demuxer = nullptr;
    const int err = ASFDemuxerNew(&demuxer, reader.size, ReadFromFile, &reader, HeapAlloc, HeapFree, nullptr);
    int exitCode = 0;
    if (err != 0) {
        PrintError(err);
        exitCode = 1;
    } else if (listFrames) {
        exitCode = PrintFrameListing(demuxer, options, stdout);
    } else {
        PrintHeaderJson(demuxer, stdout);
    }
    ASFDemuxerDispose(demuxer);
    std::fclose(reader.file);
    return exitCode;
}
