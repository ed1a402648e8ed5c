// Codec configuration records of sample entries, and the codecs string that names each
// codec as RFC 6381 and the codecs' ISO file-format bindings write it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "movie_codec.h"
#include "movie_entry_source.h"
#include "movie_internal.h"
#include "movie_protection.h"

namespace movie {

namespace {

using media::ByteCursor;
using Bytes = std::span<const uint8_t>;

// Most significant bit first over a byte span; reads past the end give 0 and fail.
class BitReader {
public:
    explicit BitReader(Bytes bytes) : bytes_(bytes) {}
    uint32_t bits(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (position_ >= bytes_.size() * 8) {
                ok_ = false;
                return 0;
            }
            v = v << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
            ++position_;
        }
        return v;
    }
    // Exp-Golomb codes of H.264/H.265.
    uint32_t ue() {
        unsigned zeros = 0;
        while (bits(1) == 0) {
            if (!ok_ || ++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        return zeros == 0 ? 0 : (uint32_t{1} << zeros) - 1 + bits(zeros);
    }
    int32_t se() {
        const uint32_t k = ue();
        return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    bool ok() const { return ok_; }

private:
    Bytes bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

void Print(MovieCodec &c, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Print(MovieCodec &c, const char *format, ...) {
    const size_t used = std::strlen(c.string);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(c.string + used, sizeof c.string - used, format, arguments);
    va_end(arguments);
}

// The four characters of the format, which every codecs string starts with.
void PrintFormat(MovieCodec &c) {
    const media::FourCCText text = media::FourCCAsText(c.format, media::CodeOrder::MostSignificantFirst);
    if (text.printable) Print(c, "%s", text.text);
}

// A NAL unit's payload past its header of `header` bytes, without the emulation
// prevention bytes, up to the room given (a parameter set's fields up to the frame size
// lie well inside it).
size_t UnescapedPayload(Bytes nal, size_t header, uint8_t (&rbsp)[256]) {
    size_t n = 0;
    unsigned zeros = 0;
    for (size_t i = header; i < nal.size() && n < sizeof rbsp; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp[n++] = nal[i];
    }
    return n;
}

// A size less its cropping, each crop unit `unit` samples; false where nothing would remain.
bool Cropped(uint64_t size, uint64_t crop, uint64_t unit, uint32_t *out) {
    if (crop > size / unit || crop * unit >= size || size > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(size - crop * unit);
    return true;
}

// An H.264 sequence parameter set's payload (emulation prevention removed) up to the
// frame size: chroma format, bit depth, width and height after cropping.
bool ReadAvcSequenceParameters(Bytes nal, MovieCodec &c) {
    uint8_t rbsp[256];
    const size_t n = UnescapedPayload(nal, 1, rbsp);
    BitReader r(Bytes(rbsp, n));
    const uint32_t profile = r.bits(8);
    r.bits(16); // constraint flags, level
    r.ue();     // seq_parameter_set_id
    uint32_t chroma = 1, depth = 8;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135) {
        chroma = r.ue();
        if (chroma == 3) r.bits(1); // separate_colour_plane_flag
        depth = r.ue() + 8;
        r.ue();          // bit_depth_chroma_minus8
        r.bits(1);       // qpprime_y_zero_transform_bypass_flag
        if (r.bits(1)) { // seq_scaling_matrix_present_flag
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); ++i) {
                if (!r.bits(1)) continue;
                const int size = i < 6 ? 16 : 64;
                int last = 8, next = 8;
                for (int j = 0; j < size && r.ok(); ++j) {
                    if (next != 0) next = (last + r.se() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    r.ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.bits(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.se();
    }
    r.ue();    // max_num_ref_frames
    r.bits(1); // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthInMbs = r.ue() + 1;
    const uint32_t heightInMapUnits = r.ue() + 1;
    const uint32_t frameMbsOnly = r.bits(1);
    if (!frameMbsOnly) r.bits(1);
    r.bits(1); // direct_8x8_inference_flag
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.bits(1)) {
        left = r.ue();
        right = r.ue();
        top = r.ue();
        bottom = r.ue();
    }
    if (!r.ok() || chroma > 3 || depth > 14 || widthInMbs > 4096 || heightInMapUnits > 4096) return false;
    const uint64_t cropX = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint64_t cropY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const uint64_t width = uint64_t{widthInMbs} * 16, height = uint64_t{heightInMapUnits} * 16 * (2 - frameMbsOnly);
    uint32_t w = 0, h = 0;
    if (!Cropped(width, uint64_t{left} + right, cropX, &w) || !Cropped(height, uint64_t{top} + bottom, cropY, &h))
        return false;
    c.chroma = static_cast<int32_t>(chroma);
    c.bitDepth = depth;
    c.width = w;
    c.height = h;
    return true;
}

// 'avcC': version, profile, the constraint flags, level; then the parameter sets, and for
// the High profiles the chroma format and bit depths.
bool ReadAvcConfiguration(Bytes record, MovieCodec &c) {
    ByteCursor r(record);
    r.u8(); // configurationVersion
    const uint8_t profile = r.u8(), compatibility = r.u8(), level = r.u8();
    r.u8(); // lengthSizeMinusOne
    if (!r.ok()) return false;
    c.profile = profile;
    c.level = level;
    PrintFormat(c);
    Print(c, ".%02x%02x%02x", profile, compatibility, level);
    const unsigned sequenceSets = r.u8() & 31;
    bool readSps = false;
    for (unsigned i = 0; i < sequenceSets; ++i) {
        const uint16_t length = r.u16be();
        auto nal = r.bytes(length);
        if (!nal) return false;
        if (!readSps) readSps = ReadAvcSequenceParameters(*nal, c);
    }
    const unsigned pictureSets = r.u8();
    for (unsigned i = 0; i < pictureSets; ++i) r.skip(r.u16be());
    if (!r.ok()) return false;
    // The High profiles that carry the chroma format and bit depths after the parameter sets.
    const bool highFields = profile == 100 || profile == 110 || profile == 122 || profile == 144;
    if (!readSps && highFields && r.remaining() >= 3) {
        c.chroma = r.u8() & 3;
        c.bitDepth = (r.u8() & 7) + 8u;
    } else if (!readSps && !highFields && profile != 244) {
        c.chroma = 1; // the profiles without the High fields are 4:2:0, 8 bits
        c.bitDepth = 8;
    }
    return true;
}

// An H.265 sequence parameter set up to its frame size: the picture's width and height
// less the conformance window.
bool ReadHevcSequenceParameters(Bytes nal, MovieCodec &c) {
    uint8_t rbsp[256];
    const size_t n = UnescapedPayload(nal, 2, rbsp);
    BitReader r(Bytes(rbsp, n));
    r.bits(4); // sps_video_parameter_set_id
    const uint32_t subLayers = r.bits(3);
    r.bits(1);
    r.bits(88 + 8); // the general profile, tier and level
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.bits(1);
        levelPresent[i] = r.bits(1);
    }
    if (subLayers > 0)
        for (uint32_t i = subLayers; i < 8; ++i) r.bits(2);
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) r.bits(88);
        if (levelPresent[i]) r.bits(8);
    }
    r.ue(); // sps_seq_parameter_set_id
    const uint32_t chroma = r.ue();
    bool separatePlanes = false;
    if (chroma == 3) separatePlanes = r.bits(1);
    const uint32_t width = r.ue(), height = r.ue();
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.bits(1)) {
        left = r.ue();
        right = r.ue();
        top = r.ue();
        bottom = r.ue();
    }
    if (!r.ok() || chroma > 3 || width == 0 || height == 0) return false;
    const uint32_t arrayType = separatePlanes ? 0 : chroma;
    const uint64_t unitX = arrayType == 1 || arrayType == 2 ? 2 : 1, unitY = arrayType == 1 ? 2 : 1;
    uint32_t w = 0, h = 0;
    if (!Cropped(width, uint64_t{left} + right, unitX, &w) || !Cropped(height, uint64_t{top} + bottom, unitY, &h))
        return false;
    c.width = w;
    c.height = h;
    return true;
}

// 'hvcC': the general profile, tier, level and constraints, chroma format and bit depth.
bool ReadHevcConfiguration(Bytes record, MovieCodec &c) {
    ByteCursor r(record);
    r.u8(); // configurationVersion
    const uint8_t general = r.u8();
    const uint32_t compatibility = r.u32be();
    auto constraints = r.bytes(6);
    const uint8_t level = r.u8();
    r.skip(3); // min_spatial_segmentation_idc, parallelismType
    const uint8_t chroma = r.u8() & 3;
    const uint8_t depth = (r.u8() & 7) + 8;
    if (!r.ok()) return false;
    const unsigned space = general >> 6, tier = (general >> 5) & 1, profile = general & 31;
    c.profile = static_cast<int32_t>(profile);
    c.tier = static_cast<int32_t>(tier);
    c.level = level;
    c.chroma = chroma;
    c.bitDepth = depth;
    // The compatibility flags in reverse bit order, in hex without leading zeros; the
    // constraint bytes each in hex, trailing zero bytes left out.
    uint32_t reversed = 0;
    for (int i = 0; i < 32; ++i) reversed |= ((compatibility >> i) & 1u) << (31 - i);
    PrintFormat(c);
    Print(c, ".%s%u.%X.%c%u",
          space == 0   ? ""
          : space == 1 ? "A"
          : space == 2 ? "B"
                       : "C",
          profile, reversed, tier ? 'H' : 'L', level);
    size_t kept = 6;
    while (kept > 0 && (*constraints)[kept - 1] == 0) --kept;
    for (size_t i = 0; i < kept; ++i) Print(c, ".%X", (*constraints)[i]);
    // The arrays of parameter sets: the first sequence parameter set gives the frame size.
    r.skip(4); // bitDepthChromaMinus8, avgFrameRate, constantFrameRate ... lengthSizeMinusOne
    const unsigned arrays = r.u8();
    for (unsigned i = 0; i < arrays && r.ok(); ++i) {
        const unsigned type = r.u8() & 0x3F;
        const unsigned units = r.u16be();
        for (unsigned j = 0; j < units && r.ok(); ++j) {
            auto nal = r.bytes(r.u16be());
            if (!nal) return false;
            if (type == 33 && c.width == 0) ReadHevcSequenceParameters(*nal, c);
        }
    }
    return r.ok();
}

// AV1's unsigned variable-length code.
uint32_t Uvlc(BitReader &r) {
    unsigned zeros = 0;
    while (r.bits(1) == 0) {
        if (!r.ok() || ++zeros >= 32) return 0;
    }
    return zeros == 0 ? 0 : r.bits(zeros) + ((uint32_t{1} << zeros) - 1);
}

// The sequence header of an AV1 configuration's OBUs up to its frame size: the largest
// frame's width and height.
bool ReadAv1SequenceHeader(Bytes obus, MovieCodec &c) {
    ByteCursor o(obus);
    while (o.remaining() > 0) {
        const uint8_t header = o.u8();
        if (header & 0x04) o.u8(); // extension
        uint64_t size = o.remaining();
        if (header & 0x02) { // leb128 size
            size = 0;
            for (int i = 0; i < 8; ++i) {
                const uint8_t b = o.u8();
                size |= uint64_t{b & 0x7Fu} << (7 * i);
                if (!(b & 0x80)) break;
            }
        }
        if (!o.ok() || size > o.remaining()) return false;
        auto payload = o.bytes(static_cast<size_t>(size));
        if (((header >> 3) & 15) != 1) continue; // OBU_SEQUENCE_HEADER
        BitReader r(*payload);
        r.bits(3 + 1); // seq_profile, still_picture
        if (r.bits(1)) {
            r.bits(5); // seq_level_idx[0]
        } else {
            bool decoderModel = false;
            uint32_t delayLength = 0;
            if (r.bits(1)) { // timing_info
                r.bits(32);
                r.bits(32);
                if (r.bits(1)) Uvlc(r);
                decoderModel = r.bits(1);
                if (decoderModel) {
                    delayLength = r.bits(5) + 1;
                    r.bits(32 + 5 + 5);
                }
            }
            const bool displayDelay = r.bits(1);
            const uint32_t points = r.bits(5) + 1;
            for (uint32_t i = 0; i < points && r.ok(); ++i) {
                r.bits(12);
                if (r.bits(5) > 7) r.bits(1);
                if (decoderModel && r.bits(1)) {
                    r.bits(delayLength);
                    r.bits(delayLength);
                    r.bits(1);
                }
                if (displayDelay && r.bits(1)) r.bits(4);
            }
        }
        const unsigned widthBits = r.bits(4) + 1, heightBits = r.bits(4) + 1;
        const uint32_t width = r.bits(widthBits) + 1, height = r.bits(heightBits) + 1;
        if (!r.ok()) return false;
        c.width = width;
        c.height = height;
        return true;
    }
    return false;
}

// 'av1C': marker and version, profile and level, tier, bit depth and chroma subsampling.
bool ReadAv1Configuration(Bytes record, MovieCodec &c) {
    ByteCursor r(record);
    const uint8_t marker = r.u8(), b1 = r.u8(), b2 = r.u8();
    if (!r.ok() || marker != 0x81) return false;
    const unsigned profile = b1 >> 5, level = b1 & 31, tier = b2 >> 7;
    const bool high = (b2 >> 6) & 1, twelve = (b2 >> 5) & 1, mono = (b2 >> 4) & 1;
    const bool subX = (b2 >> 3) & 1, subY = (b2 >> 2) & 1;
    c.profile = static_cast<int32_t>(profile);
    c.level = static_cast<int32_t>(level);
    c.tier = static_cast<int32_t>(tier);
    c.bitDepth = twelve ? 12 : high ? 10 : 8;
    c.chroma = mono ? 0 : subX && subY ? 1 : subX ? 2 : 3;
    PrintFormat(c);
    Print(c, ".%u.%02u%c.%02u", profile, level, tier ? 'H' : 'M', c.bitDepth);
    r.u8(); // initial presentation delay
    if (r.ok() && r.remaining() > 0) ReadAv1SequenceHeader(r.rest(), c);
    return true;
}

// 'vpcC' (a full atom): profile, level, bit depth and chroma subsampling.
bool ReadVpConfiguration(Bytes record, MovieCodec &c) {
    ByteCursor r(record);
    const uint8_t version = r.u8();
    r.skip(3);
    const uint8_t profile = r.u8(), level = r.u8(), b = r.u8();
    if (!r.ok()) return false;
    unsigned depth = 0, subsampling = 0;
    if (version >= 1) {
        depth = b >> 4;
        subsampling = (b >> 1) & 7;
    } else {
        const uint8_t b3 = r.u8();
        if (!r.ok()) return false;
        depth = b >> 4;
        subsampling = b3 >> 4;
    }
    c.profile = profile;
    c.level = level;
    c.bitDepth = depth;
    c.chroma = subsampling <= 1 ? 1 : subsampling == 2 ? 2 : subsampling == 3 ? 3 : -1;
    PrintFormat(c);
    Print(c, ".%02u.%02u.%02u", profile, level, depth);
    return true;
}

constexpr uint32_t kSamplingFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};

uint32_t AudioObjectType(BitReader &r) {
    const uint32_t type = r.bits(5);
    return type == 31 ? 32 + r.bits(6) : type;
}

uint32_t SamplingFrequency(BitReader &r) {
    const uint32_t index = r.bits(4);
    if (index == 15) return r.bits(24);
    return index < std::size(kSamplingFrequencies) ? kSamplingFrequencies[index] : 0;
}

// An AudioSpecificConfig: the object type, and the output's rate (an SBR extension's,
// where it has one) and channel configuration.
void ReadAudioSpecificConfig(Bytes config, MovieCodec &c) {
    BitReader r(config);
    const uint32_t type = AudioObjectType(r);
    uint32_t rate = SamplingFrequency(r);
    const uint32_t channels = r.bits(4);
    if (type == 5 || type == 29) rate = SamplingFrequency(r); // the extension's
    if (!r.ok()) return;
    c.profile = static_cast<int32_t>(type);
    c.sampleRate = rate;
    c.channels = channels;
}

// The length of a descriptor: 7 bits a byte, bit 7 saying that another follows.
std::optional<uint32_t> DescriptorLength(ByteCursor &r) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = r.u8();
        if (!r.ok()) return std::nullopt;
        length = length << 7 | (b & 0x7Fu);
        if (!(b & 0x80)) return length;
    }
    return std::nullopt;
}

// The descriptor of `tag` that starts at the cursor, as a cursor over its contents (cut to
// what remains where its length claims more).
std::optional<ByteCursor> Descriptor(ByteCursor &r, uint8_t tag) {
    if (r.u8() != tag || !r.ok()) return std::nullopt;
    auto length = DescriptorLength(r);
    if (!length) return std::nullopt;
    const size_t n = *length < r.remaining() ? *length : r.remaining();
    return r.sub(n);
}

constexpr uint8_t kEsTag = 3, kDecoderConfigTag = 4, kDecoderSpecificInfoTag = 5;
constexpr uint8_t kMpeg4Audio = 0x40, kMpeg4Visual = 0x20;

// 'esds': the ES_Descriptor, its DecoderConfigDescriptor and decoder-specific information.
bool ReadElementaryStreamDescriptor(Bytes record, const EntryAtoms &atoms, MovieCodec &c) {
    ByteCursor r(record);
    r.skip(4); // version and flags
    auto es = Descriptor(r, kEsTag);
    if (!es) return false;
    es->skip(2); // ES_ID
    const uint8_t flags = es->u8();
    if (flags & 0x80) es->skip(2);        // dependsOn_ES_ID
    if (flags & 0x40) es->skip(es->u8()); // URL
    if (flags & 0x20) es->skip(2);        // OCR_ES_Id
    auto config = Descriptor(*es, kDecoderConfigTag);
    if (!config) return false;
    const uint8_t objectType = config->u8();
    config->skip(12); // streamType, bufferSizeDB, maxBitrate, avgBitrate
    if (!config->ok()) return false;
    c.objectType = objectType;
    Bytes specific;
    if (config->remaining() > 0) {
        if (auto info = Descriptor(*config, kDecoderSpecificInfoTag)) specific = info->rest();
    }
    if (!specific.empty()) {
        c.configOffset = atoms.fileOffset(specific.data());
        c.configSize = static_cast<uint32_t>(specific.size());
    } else {
        c.configOffset = 0;
        c.configSize = 0;
    }
    PrintFormat(c);
    Print(c, ".%02x", objectType);
    if (objectType == kMpeg4Audio) {
        if (!specific.empty()) ReadAudioSpecificConfig(specific, c);
        if (c.profile >= 0) Print(c, ".%d", c.profile);
    } else if (objectType == kMpeg4Visual) {
        // The visual object sequence's start code, then profile_and_level_indication.
        ByteCursor v(specific);
        if (v.u32be() == 0x000001B0) {
            const uint8_t indication = v.u8();
            if (v.ok()) {
                c.profile = indication;
                Print(c, ".%u", indication);
            }
        }
    }
    return true;
}

// 'dOps': version, output channels, pre-skip, the input's rate (all big-endian).
bool ReadOpusConfiguration(Bytes record, MovieCodec &c) {
    ByteCursor r(record);
    r.u8();
    const uint8_t channels = r.u8();
    r.u16be();
    const uint32_t rate = r.u32be();
    if (!r.ok()) return false;
    c.channels = channels;
    c.sampleRate = rate;
    Print(c, "opus");
    return true;
}

// 'dfLa' (a full atom): FLAC metadata blocks, STREAMINFO first.
bool ReadFlacConfiguration(Bytes record, MovieCodec &c) {
    ByteCursor r(record);
    r.skip(4);
    const uint8_t blockHeader = r.u8();
    const uint32_t length = r.u24be();
    auto info = r.bytes(length);
    if (!info || (blockHeader & 0x7F) != 0 || length < 18) return false;
    BitReader b(*info);
    b.bits(16 + 16 + 24 + 24); // block and frame sizes
    c.sampleRate = b.bits(20);
    c.channels = b.bits(3) + 1;
    c.bitDepth = b.bits(5) + 1;
    Print(c, "flac");
    return b.ok();
}

constexpr uint32_t kAc3Rates[] = {48000, 44100, 32000};
constexpr uint8_t kAc3Channels[] = {2, 1, 2, 3, 3, 4, 4, 5}; // by acmod

// 'dac3': fscod, bsid, bsmod, acmod, lfeon.
bool ReadAc3Configuration(Bytes record, MovieCodec &c) {
    BitReader b(record);
    const uint32_t fscod = b.bits(2);
    b.bits(5 + 3);
    const uint32_t acmod = b.bits(3), lfe = b.bits(1);
    if (!b.ok()) return false;
    c.sampleRate = fscod < 3 ? kAc3Rates[fscod] : 0;
    c.channels = kAc3Channels[acmod] + lfe;
    Print(c, "ac-3");
    return true;
}

// 'dec3': the data rate and the independent substreams; the first one's rate and its
// channels with those of its dependent substreams.
bool ReadEac3Configuration(Bytes record, MovieCodec &c) {
    BitReader b(record);
    b.bits(13);
    b.bits(3); // num_ind_sub - 1
    const uint32_t fscod = b.bits(2);
    b.bits(5 + 1 + 1 + 3); // bsid, reserved, asvc, bsmod
    const uint32_t acmod = b.bits(3), lfe = b.bits(1);
    b.bits(3);
    const uint32_t dependents = b.bits(4);
    uint32_t extra = 0;
    if (dependents > 0) {
        constexpr uint8_t kLocationChannels[9] = {2, 2, 1, 1, 2, 2, 2, 1, 1};
        const uint32_t locations = b.bits(9);
        for (int i = 0; i < 9; ++i)
            if (locations >> (8 - i) & 1) extra += kLocationChannels[i];
    }
    if (!b.ok()) return false;
    c.sampleRate = fscod < 3 ? kAc3Rates[fscod] : 0;
    c.channels = kAc3Channels[acmod] + lfe + extra;
    Print(c, "ec-3");
    return true;
}

using ConfigurationReader = bool (*)(Bytes record, MovieCodec &c);

struct CodecRow {
    uint32_t format;
    uint32_t record;
    ConfigurationReader read; // null: 'esds'
};

constexpr CodecRow kCodecs[] = {
    {FourCC("avc1"), FourCC("avcC"), ReadAvcConfiguration},
    {FourCC("avc2"), FourCC("avcC"), ReadAvcConfiguration},
    {FourCC("avc3"), FourCC("avcC"), ReadAvcConfiguration},
    {FourCC("avc4"), FourCC("avcC"), ReadAvcConfiguration},
    {FourCC("hvc1"), FourCC("hvcC"), ReadHevcConfiguration},
    {FourCC("hev1"), FourCC("hvcC"), ReadHevcConfiguration},
    {FourCC("av01"), FourCC("av1C"), ReadAv1Configuration},
    {FourCC("vp08"), FourCC("vpcC"), ReadVpConfiguration},
    {FourCC("vp09"), FourCC("vpcC"), ReadVpConfiguration},
    {FourCC("mp4a"), FourCC("esds"), nullptr},
    {FourCC("mp4v"), FourCC("esds"), nullptr},
    {FourCC("Opus"), FourCC("dOps"), ReadOpusConfiguration},
    {FourCC("fLaC"), FourCC("dfLa"), ReadFlacConfiguration},
    {FourCC("ac-3"), FourCC("dac3"), ReadAc3Configuration},
    {FourCC("ec-3"), FourCC("dec3"), ReadEac3Configuration},
};

// A QuickTime sound description may hold its 'esds' inside 'wave'.
std::optional<EntryAtom> FindRecord(const EntryAtoms &atoms, uint32_t type) {
    if (auto atom = atoms.find(type)) return atom;
    if (type != FourCC("esds")) return std::nullopt;
    if (auto wave = atoms.find(FourCC("wave"))) return FindInFileOrder(wave->payload, type);
    return std::nullopt;
}

} // namespace

