/*
 * Maps one sample description to the caps and sample layout that the demuxer puts on a pad.
 * CapsForDescription picks Video, Sound or Text by the media's handler; the first two switch on
 * the format code and look up the codec's configuration among the atoms that follow the entry's
 * fixed fields. Those lookups give views into the entry's own memory, which has to stay alive
 * while the caps are built, and what goes into the caps is copied. A description that is not
 * recognised, or lacks configuration its codec cannot do without, comes back with `caps` NULL, and
 * the demuxer skips the track.
 */
#include "movie_caps.h"

#include <gst/audio/audio.h>
#include <gst/pbutils/codec-utils.h>

#include <cstring>
#include <optional>
#include <span>

namespace vx7gst {

namespace {

using Bytes = std::span<const uint8_t>;

// Packs four characters with the first in the highest byte, so "avc1" gives 0x61766331. Being
// constexpr, it can serve as a case label. The casts to uint8_t keep a character above 0x7F from
// spreading its sign bit over the other bytes.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

uint32_t Big32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Big16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
// Copies the bytes because an atom can begin at any offset, where reading through a uint32_t
// pointer could be misaligned.
uint32_t Native32(const uint8_t *p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// The bytes of a converted entry (its header and every byte up to its stated size).
Bytes EntryBytes(const MovieSampleDescriptionEntry *entry) {
    return {reinterpret_cast<const uint8_t *>(entry), entry->size};
}

// The payload of the first extension atom of `type` among those from `start` to the
// entry's end; their headers are in native order (the rest of each atom as in the file).
std::optional<Bytes> Extension(const MovieSampleDescriptionEntry *entry, uint32_t start, uint32_t type) {
    const Bytes bytes = EntryBytes(entry);
    // The condition leaves room for a whole header, so `size() - at` cannot wrap round. A `start`
    // past the entry's end simply finds nothing.
    for (size_t at = start; at + 8 <= bytes.size();) {
        const uint32_t size = Native32(&bytes[at]);
        // A size below 8 could not cover its own header, and 0 would keep the loop in place for
        // ever. Either that or a size past the end stops the search, since the next atom's
        // position is then unknown.
        if (size < 8 || size > bytes.size() - at) return std::nullopt;
        if (Native32(&bytes[at + 4]) == type) return bytes.subspan(at + 8, size - 8);
        at += size;
    }
    return std::nullopt;
}

// The payload of the first atom of `type` in `bytes`, whose atoms are in file order.
std::optional<Bytes> FileChild(Bytes bytes, uint32_t type) {
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uint32_t size = Big32(&bytes[at]);
        if (size < 8 || size > bytes.size() - at) return std::nullopt;
        if (Big32(&bytes[at + 4]) == type) return bytes.subspan(at + 8, size - 8);
        at += size;
    }
    return std::nullopt;
}

// Offset from the start of the entry, its size field included, at which the extension atoms of a
// video description begin.
constexpr uint32_t kVideoExtensions = 86;

uint32_t SoundExtensions(const MovieSoundDescription *sound) { return sound->version != 0 ? 52 : 36; }

// An extension atom of a sound description, directly or inside its 'wave'.
std::optional<Bytes> SoundChild(const MovieSampleDescriptionEntry *entry, uint32_t type) {
    const auto *sound = reinterpret_cast<const MovieSoundDescription *>(entry);
    if (auto direct = Extension(entry, SoundExtensions(sound), type)) return direct;
    // The header of 'wave' itself is in native order, but its payload is still as in the file. Its
    // children therefore need FileChild, which reads big-endian sizes and types, and not
    // Extension.
    if (auto wave = Extension(entry, SoundExtensions(sound), FourCC("wave"))) return FileChild(*wave, type);
    return std::nullopt;
}

GstBuffer *BufferOf(Bytes bytes) { return gst_buffer_new_memdup(bytes.data(), bytes.size()); }

// The caps take their own reference to the buffer, so the one made here is dropped. The bytes were
// copied into it, which lets the caps outlive the movie.
void SetCodecData(GstCaps *caps, Bytes bytes) {
    GstBuffer *buffer = BufferOf(bytes);
    gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, buffer, nullptr);
    gst_buffer_unref(buffer);
}

// What an elementary-stream descriptor says: the object type and its decoder-specific
// information (for AAC, the AudioSpecificConfig).
struct EsDescriptor {
    uint8_t objectType = 0;
    // A view into the bytes given to ParseEsds, not a copy. Empty when the descriptor has no such
    // part or its length runs past the end.
    Bytes specificInfo;
};

// A descriptor's length: up to four bytes of seven bits each.
bool DescriptorLength(Bytes bytes, size_t &at, uint32_t &length) {
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= bytes.size()) return false;
        const uint8_t byte = bytes[at++];
        // The top bit of each byte says that another follows. For example 0x81 0x05 gives 1 << 7 |
        // 5 = 133, and the padded form 0x80 0x80 0x80 0x22 gives 34. Four bytes make at most 28
        // bits, so the value cannot overflow; a fourth byte ends the length whatever its top bit
        // says.
        length = length << 7 | (byte & 0x7F);
        if (!(byte & 0x80)) return true;
    }
    return true;
}

