// asfinfo FILE: prints what the ASF demuxer makes of a file's header, as JSON.
// With --frames, --seek TIME or --count N (before or after FILE) it lists frames instead.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>

#include "asfdemuxer.h"
#include "file_source.h"
#include "frames.h"
#include "header_json.h"
#include "heap_callbacks.h"
#include "mediametadata.h"
#include "tool_version.h"

namespace {

constexpr char kUsage[] = "usage: asfinfo [--frames] [--seek TIME] [--count N] FILE\n"
                          "       asfinfo --help | --version\n"
                          "  without options   the parsed header as one indented JSON document (each stream's\n"
                          "                    codecName, the header's protection objects), with the\n"
                          "                    file's tags (name: text), chapters (start, end in ms, title)\n"
                          "                    and pictures (mime, size, offset of the image bytes)\n"
                          "  --frames          one JSON line per frame: stream, size, time (100 ns), key, crc32\n"
                          "  --seek TIME       seeks to TIME (100-nanosecond units) first and prints the result\n"
                          "  --count N         lists at most N frames\n"
                          "Exit 0 when the file was read whole; 1 when nothing could be read (an unreadable\n"
                          "file or a header the demuxer rejects: \"error <code> [<name>]\" on stderr); 3 when\n"
                          "only part could: the frames stop at a malformed or cut data packet, after the\n"
                          "frames before it, with one line on stderr naming the file, the packet and its offset;\n"
                          "2 for a wrong command line.\n";

int Usage() {
    std::fputs(kUsage, stderr);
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
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            return PrintToolVersion("asfinfo");
        } else if (arg == "--frames") {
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

    FileSource source;
    if (!OpenToolInput("asfinfo", path, source)) return 1;

    ASFDemuxerRecord *demuxer = nullptr;
    const int err = ASFDemuxerNew(&demuxer, source.size, ReadFileSource, &source, media::HeapAllocProc,
                                  media::HeapFreeProc, nullptr);
    int exitCode = 0;
    if (err != 0) {
        PrintError(err);
        exitCode = 1;
    } else if (listFrames) {
        options.file = path;
        exitCode = PrintFrameListing(demuxer, options, stdout);
    } else {
        MediaMetadata *metadata = nullptr;
        ASFDemuxerProtection *protection = nullptr;
        int readErr = ASFDemuxerMetadataRead(demuxer, &metadata);
        if (readErr == 0) readErr = ASFDemuxerProtectionRead(demuxer, &protection);
        if (readErr != 0) {
            PrintError(readErr);
            exitCode = 1;
        } else {
            PrintHeaderJson(demuxer, *metadata, *protection, stdout);
        }
        ASFDemuxerProtectionDispose(protection);
        MediaMetadataDispose(metadata);
    }
    ASFDemuxerDispose(demuxer);
    return exitCode;
}
