// asfinfo's frame and seek listings: one JSON line per frame, in delivery order.
#include "frames.h"

#include <array>
#include <cinttypes>
#include <span>

namespace {

// CRC-32 of zlib and IEEE 802.3 (reflected polynomial 0xEDB88320), as ffprobe's CRC32 hash.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

constexpr uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(Crc32(kCheckInput) == 0xCBF43926u, "the standard check value");

// Frames from wherever the cursor stands, up to the end of the data or `limit` frames.
int PrintFrames(ASFDemuxerRecord *demuxer, std::optional<uint64_t> limit, FILE *out) {
    for (uint64_t printed = 0; !limit || printed < *limit; ++printed) {
        uint8_t *frame = nullptr;
        uint32_t size = 0;
        ASFDemuxerStreamRecord *stream = nullptr;
        uint64_t time = 0;
        uint8_t key = 0;
        int err = ASFDemuxerNextFrame(demuxer, &frame, &size, &stream, &time, &key);
        if (err == errEndOfData) return 0;
        if (err != 0) {
            PrintError(err);
            return 1;
        }
        uint32_t crc = Crc32(std::span<const uint8_t>(frame, size));
        demuxer->freeProc(demuxer->allocRefcon, frame);
        std::fprintf(out, "{\"stream\": %u, \"size\": %" PRIu32 ", \"time\": %" PRIu64 ", \"key\": %s, \"crc32\": \"%08" PRIx32 "\"}\n",
                     stream ? unsigned(stream->streamNumber) : 0u, size, time, key ? "true" : "false", crc);
    }
    return 0;
}

} // namespace

int PrintFrameListing(ASFDemuxerRecord *demuxer, const FrameListingOptions &options, FILE *out) {
    if (options.seekTime) {
        // The landing time is written only by a seek that lands; a sentinel tells.
        constexpr uint64_t kUnset = UINT64_MAX;
        uint64_t landing = kUnset;
        int result = ASFDemuxerSeek(demuxer, *options.seekTime, &landing);
        std::fprintf(out, "{\"result\": %d, \"landingTime\": ", result);
        if (landing != kUnset) std::fprintf(out, "%" PRIu64, landing);
        else std::fputs("null", out);
        std::fprintf(out, ", \"currentPacket\": %" PRId32 "}\n", demuxer->currentPacket);
    }
    return PrintFrames(demuxer, options.count, out);
}

void PrintError(int code) {
    const char *name = code == errBadData      ? "errBadData"
                       : code == errEndOfData  ? "errEndOfData"
                       : code == errEndOfInput ? "errEndOfInput"
                                               : nullptr;
    if (name) std::fprintf(stderr, "error %d %s\n", code, name);
    else std::fprintf(stderr, "error %d\n", code);
}