// Steps through nested descriptors: tag 3 (the stream), inside it tag 4 (the decoder's
// configuration), inside that an optional tag 5 (the specific information). The lengths of the
// outer two are read only to move past them. With one-byte lengths and no flags set, tag 3 is at
// byte 4, tag 4 at 9, the object type at 11 and tag 5 at 24.
std::optional<EsDescriptor> ParseEsds(Bytes esds) {
    size_t at = 4; // version and flags
    uint32_t length = 0;
    if (at >= esds.size() || esds[at++] != 3 || !DescriptorLength(esds, at, length)) return std::nullopt;
    if (at + 3 > esds.size()) return std::nullopt;
    // Two bytes of stream ID come before the flags. Each of the top three flags announces an
    // optional field that has to be stepped over to reach tag 4: two bytes, a string with a length
    // byte in front, and two bytes.
    const uint8_t flags = esds[at + 2];
    at += 3;
    if (flags & 0x80) at += 2;
    if (flags & 0x40) {
        if (at >= esds.size()) return std::nullopt;
        at += 1 + esds[at];
    }
    if (flags & 0x20) at += 2;
    // The skips above may have carried `at` past the end, so it is tested again before the tag is
    // read.
    if (at >= esds.size() || esds[at++] != 4 || !DescriptorLength(esds, at, length)) return std::nullopt;
    if (at + 13 > esds.size()) return std::nullopt;
    EsDescriptor descriptor;
    descriptor.objectType = esds[at];
    // The fixed part of the decoder configuration is 13 bytes: object type, stream type, a 3-byte
    // buffer size and two 4-byte bit rates.
    at += 13;
    if (at < esds.size() && esds[at] == 5) {
        ++at;
        if (DescriptorLength(esds, at, length) && at <= esds.size() && length <= esds.size() - at)
            descriptor.specificInfo = esds.subspan(at, length);
    }
    return descriptor;
}

