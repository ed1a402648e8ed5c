// asfinfo's frame and seek listings: one JSON line per frame, in delivery order.
#include "frames.h"

#include <zlib.h>

#include "json_writer.h"
#include "tool_message.h"

namespace {

// The data packet whose payloads could not be read, and its place in the file.
std::string WhereFramesStop(const ASFDemuxerRecord *demuxer) {
    const int64_t packet = demuxer->payloadPosition < demuxer->payloadCount ? demuxer->currentPacket
                                                                             : int64_t(demuxer->currentPacket) + 1;
    const uint64_t offset = demuxer->firstPacketOffset + uint64_t(packet) * demuxer->maxDataPacketSize;
    const uint64_t end = offset + demuxer->maxDataPacketSize;
    if (demuxer->getNextPacketProc == nullptr && end > demuxer->inputSize)
        return fmt::format("the frames stop at data packet {} (bytes {} to {}), which the file's end at byte {} cuts",
                           packet, GroupedNumber(offset), GroupedNumber(end), GroupedNumber(demuxer->inputSize));
    return fmt::format("the frames stop at data packet {} (byte {})", packet, GroupedNumber(offset));
}

// Frames from wherever the cursor stands, up to the end of the data or `limit` frames.
int PrintFrames(ASFDemuxerRecord *demuxer, std::optional<uint64_t> limit, JsonWriter &json) {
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
            ReportPartialRead(WhereFramesStop(demuxer), fmt::format("{} frames listed", printed), err);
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
    return PrintFrames(demuxer, options.count, json);
}