int ReadCodec(const MovieSampleDescriptionEntry *entry, MovieCodec &c) {
    c = MovieCodec{};
    c.size = sizeof c;
    c.profile = c.level = c.tier = c.chroma = -1;
    c.format = entry->dataFormat;
    MovieProtection protection;
    const int protectedResult = ReadProtection(entry, protection);
    if (protectedResult == 0) c.format = protection.originalFormat;
    else if (protectedResult != kMovieNotProtected) return protectedResult;
    const EntryAtoms atoms(entry);
    for (const CodecRow &row : kCodecs) {
        if (row.format != c.format) continue;
        const auto record = FindRecord(atoms, row.record);
        if (!record) break;
        c.configType = row.record;
        c.configOffset = atoms.fileOffset(record->payload.data());
        c.configSize = static_cast<uint32_t>(record->payload.size());
        const bool read =
            row.read ? row.read(record->payload, c) : ReadElementaryStreamDescriptor(record->payload, atoms, c);
        return read ? 0 : kErrMalformed;
    }
    PrintFormat(c);
    return kMovieNoCodecConfiguration;
}

} // namespace movie

extern "C" int MovieSampleDescriptionGetCodec(const MovieSampleDescriptionEntry *entry, MovieCodec *codec) {
    if (!entry || !codec || codec->size < 8) return movie::kErrMalformed;
    MovieCodec full;
    const int result = movie::ReadCodec(entry, full);
    if (result == 0 || result == kMovieNoCodecConfiguration) {
        const uint32_t room = codec->size < sizeof full ? codec->size : static_cast<uint32_t>(sizeof full);
        std::memcpy(reinterpret_cast<uint8_t *>(codec) + 4, reinterpret_cast<const uint8_t *>(&full) + 4, room - 4);
    }
    return result;
}
