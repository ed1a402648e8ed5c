// FLV: the first audio and video tags within the first 32768 bytes and 1250 ms must be
// MP3 and Sorenson H.263; any other codec in them sends the file elsewhere.
#include "byte_cursor.h"
#include "probe_internal.h"

namespace probe {

namespace {

constexpr uint8_t kAudioTag = 8;
constexpr uint8_t kVideoTag = 9;
constexpr uint8_t kMp3 = 2;
constexpr uint8_t kSorensonH263 = 2;
constexpr uint64_t kLastTagOffset = 0x8000;
constexpr uint32_t kLastTagTime = 1250; // milliseconds
// The 11-byte tag header and the first byte of the tag's data.
constexpr uint32_t kTagWindow = 12;
// The tag header and the previous-tag-size field behind the data.
constexpr uint64_t kTagOverhead = 15;

constexpr const char *kSoundFormats[16] = {"linear PCM",
                                           "ADPCM",
                                           "MP3",
                                           "linear PCM little-endian",
                                           "Nellymoser 16 kHz",
                                           "Nellymoser 8 kHz",
                                           "Nellymoser",
                                           "G.711 A-law",
                                           "G.711 mu-law",
                                           "reserved",
                                           "AAC",
                                           "Speex",
                                           "unknown",
                                           "unknown",
                                           "MP3 8 kHz",
                                           "device-specific"};
constexpr const char *kVideoCodecs[16] = {
    "unknown", "JPEG",    "Sorenson H.263", "Screen video", "VP6",     "VP6 with alpha", "Screen video 2", "AVC",
    "unknown", "unknown", "unknown",        "unknown",      "unknown", "unknown",        "unknown",        "unknown"};

struct Tag {
    uint8_t type;
    uint32_t dataSize;
    uint32_t timestamp; // the extended byte is not used
    uint8_t firstDataByte;
};

Tag ParseTag(const uint8_t (&window)[kTagWindow]) {
    media::ByteCursor c(window, sizeof window);
    Tag tag{};
    tag.type = c.u8();
    tag.dataSize = c.u24be();
    tag.timestamp = c.u24be();
    c.skip(4); // extended timestamp, stream id
    tag.firstDataByte = c.u8();
    return tag;
}

} // namespace

bool AnnouncesFlv(const uint8_t (&sniff)[kSniffSize]) { return sniff[0] == 'F' && sniff[1] == 'L' && sniff[2] == 'V'; }

void WalkFlvTags(const Look &look, const uint8_t (&sniff)[kSniffSize], ProbeVerdict &verdict) {
    media::ByteCursor header(sniff, sizeof sniff);
    header.skip(5);
    // 64-bit, so that a data offset near 4 GiB cannot wrap back into the header.
    uint64_t offset = uint64_t{header.u32be()} + 4;
    for (;;) {
        uint8_t window[kTagWindow];
        if (look.readProc(look.readRefcon, window, offset, kTagWindow) != 0) return;
        if (offset > kLastTagOffset) return;
        const Tag tag = ParseTag(window);
        if (tag.timestamp > kLastTagTime) return;
        if (tag.dataSize != 0) {
            if (tag.type == kAudioTag && tag.firstDataByte >> 4 != kMp3) {
                const unsigned format = tag.firstDataByte >> 4;
                Reject(verdict, "FLV tag at %llu: audio format %u (%s)", static_cast<unsigned long long>(offset),
                       format, kSoundFormats[format]);
                return;
            }
            if (tag.type == kVideoTag && (tag.firstDataByte & 15) != kSorensonH263) {
                const unsigned codec = tag.firstDataByte & 15;
                Reject(verdict, "FLV tag at %llu: video codec %u (%s)", static_cast<unsigned long long>(offset), codec,
                       kVideoCodecs[codec]);
                return;
            }
        }
        offset += tag.dataSize + kTagOverhead;
    }
}

} // namespace probe
