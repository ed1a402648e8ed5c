// mediaprobe FILE...: why did this file not open in the player? One JSON line per file
// with the probe's verdict, its reason and what the probe read to reach it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "file_source.h"
#include "heap_callbacks.h"
#include "json_writer.h"
#include "mediaprobe.h"
#include "tool_message.h"
#include "tool_version.h"

namespace {

// The text promises the member names, the container words and the exit status, so a change to
// PrintLine, kContainerNames or main has to be made here too.
constexpr const char *kHelp = "usage: mediaprobe [--] FILE...\n"
                              "       mediaprobe --help | --version\n"
                              "\n"
                              "Answers a user's first question: why did this file not open in the player?\n"
                              "Each FILE is examined exactly as vx7 examines an opened file before it routes it:\n"
                              "an ASF file for encrypted streams, a QuickTime/MP4 movie for codecs the player\n"
                              "lacks and for protected tracks, an FLV file's first audio and video tags. A file\n"
                              "that is not playable goes to its former handler, to Windows Media Player (.jpg\n"
                              ".png .wmv .wma .asf) or else to the player all the same.\n"
                              "\n"
                              "One JSON line per file:\n"
                              "  path       the file as given (bytes that are not UTF-8 show as U+FFFD)\n"
                              "  playable   true when the player gets the file\n"
                              "  container  \"asf\", \"movie\", \"flv\" or \"none\": what the first bytes announced\n"
                              "  reason     the evidence (track and codec, encrypted stream, FLV tag offset and\n"
                              "             codec; a protected track's original format and scheme), or why the\n"
                              "             file could not be opened; empty when nothing was found\n"
                              "  reads      calls of the reader, failed ones included\n"
                              "  bytesRead  bytes the reader delivered\n"
                              "\n"
                              "A file that cannot be opened is playable, as in vx7. Exit status: 0 when every file\n"
                              "was probed, 2 for a usage error.\n";

// Indexed with the ProbeContainer value itself: the order must follow the enumeration's, and a
// value added there needs a name here.
constexpr const char *kContainerNames[] = {"none", "asf", "movie", "flv"};

void PrintLine(JsonWriter &json, const char *path, bool playable, ProbeContainer container, std::string_view reason,
               uint64_t reads, uint64_t bytesRead) {
    // In the Line layout the closing of this outermost object also ends the line, so one call
    // gives one line.
    json.beginObject();
    json.memberString("path", path); // the writer shows bytes that are not UTF-8 as U+FFFD
    json.member("playable", playable);
    json.memberString("container", kContainerNames[container]);
    json.memberString("reason", reason);
    json.member("reads", reads);
    json.member("bytesRead", bytesRead);
    json.endObject();
}

void ProbeOne(JsonWriter &json, const char *path) {
    FileSource source;
    std::string error;
    // A file that cannot be opened goes to the player: playable, with the system's words.
    if (!OpenFileSource(path, source, error)) {
        // Nothing was read, hence the two zeros. The reason carries the system's error text in
        // place of the probe's evidence.
        PrintLine(json, path, true, kProbeContainerNone, error, 0, 0);
        return;
    }
    ProbeVerdict verdict;
    // The probe reads through ReadFileSource with source as its refcon, so source's counters grow
    // during the call. They are passed on afterwards, when they hold the totals for this file.
    ProbeDecide(ReadFileSource, &source, source.size, media::HeapAllocProc, media::HeapFreeProc, nullptr, &verdict);
    PrintLine(json, path, verdict.playable != 0, verdict.container, verdict.reason, source.reads, source.bytesRead);
}

} // namespace

// Options are looked for in the first argument only. In "mediaprobe a.mp4 --help" the second
// argument is taken as a file name.
int main(int argc, char **argv) {
    SetToolSubject("mediaprobe", {});
    int first = 1;
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) return PrintToolVersion("mediaprobe");
    // After "--" a name may begin with a dash. A lone "-" is not an option either: it is taken as
    // the name of a file.
    if (argc >= 2 && std::strcmp(argv[1], "--") == 0) first = 2;
    else if (argc >= 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        return ReportUsageError(std::string("unknown option '") + argv[1] + "'");
    }
    // Covers both a bare command and one that ends after "--", where first is 2 and argc is 2.
    if (first >= argc) return ReportUsageError("no FILE given");
    JsonWriter json(stdout, JsonLayout::Line);
    // Each file has a source of its own, so the counts start from zero for each line, and the
    // lines come in the order of the arguments.
    for (int i = first; i < argc; ++i) ProbeOne(json, argv[i]);
    // A file that could not be opened does not change the status, since its line already tells.
    // The writer's destructor flushes the lines on the way out.
    return 0;
}
