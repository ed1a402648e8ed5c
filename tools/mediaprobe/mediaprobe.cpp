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
#include "tool_version.h"

namespace {

constexpr const char *kUsage = "usage: mediaprobe FILE...   (mediaprobe --help explains)\n";

constexpr const char *kHelp =
    "usage: mediaprobe [--] FILE...\n"
    "       mediaprobe --help | --version\n"
    "\n"
    "Answers a user's first question: why did this file not open in the player?\n"
    "Each FILE is examined exactly as vx7 examines an opened file before it routes it:\n"
    "an ASF file for encrypted streams, a QuickTime/MP4 movie for codecs the player\n"
    "lacks, an FLV file's first audio and video tags. A file that is not playable goes\n"
    "to its former handler, to Windows Media Player (.jpg .png .wmv .wma .asf) or else\n"
    "to the player all the same.\n"
    "\n"
    "One JSON line per file:\n"
    "  path       the file as given (bytes that are not UTF-8 show as U+FFFD)\n"
    "  playable   true when the player gets the file\n"
    "  container  \"asf\", \"movie\", \"flv\" or \"none\": what the first bytes announced\n"
    "  reason     the evidence (track and codec, encrypted stream, FLV tag offset and\n"
    "             codec), or why the file could not be opened; empty when nothing was found\n"
    "  reads      calls of the reader, failed ones included\n"
    "  bytesRead  bytes the reader delivered\n"
    "\n"
    "A file that cannot be opened is playable, as in vx7. Exit status: 0 when every file\n"
    "was probed, 2 for a usage error.\n";

constexpr const char *kContainerNames[] = {"none", "asf", "movie", "flv"};

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when its first byte
// does not begin one (overlong forms, surrogates and values past U+10FFFF included).
size_t ValidSequence(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// Valid UTF-8 as it is, every other byte as U+FFFD.
std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        const size_t length = ValidSequence(bytes);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.data(), length);
            bytes.remove_prefix(length);
        }
    }
    return out;
}

void PrintLine(JsonWriter &json, const char *path, bool playable, ProbeContainer container, std::string_view reason,
               uint64_t reads, uint64_t bytesRead) {
    json.beginObject();
    json.memberString("path", ValidUtf8(path));
    json.member("playable", playable);
    json.memberString("container", kContainerNames[container]);
    json.memberString("reason", ValidUtf8(reason));
    json.member("reads", reads);
    json.member("bytesRead", bytesRead);
    json.endObject();
}

void ProbeOne(JsonWriter &json, const char *path) {
    FileSource source;
    std::string error;
    // A file that cannot be opened goes to the player: playable, with the system's words.
    if (!OpenFileSource(path, source, error)) {
        PrintLine(json, path, true, kProbeContainerNone, error, 0, 0);
        return;
    }
    ProbeVerdict verdict;
    ProbeDecide(ReadFileSource, &source, source.size, media::HeapAllocProc, media::HeapFreeProc, nullptr, &verdict);
    PrintLine(json, path, verdict.playable != 0, verdict.container, verdict.reason, source.reads, source.bytesRead);
}

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) return PrintToolVersion("mediaprobe");
    if (argc >= 2 && std::strcmp(argv[1], "--") == 0) first = 2;
    else if (argc >= 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        std::fprintf(stderr, "mediaprobe: unknown option %s\n%s", argv[1], kUsage);
        return 2;
    }
    if (first >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    JsonWriter json(stdout, JsonLayout::Line);
    for (int i = first; i < argc; ++i) ProbeOne(json, argv[i]);
    return 0;
}
