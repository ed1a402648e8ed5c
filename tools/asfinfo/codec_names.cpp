/*
 * Turns a stream's parsed format into a short codec label: audio by looking its format tag up in a
 * table, video by reading its compression code as text, JFIF by a fixed word. A tag or code
 * without a name still gives text, its number in hex, so null comes back only when mediaKind is
 * none of the three kinds.
 */
#include "codec_names.h"

#include <fmt/format.h>

#include <string_view>

#include "four_cc.h"

namespace {

struct FormatTagName {
    uint16_t tag;
    std::string_view name;
};

// The common WAVE format tags of ASF files, under the names their codecs go by.
constexpr FormatTagName kFormatTagNames[] = {
    {0x0001, "PCM"},
    {0x0002, "Microsoft ADPCM"},
    {0x0003, "IEEE Float"},
    {0x0006, "A-law"},
    {0x0007, "mu-law"},
    {0x000A, "Windows Media Audio 9 Voice"},
    {0x0011, "IMA ADPCM"},
    {0x0022, "DSP Group TrueSpeech"},
    {0x0031, "GSM 6.10"},
    {0x0050, "MPEG Audio Layer 1/2"},
    {0x0055, "MPEG Audio Layer 3"},
    {0x00FF, "AAC"},
    {0x0130, "Sipro ACELP.net"},
    {0x0160, "Windows Media Audio 1"},
    {0x0161, "Windows Media Audio 2"},
    {0x0162, "Windows Media Audio 9 Professional"},
    {0x0163, "Windows Media Audio 9 Lossless"},
    {0x1610, "HE-AAC"},
    {0x2000, "Dolby AC-3"},
    {0x2001, "DTS"},
};

} // namespace

std::optional<std::string> StreamCodecName(const ASFDemuxerStreamRecord &stream) {
    switch (stream.mediaKind) {
    case kASFMediaAudio: {
        const uint16_t tag = stream.format.audio.formatTag;
        for (const FormatTagName &row : kFormatTagNames)
            if (row.tag == tag) return std::string(row.name);
        // Four digits hold any 16-bit tag: a tag of 0x0092 has no row and gives "WAVE format
        // 0x0092".
        return fmt::format("WAVE format 0x{:04X}", tag);
    }
    case kASFMediaVideo: {
        // The code's first file byte is its least significant.
        const uint32_t code = stream.format.video.compression;
        // File bytes W M V 3 are held as 0x33564D57; reading from the least significant byte gives
        // "WMV3" back.
        const media::FourCCText text = media::FourCCAsText(code, media::CodeOrder::LeastSignificantFirst);
        if (text.printable) return std::string(text.view());
        return fmt::format("0x{:08X}", code);
    }
    case kASFMediaJFIF: return std::string("JFIF");
    default: return std::nullopt;
    }
}
