/*
 * Turns an ASF stream record into GStreamer caps plus a readable codec name. CapsForAsfStream
 * picks the audio or video path by media kind. Audio looks its format tag up in a table, except
 * PCM and float, whose caps are built from the sample layout; video compares the compression code
 * with known FourCCs. Both paths copy the codec's private data into the caps when there is some. A
 * format that is not recognised still comes back with its pad kind, but without caps being set.
 * Nothing is kept between calls.
 */
#include "asf_caps.h"

#include <gst/audio/audio.h>

#include <string_view>

namespace vx7gst {

namespace {

// The parameter type admits only four letters and their terminating zero, so a literal of another
// length does not compile. "WMV3" gives 0x33564D57: 'W' (0x57) lowest, '3' (0x33) highest. The
// casts to uint8_t keep a char above 0x7F from spreading its sign into the other bytes.
constexpr uint32_t FourCC(const char (&code)[5]) {
    // BITMAPINFOHEADER's compression is stored little-endian: its first letter is the low byte.
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

void SetCodecData(GstCaps *caps, const uint8_t *data, uint32_t size) {
    // Without private data the field stays out of the caps entirely, rather than holding an empty
    // buffer.
    if (!data || size == 0) return;
    // The bytes are copied, so the caps may outlive the record they came from.
    GstBuffer *buffer = gst_buffer_new_memdup(data, size);
    gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, buffer, nullptr);
    // The caps hold their own reference by now; this drops the local one, which would otherwise
    // leak.
    gst_buffer_unref(buffer);
}

// Format tags of WAVEFORMATEX and the media types GStreamer's decoders take.
struct AudioFormat {
    uint16_t tag;
    const char *mediaType;
    const char *codecName;
    int version; // wmaversion, or mpegversion for MPEG audio; 0 for neither
    int layer;   // MPEG audio's layer; 0 for others
};
// Searched from the top by tag. AudioCaps reads the version and layer only for the two media types
// that have such fields, so in other rows they have no effect.
constexpr AudioFormat kAudioFormats[] = {
    {0x0160, "audio/x-wma", "Windows Media Audio 7", 1, 0},
    {0x0161, "audio/x-wma", "Windows Media Audio 8", 2, 0},
    {0x0162, "audio/x-wma", "Windows Media Audio 9 Professional", 3, 0},
    {0x0163, "audio/x-wma", "Windows Media Audio 9 Lossless", 4, 0},
    {0x000A, "audio/x-wms", "Windows Media Speech", 0, 0},
    {0x0055, "audio/mpeg", "MPEG-1 Layer 3 (MP3)", 1, 3},
    {0x0050, "audio/mpeg", "MPEG-1 Layer 2", 1, 2},
    {0x00FF, "audio/mpeg", "MPEG-4 AAC", 4, 0},
    {0x1610, "audio/mpeg", "MPEG-4 AAC", 4, 0},
    {0x2000, "audio/x-ac3", "AC-3", 0, 0},
    {0x0006, "audio/x-alaw", "A-law", 0, 0},
    {0x0007, "audio/x-mulaw", "Mu-law", 0, 0},
};

GstCaps *RawAudioCaps(const ASFDemuxerAudioFormat &audio, bool isFloat) {
    GstAudioFormat format = GST_AUDIO_FORMAT_UNKNOWN;
    if (isFloat) {
        format = audio.bitsPerSample == 64   ? GST_AUDIO_FORMAT_F64LE
                 : audio.bitsPerSample == 32 ? GST_AUDIO_FORMAT_F32LE
                                             : GST_AUDIO_FORMAT_UNKNOWN;
    } else {
        // WAVE stores samples of up to 8 bits unsigned and wider ones signed: 8 bits become U8, 16
        // bits S16LE.
        const bool isSigned = audio.bitsPerSample > 8;
        format = gst_audio_format_build_integer(isSigned, G_LITTLE_ENDIAN, audio.bitsPerSample, audio.bitsPerSample);
    }
    // An odd sample width, such as 12 bits or a 16-bit float, ends here as an unknown format, as
    // do zero channels or a zero rate. The caller then gets null.
    if (format == GST_AUDIO_FORMAT_UNKNOWN || audio.channels == 0 || audio.samplesPerSecond == 0) return nullptr;
    GstAudioInfo info;
    gst_audio_info_set_format(&info, format, gint(audio.samplesPerSecond), audio.channels, nullptr);
    return gst_audio_info_to_caps(&info);
}

AsfStreamCaps AudioCaps(const ASFDemuxerAudioFormat &audio) {
    AsfStreamCaps result;
    result.kind = AsfPadKind::Audio;
    if (audio.formatTag == 0x0001 || audio.formatTag == 0x0003) {
        result.caps = RawAudioCaps(audio, audio.formatTag == 0x0003);
        // The name is set even when RawAudioCaps returned null, so a name is no proof of caps.
        result.codecName = "Uncompressed PCM audio";
        return result;
    }
    for (const AudioFormat &known : kAudioFormats) {
        if (known.tag != audio.formatTag) continue;
        GstCaps *caps = gst_caps_new_empty_simple(known.mediaType);
        // Compares the text; two const char pointers would compare addresses.
        if (known.mediaType == std::string_view("audio/x-wma"))
            gst_caps_set_simple(caps, "wmaversion", G_TYPE_INT, known.version, nullptr);
        if (known.mediaType == std::string_view("audio/mpeg")) {
            gst_caps_set_simple(caps, "mpegversion", G_TYPE_INT, known.version, nullptr);
            // A layer marks MPEG-1 audio, declared unparsed. Without one the row is AAC: with
            // codec data the frames are announced as raw, otherwise as ADTS, which carries its
            // configuration in each frame's header.
            if (known.layer)
                gst_caps_set_simple(caps, "layer", G_TYPE_INT, known.layer, "parsed", G_TYPE_BOOLEAN, FALSE, nullptr);
            else
                gst_caps_set_simple(caps, "stream-format", G_TYPE_STRING, audio.codecDataSize ? "raw" : "adts",
                                    nullptr);
        }
        gst_caps_set_simple(caps, "rate", G_TYPE_INT, gint(audio.samplesPerSecond), "channels", G_TYPE_INT,
                            gint(audio.channels), nullptr);
        // From here on a zero means the header gives no value, and the field is left out rather
        // than announced as 0.
        if (audio.blockAlign) gst_caps_set_simple(caps, "block_align", G_TYPE_INT, gint(audio.blockAlign), nullptr);
        if (audio.averageBytesPerSecond)
            gst_caps_set_simple(caps, "bitrate", G_TYPE_INT, gint(audio.averageBytesPerSecond * 8), nullptr);
        if (audio.bitsPerSample) gst_caps_set_simple(caps, "depth", G_TYPE_INT, gint(audio.bitsPerSample), nullptr);
        SetCodecData(caps, audio.codecData, audio.codecDataSize);
        result.caps = caps;
        result.codecName = known.codecName;
        return result;
    }
    return result;
}

AsfStreamCaps VideoCaps(const ASFDemuxerStreamRecord *stream) {
    const ASFDemuxerVideoFormat &video = stream->format.video;
    AsfStreamCaps result;
    result.kind = AsfPadKind::Video;
    GstCaps *caps = nullptr;
    const uint32_t c = video.compression;
    // Fills both caps and the name. WMV3, WMVA and WVC1 share version 3, so only the format field
    // tells them apart.
    auto wmv = [&](int version, const char *format, const char *name) {
        caps = gst_caps_new_simple("video/x-wmv", "wmvversion", G_TYPE_INT, version, "format", G_TYPE_STRING, format,
                                   nullptr);
        result.codecName = name;
    };
    if (c == FourCC("WMV1")) wmv(1, "WMV1", "Microsoft Windows Media 7");
    else if (c == FourCC("WMV2")) wmv(2, "WMV2", "Microsoft Windows Media 8");
    else if (c == FourCC("WMV3")) wmv(3, "WMV3", "Microsoft Windows Media 9");
    else if (c == FourCC("WMVA")) wmv(3, "WMVA", "Microsoft Windows Media Advanced Profile");
    else if (c == FourCC("WVC1")) wmv(3, "WVC1", "Microsoft Windows Media VC-1");
    else if (c == FourCC("MP42") || c == FourCC("mp42")) {
        // FourCC comparison is case-sensitive, which is why lower-case spellings are listed
        // separately.
        caps = gst_caps_new_simple("video/x-msmpeg", "msmpegversion", G_TYPE_INT, 42, nullptr);
        result.codecName = "Microsoft MPEG-4 4.2";
    } else if (c == FourCC("MP43") || c == FourCC("mp43") || c == FourCC("DIV3")) {
        caps = gst_caps_new_simple("video/x-msmpeg", "msmpegversion", G_TYPE_INT, 43, nullptr);
        result.codecName = "Microsoft MPEG-4 4.3";
    } else if (c == FourCC("MPG4") || c == FourCC("mpg4")) {
        caps = gst_caps_new_simple("video/x-msmpeg", "msmpegversion", G_TYPE_INT, 41, nullptr);
        result.codecName = "Microsoft MPEG-4 4.1";
    } else if (c == FourCC("MP4S") || c == FourCC("M4S2") || c == FourCC("mp4s") || c == FourCC("XVID") ||
               c == FourCC("DIVX") || c == FourCC("FMP4") || c == FourCC("DX50")) {
        caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4, "systemstream", G_TYPE_BOOLEAN, FALSE,
                                   nullptr);
        result.codecName = "MPEG-4 video";
    } else if (c == FourCC("H264") || c == FourCC("h264") || c == FourCC("AVC1") || c == FourCC("X264")) {
        caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream", "alignment",
                                   G_TYPE_STRING, "au", nullptr);
        result.codecName = "H.264";
    } else if (c == FourCC("MJPG")) {
        caps = gst_caps_new_empty_simple("image/jpeg");
        result.codecName = "Motion JPEG";
    }
    if (!caps) return result;
    // A bitmap's negative height marks top-down rows, not a size: -240 is announced as 240.
    gst_caps_set_simple(caps, "width", G_TYPE_INT, gint(video.width), "height", G_TYPE_INT,
                        gint(video.height < 0 ? -video.height : video.height), nullptr);
    // The stream's average time per frame (100 ns units), where the header extension gives it.
    for (const ASFDemuxerStreamExtensionRecord *e = stream->extension; e; e = e->next) {
        // Records without a frame time are passed over; the first one that has it decides, even if
        // its fraction turns out unusable.
        if (e->averageTimePerFrame == 0) continue;
        gint n = 0, d = 0;
        // 400000 units per frame is 1e7 / 400000 = 25, so 25/1.
        gst_util_double_to_fraction(1e7 / double(e->averageTimePerFrame), &n, &d);
        if (n > 0 && d > 0) gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, n, d, nullptr);
        break;
    }
    SetCodecData(caps, video.codecData, video.codecDataSize);
    result.caps = caps;
    return result;
}

} // namespace

// The media kind decides which member of the format is read, so it must be tested before either
// one is touched. Other kinds give a default result.
AsfStreamCaps CapsForAsfStream(const ASFDemuxerStreamRecord *stream) {
    switch (stream->mediaKind) {
    case kASFMediaAudio: return AudioCaps(stream->format.audio);
    case kASFMediaVideo: return VideoCaps(stream);
    default: return {};
    }
}

} // namespace vx7gst
