// asfinfo FILE: prints what the ASF demuxer makes of a file's header, as JSON.
// With --frames, --seek TIME or --count N (before or after FILE) it lists frames instead.
#include <cstdio>
#include <optional>
#include <string>

#include "asfdemuxer.h"
#include "file_source.h"
#include "parse_integer.h"
#include "frames.h"
#include "header_json.h"
#include "heap_callbacks.h"
#include "mediametadata.h"
#include "tool_message.h"
#include "tool_version.h"

namespace {

// The exit codes promised here are set elsewhere: main returns 1 itself, and 3 is kExitReadInPart
// from the frame listing. A change to either has to be made in this text as well.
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
                          "file or a header the demuxer rejects); 3 when only part could: the frames stop at a\n"
                          "malformed or cut data packet, after the frames before it; 2 for a wrong command line.\n"
                          "Each failure is one line on stderr: the file, what is wrong and where, the code and\n"
                          "its meaning.\n";

} // namespace

// The command line is read to its end before the file is opened, and the first faulty argument
// ends the run. --help and --version act as soon as they are reached, so a mistake after them goes
// unnoticed. One demuxer then serves either the frame listing or the header document, not both.
int main(int argc, char **argv) {
    SetToolSubject("asfinfo", {});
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
            if (i + 1 >= argc) return ReportUsageError(arg + (arg == "--seek" ? " needs a TIME" : " needs a number N"));
            // Takes the next argument whatever it looks like, so the value in "--seek -5" is not
            // mistaken for an option.
            const char *value = argv[++i];
            if (arg == "--seek") {
                // Ten seconds, for example, is 100000000 in these units.
                options.seekTime = ParseInteger<long long>(value);
                if (!options.seekTime)
                    return ReportUsageError("--seek takes a whole number of 100-nanosecond units, not '" +
                                            std::string(value) + "'");
            } else {
                options.count = ParseInteger<unsigned long long>(value);
                if (!options.count)
                    return ReportUsageError("--count takes a whole number of frames, not '" + std::string(value) + "'");
            }
            // Either option is enough to choose the listing: "--count 5 FILE" lists at most five
            // frames without --frames.
            listFrames = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this test and is taken as the FILE.
            return ReportUsageError("unknown option '" + arg + "'");
        } else if (!path) {
            path = argv[i];
        } else {
            return ReportUsageError("one FILE at a time: '" + std::string(path) + "' and '" + arg + "'");
        }
    }
    if (!path) return ReportUsageError("no FILE given");
    SetToolSubject("asfinfo", path);

    // The demuxer is given this object's address for its reads, so source has to outlive it; the
    // demuxer is disposed of before main returns.
    FileSource source;
    if (!OpenToolInput("asfinfo", path, source)) return 1;

    ASFDemuxerRecord *demuxer = nullptr;
    const int err = ASFDemuxerNew(&demuxer, source.size, ReadFileSource, &source, media::HeapAllocProc,
                                  media::HeapFreeProc, nullptr);
    int exitCode = 0;
    if (err != 0) {
        ReportFailure(DescribeAsfFailure(source, err), err);
        exitCode = 1;
    } else if (listFrames) {
        exitCode = PrintFrameListing(demuxer, options, stdout);
    } else {
        MediaMetadata *metadata = nullptr;
        ASFDemuxerProtection *protection = nullptr;
        int readErr = ASFDemuxerMetadataRead(demuxer, &metadata);
        // Holds the message for the step being tried and moves on only once the metadata has been
        // read, so the report names the read that failed.
        const char *what = "its tags, chapters and pictures cannot be read";
        if (readErr == 0) {
            readErr = ASFDemuxerProtectionRead(demuxer, &protection);
            what = "its protection objects cannot be read";
        }
        if (readErr != 0) {
            ReportFailure(what, readErr);
            exitCode = 1;
        } else {
            // Both pointers are dereferenced, which is why both reads must have succeeded. Nothing
            // has gone to stdout before this point, so a failed read leaves no half-written
            // document.
            PrintHeaderJson(demuxer, *metadata, *protection, stdout);
        }
        // Runs after success and failure alike; when the metadata read fails, protection is still
        // null here.
        ASFDemuxerProtectionDispose(protection);
        MediaMetadataDispose(metadata);
    }
    // Every path that called ASFDemuxerNew ends here, a failed one included, with whatever pointer
    // that call left.
    ASFDemuxerDispose(demuxer);
    return exitCode;
}
