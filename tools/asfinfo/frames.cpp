// asfinfo's frame and seek listings: one JSON line per frame, in delivery order.
#include "frames.h"

#include <zlib.h>

#include "json_writer.h"

namespace {

const char *ErrorName(int code) {
    return code == errBadData      ? "errBadData"
           : code == errEndOfData  ? "errEndOfData"
           : code == errEndOfInput ? "errEndOfInput"
                                   : nullptr;
}

// The one line on stderr for frames that stop short: which packet, where it lies, what
// went wrong with it.
void PrintStoppedAt(const ASFDemuxerRecord *demuxer, const char *file, int code) {
    // A failed load leaves no payloads and the cursor before the packet it tried; a failure
    // inside the packet in hand (a frame's allocation) leaves them.
    const uint32_t packet = static_cast<uint32_t>(demuxer->currentPacket) + (demuxer->payloadCount != 0 ? 0u : 1u);
    const uint64_t offset = demuxer->firstPacketOffset + uint64_t{packet} * demuxer->maxDataPacketSize;
    const bool cut = offset + demuxer->maxDataPacketSize > demuxer->inputSize;
    const char *what = code == errBadData ? "malformed data packet"
                       : cut              ? "the file ends inside the data packet"
                                          : "data packet not read";
    const char *name = ErrorName(code);
    std::fprintf(stderr, "asfinfo: %s: frames stop at data packet %u (offset %llu): %s (error %d%s%s)\n", file, packet,
                 static_cast<unsigned long long>(offset), what, code, name ? " " : "", name ? name : "");
}

// Frames from wherever the cursor stands, up to the end of the data or `limit` frames.
int PrintFrames(ASFDemuxerRecord *demuxer, std::optional<uint64_t> limit, const char *file, JsonWriter &json) {
    for (uint64_t printed = 0; !limit || printed < *limit; ++printed) {
        uint8_t *frame = nullptr;
        uint32_t size = 0;
        ASFDemuxerStreamRecord *stream = nullptr;
        uint64_t time = 0;
        uint8_t key = 0;
        int err = ASFDemuxerNextFrame(demuxer, &frame, &size, &stream, &time, &key);
        if (err == errEndOfData) return 0;
        if (err != 0) {
            json.flush(); // the frames before the error precede its line
            PrintStoppedAt(demuxer, file, err);
            return kExitReadInPart;
        }
        // zlib's CRC-32 (IEEE 802.3, as ffprobe's CRC32 hash).
        const uint32_t crc = static_cast<uint32_t>(crc32(0, frame, size));
        demuxer->freeProc(demuxer->allocRefcon, frame);
        char crcText[8];
        fmt::format_to(crcText, "{:08x}", crc);
        json.beginObject();
        json.member("stream", stream ? unsigned(stream->streamNumber) : 0u);
        json.member("size", size);
        json.member("time", time);
        json.member("key", key != 0);
        json.memberString("crc32", std::string_view(crcText, sizeof crcText));
        json.endObject();
    }
    return 0;
}

} // namespace

int PrintFrameListing(ASFDemuxerRecord *demuxer, const FrameListingOptions &options, FILE *out) {
    JsonWriter json(out, JsonLayout::Line);
    if (options.seekTime) {
        // The landing time is written only by a seek that lands; a sentinel tells.
        constexpr uint64_t kUnset = UINT64_MAX;
        uint64_t landing = kUnset;
        int result = ASFDemuxerSeek(demuxer, *options.seekTime, &landing);
        json.beginObject();
        json.member("result", result);
        json.key("landingTime");
        if (landing != kUnset) json.number(landing);
        else json.null();
        json.member("currentPacket", demuxer->currentPacket);
        json.endObject();
    }
    return PrintFrames(demuxer, options.count, options.file, json);
}

void PrintError(int code) {
    const char *name = ErrorName(code);
    if (name) std::fprintf(stderr, "error %d %s\n", code, name);
    else std::fprintf(stderr, "error %d\n", code);
}