// Reads the entry as a video description, which holds only for a media whose handler is 'vide'. An
// unknown format returns with the kind set and `caps` NULL.
TrackCaps Video(const MovieSampleDescriptionEntry *entry, uint32_t format) {
    const auto *video = reinterpret_cast<const MovieVideoDescription *>(entry);
    TrackCaps result;
    result.kind = PadKind::Video;
    GstCaps *caps = nullptr;
    auto config = [&](const char (&type)[5]) { return Extension(entry, kVideoExtensions, FourCC(type)); };
    switch (format) {
    case FourCC("avc1"):
    case FourCC("avc3"): {
        // The two codes differ in where parameter sets may be: for 'avc1' in the avcC record
        // alone, for 'avc3' also in the samples. Downstream learns which from stream-format;
        // 'hvc1' and 'hev1' below divide in the same way.
        const bool inBand = format == FourCC("avc3");
        caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, inBand ? "avc3" : "avc",
                                   "alignment", G_TYPE_STRING, "au", nullptr);
        if (auto avcC = config("avcC")) SetCodecData(caps, *avcC);
        result.codecName = "H.264";
        break;
    }
    case FourCC("hvc1"):
    case FourCC("hev1"): {
        const bool inBand = format == FourCC("hev1");
        caps = gst_caps_new_simple("video/x-h265", "stream-format", G_TYPE_STRING, inBand ? "hev1" : "hvc1",
                                   "alignment", G_TYPE_STRING, "au", nullptr);
        if (auto hvcC = config("hvcC")) SetCodecData(caps, *hvcC);
        result.codecName = "H.265";
        break;
    }
    case FourCC("av01"):
        caps = gst_caps_new_simple("video/x-av1", "stream-format", G_TYPE_STRING, "obu-stream", "alignment",
                                   G_TYPE_STRING, "tu", nullptr);
        if (auto av1C = config("av1C")) SetCodecData(caps, *av1C);
        result.codecName = "AV1";
        break;
    case FourCC("vp09"):
        caps = gst_caps_new_empty_simple("video/x-vp9");
        result.codecName = "VP9";
        break;
    case FourCC("vp08"):
        caps = gst_caps_new_empty_simple("video/x-vp8");
        result.codecName = "VP8";
        break;
    case FourCC("mp4v"): {
        caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4, "systemstream", G_TYPE_BOOLEAN, FALSE,
                                   nullptr);
        // Only the specific information goes into codec_data, without the descriptors around it.
        // When there is none, the caps go without codec_data and the track is still given.
        if (auto esds = config("esds"))
            if (auto descriptor = ParseEsds(*esds); descriptor && !descriptor->specificInfo.empty())
                SetCodecData(caps, descriptor->specificInfo);
        result.codecName = "MPEG-4 video";
        break;
    }
    case FourCC("jpeg"):
    case FourCC("mjpa"):
        caps = gst_caps_new_empty_simple("image/jpeg");
        result.codecName = "Motion JPEG";
        break;
    case FourCC("SVQ1"):
    case FourCC("svq1"):
        caps = gst_caps_new_simple("video/x-svq", "svqversion", G_TYPE_INT, 1, nullptr);
        result.codecName = "Sorenson video 1";
        break;
    case FourCC("s263"):
    case FourCC("h263"):
    case FourCC("H263"):
        caps = gst_caps_new_simple("video/x-h263", "variant", G_TYPE_STRING, "itu", nullptr);
        result.codecName = "H.263";
        break;
    case FourCC("cvid"):
        caps = gst_caps_new_empty_simple("video/x-cinepak");
        result.codecName = "Cinepak";
        break;
    default:
        return result;
    }
    // A size of 0 is left out of the caps, so that downstream does not take it for a real
    // dimension.
    if (video->width != 0 && video->height != 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, int(video->width), "height", G_TYPE_INT, int(video->height),
                            nullptr);
    result.caps = caps;
    return result;
}

// Raw audio formats by their description codes; the byte order of the 24-bit, 32-bit
// and floating-point codes is big-endian unless an 'enda' says otherwise.
struct RawFormat {
    uint32_t code;
    const char *big;
    const char *little;
    // Bytes of one sample of one channel; Sound multiplies it by the channel count to get a frame.
    uint32_t bytes;
};
constexpr RawFormat kRawFormats[] = {
    {FourCC("sowt"), "S16LE", "S16LE", 2}, {FourCC("twos"), "S16BE", "S16BE", 2},
    {FourCC("raw "), "U8", "U8", 1},       {FourCC("in24"), "S24BE", "S24LE", 3},
    {FourCC("in32"), "S32BE", "S32LE", 4}, {FourCC("fl32"), "F32BE", "F32LE", 4},
    {FourCC("fl64"), "F64BE", "F64LE", 8},
};

TrackCaps Sound(const MovieSampleDescriptionEntry *entry, uint32_t format) {
    const auto *sound = reinterpret_cast<const MovieSoundDescription *>(entry);
    TrackCaps result;
    result.kind = PadKind::Audio;
    // The rate is 16.16 fixed point: 0x56220000 >> 16 gives 22050. This and the channel count are
    // first values, which the AAC, ALAC and FLAC cases replace from the codec's own configuration.
    int rate = int(sound->sampleRate >> 16);
    int channels = sound->numberOfChannels;
    GstCaps *caps = nullptr;
    switch (format) {
    case FourCC("mp4a"): {
        uint32_t size = 0;
        const uint8_t *esds = MovieSampleDescriptionFindEsds(entry, &size);
        const auto descriptor = esds ? ParseEsds(Bytes(esds, size)) : std::nullopt;
        // Without a descriptor the codec behind 'mp4a' is unknown, as the object type alone tells
        // AAC from MPEG audio or AC-3.
        if (!descriptor) return result;
        switch (descriptor->objectType) {
        case 0x40:
        case 0x66:
        case 0x67:
        case 0x68: {
            caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, descriptor->objectType == 0x40 ? 4 : 2,
                                       "stream-format", G_TYPE_STRING, "raw", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
            const Bytes config = descriptor->specificInfo;
            if (!config.empty()) {
                SetCodecData(caps, config);
                const int configRate = int(gst_codec_utils_aac_get_sample_rate(config.data(), config.size()));
                // The helpers give 0 for a configuration they cannot read; the description's value
                // then stays.
                if (configRate > 0) rate = configRate;
                const int configChannels = int(gst_codec_utils_aac_get_channels(config.data(), config.size()));
                if (configChannels > 0) channels = configChannels;
                gst_codec_utils_aac_caps_set_level_and_profile(caps, config.data(), config.size());
            }
            result.codecName = "AAC";
            break;
        }
        case 0x69:
        case 0x6B:
            caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT, 3, nullptr);
            result.codecName = "MPEG audio";
            break;
        case 0xA5:
            caps = gst_caps_new_simple("audio/x-ac3", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
            result.codecName = "AC-3";
            break;
        case 0xA6:
            caps = gst_caps_new_simple("audio/x-eac3", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
            result.codecName = "E-AC-3";
            break;
        default:
            return result;
        }
        break;
    }
    case FourCC(".mp3"):
    case 0x6D730055: // 'ms' 0x0055, MPEG layer 3 by its WAVE format tag
        caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT, 3, nullptr);
        result.codecName = "MPEG audio";
        break;
    case FourCC("alac"): {
        caps = gst_caps_new_empty_simple("audio/x-alac");
        // The decoder takes the whole 'alac' atom: its header and the 24-byte configuration.
        if (auto alac = SoundChild(entry, FourCC("alac")); alac && alac->size() >= 28) {
            // The lookup gives the payload without its header, so the header is written again in
            // big-endian order. A 28-byte payload (4 of version and flags, 24 of configuration)
            // makes a codec_data of 36 bytes.
            uint8_t header[8];
            const uint32_t size = uint32_t(alac->size() + 8);
            const uint8_t sizeBytes[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
            std::memcpy(header, sizeBytes, 4);
            std::memcpy(header + 4, "alac", 4);
            GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
            gst_buffer_fill(buffer, 0, header, 8);
            gst_buffer_fill(buffer, 8, alac->data(), alac->size());
            gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, buffer, nullptr);
            gst_buffer_unref(buffer);
            // The configuration's own rate and channel count (the description's may be 0).
            const uint8_t *config = alac->data() + 4;
            // The channel count is byte 9 of the configuration and the rate its last four bytes,
            // 20 to 23, so the test for 28 bytes above covers both.
            channels = config[9];
            rate = int(Big32(config + 20));
        }
        result.codecName = "ALAC";
        break;
    }
    case FourCC("Opus"): {
        auto dOps = SoundChild(entry, FourCC("dOps"));
        // Eleven bytes reach as far as the mapping family at byte 10. The channel count is at byte
        // 1 and the input rate at 4 to 7.
        if (!dOps || dOps->size() < 11) return result;
        const Bytes d = *dOps;
        const int outputChannels = d[1];
        const uint32_t inputRate = Big32(&d[4]);
        const int family = d[10];
        // Family 0 stores no stream counts: it is one stream, coupled when there are two channels.
        // Other families give both counts and then one mapping byte per channel, so six channels
        // need 13 + 6 = 19 bytes.
        int streams = 1, coupled = outputChannels > 1 ? 1 : 0;
        const uint8_t *mapping = nullptr;
        if (family != 0) {
            if (d.size() < size_t(13 + outputChannels)) return result;
            streams = d[11];
            coupled = d[12];
            mapping = &d[13];
        }
        caps = gst_codec_utils_opus_create_caps(inputRate ? inputRate : 48000, outputChannels, family, streams, coupled,
                                                mapping);
        if (!caps) return result;
        result.codecName = "Opus";
        result.caps = caps;
        return result; // the caps carry their own rate and channels
    }
    case FourCC("fLaC"): {
        auto dfLa = SoundChild(entry, FourCC("dfLa"));
        // The least that can be used: version and flags, one block header and the 34 bytes of
        // STREAMINFO. The fixed offsets read from `info` below rely on it.
        if (!dfLa || dfLa->size() < 4 + 4 + 34) return result;
        caps = gst_caps_new_simple("audio/x-flac", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
        // The stream headers: the "fLaC" marker, then each metadata block as the file has them.
        GValue array = G_VALUE_INIT;
        g_value_init(&array, GST_TYPE_ARRAY);
        auto append = [&](Bytes bytes) {
            GstBuffer *buffer = BufferOf(bytes);
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_HEADER);
            GValue value = G_VALUE_INIT;
            g_value_init(&value, GST_TYPE_BUFFER);
            gst_value_set_buffer(&value, buffer);
            // The array takes over `value` and with it the reference that gst_value_set_buffer
            // added, so `value` is not unset; the unref below drops only the reference from
            // BufferOf.
            gst_value_array_append_and_take_value(&array, &value);
            gst_buffer_unref(buffer);
        };
        static constexpr uint8_t kMarker[] = {'f', 'L', 'a', 'C'};
        append(Bytes(kMarker));
        const Bytes blocks = dfLa->subspan(4);
        for (size_t at = 0; at + 4 <= blocks.size();) {
            // A block header is one byte of type, with the top bit marking the last block, then a
            // 24-bit length that leaves out the header. A block that runs past the end stops the
            // list, and those before it are kept.
            const uint32_t length = uint32_t(blocks[at + 1]) << 16 | uint32_t(blocks[at + 2]) << 8 | blocks[at + 3];
            if (length > blocks.size() - at - 4) break;
            append(blocks.subspan(at, 4 + length));
            const bool last = blocks[at] & 0x80;
            at += 4 + length;
            if (last) break;
        }
        // Hands the array over to the structure, so it must not be unset here.
        gst_structure_take_value(gst_caps_get_structure(caps, 0), "streamheader", &array);
        // STREAMINFO: 20 bits of rate, 3 of channels less one.
        const uint8_t *info = blocks.data() + 4;
        // The rate spans two and a half bytes: 0x0A 0xC4 0x42 gives 0xA000 | 0xC40 | 0x4 = 44100.
        // The low half of the third byte begins with the channel bits: (0x42 >> 1) & 7 = 1, so two
        // channels.
        rate = int(uint32_t(info[10]) << 12 | uint32_t(info[11]) << 4 | info[12] >> 4);
        channels = ((info[12] >> 1) & 7) + 1;
        result.codecName = "FLAC";
        break;
    }
    case FourCC("ac-3"):
        caps = gst_caps_new_simple("audio/x-ac3", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
        result.codecName = "AC-3";
        break;
    case FourCC("ec-3"):
        caps = gst_caps_new_simple("audio/x-eac3", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
        result.codecName = "E-AC-3";
        break;
    default: {
        for (const RawFormat &raw : kRawFormats) {
            if (raw.code != format) continue;
            bool little = false;
            // A nonzero 'enda' means little-endian. It changes nothing for 'sowt', 'twos' and 'raw
            // ', whose two names in the table are the same.
            if (auto enda = SoundChild(entry, FourCC("enda")); enda && enda->size() >= 2) little = Big16(enda->data()) != 0;
            const char *format = little ? raw.little : raw.big;
            uint32_t bytes = raw.bytes;
            // 'twos' holds 8-bit samples as signed bytes.
            if (raw.code == FourCC("twos") && sound->sampleSize == 8) {
                format = "S8";
                bytes = 1;
            }
            // The frame size below needs the channel count, and raw samples cannot be timed
            // without a rate, so a description that lacks either gets no caps.
            if (channels <= 0 || rate <= 0) return result;
            caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "layout", G_TYPE_STRING,
                                       "interleaved", nullptr);
            // For 'in24' in stereo, 3 * 2 = 6 bytes. A nonzero value also tells the demuxer that
            // it may join neighbouring samples into one buffer.
            result.rawFrameBytes = bytes * uint32_t(channels);
            result.codecName = "Raw audio";
            break;
        }
        if (!caps) return result;
    }
    }
    if (rate > 0) gst_caps_set_simple(caps, "rate", G_TYPE_INT, rate, nullptr);
    if (channels > 0) gst_caps_set_simple(caps, "channels", G_TYPE_INT, channels, nullptr);
    // Raw audio of more than two channels needs speaker positions. No layout is read from the
    // description, so GStreamer's usual one for the count is taken, such as 5.1 for six channels.
    // Compressed formats are left to their decoders.
    if (result.rawFrameBytes != 0 && channels > 2) {
        const guint64 mask = gst_audio_channel_get_fallback_mask(channels);
        if (mask) gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK, mask, nullptr);
    }
    result.caps = caps;
    return result;
}

// Takes 'tx3g' alone. The flag makes the demuxer cut the two length bytes off each sample, so that
// what it pushes is the plain UTF-8 the caps promise.
TrackCaps Text(uint32_t format) {
    TrackCaps result;
    result.kind = PadKind::Subtitle;
    if (format != FourCC("tx3g")) return result;
    result.caps = gst_caps_new_simple("text/x-raw", "format", G_TYPE_STRING, "utf8", nullptr);
    result.lengthPrefixedText = true;
    result.codecName = "Timed text";
    return result;
}

} // namespace

// The handler decides first because it settles which structure the entry may be read as; one code
// could otherwise be taken for both picture and sound. `format` is used in place of the entry's
// own code so that a protected entry is mapped by what it holds, while its configuration atoms are
// still found in the entry itself. Both pointers must be non-NULL. Any other handler gives an
// empty result, whose `kind` means nothing.
TrackCaps CapsForDescription(const MovieMedia *media, const MovieSampleDescriptionEntry *entry, uint32_t format) {
    switch (media->handlerType) {
    case FourCC("vide"): return Video(entry, format);
    case FourCC("soun"): return Sound(entry, format);
    case FourCC("text"):
    case FourCC("sbtl"):
    case FourCC("subt"): return Text(format);
    default: return {};
    }
}

} // namespace vx7gst
