// Codec configuration records and codecs strings: the encoders' own records (fixtures of
// scripts/fixtures/make-protect, checked against ffprobe by codec_agreement.py) with strings
// worked out by hand from the RFC 6381 rules, and crafted records for what no encoder here
// writes or for records that are cut short.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "movie_builder.h"
#include "movie_codec.h"

namespace {

using namespace moviebuild;

struct FileCase {
    const char *file;
    int track;
    const char *string;
    int profile, level, bitDepth, chroma;
    unsigned width, height, sampleRate, channels;
};

// The frame size where the record's parameter sets state it (H.264 and H.265 sequence
// parameter sets, AV1's sequence header), less their cropping.
// Worked by hand: avc1 + profile_idc, the constraint flags, level_idc in hex (baseline 66 with
// constraint_set0/1, level 3.0); hvc1 + profile, the compatibility flags bit-reversed (Main
// sets flags 1 and 2: 0x60000000 reversed is 6), tier and level, the constraint bytes without
// trailing zeros (progressive and frame-only: 0x90); av01 + profile, level with tier, bit
// depth; vp09 + profile, level, bit depth; mp4a + objectTypeIndication in hex and the audio
// object type in decimal.
const FileCase kFiles[] = {
    {"h264-baseline-30.mp4", 1, "avc1.42c01e", 66, 30, 8, 1, 174, 142, 0, 0},
    {"h264-main-31.mp4", 1, "avc1.4d401f", 77, 31, 8, 1, 174, 142, 0, 0},
    {"h264-high-40.mp4", 1, "avc1.640028", 100, 40, 8, 1, 96, 64, 0, 0},
    {"h264-high10.mp4", 1, "avc1.6e000a", 110, 10, 10, 1, 96, 64, 0, 0},
    {"h264-high422.mp4", 1, "avc1.7a000a", 122, 10, 8, 2, 96, 64, 0, 0},
    {"h264-high444.mp4", 1, "avc1.f4000a", 244, 10, 8, 3, 96, 64, 0, 0},
    {"h264-avc3.mp4", 1, "avc3.64000a", 100, 10, 8, 1, 96, 64, 0, 0},
    {"hevc-main.mp4", 1, "hvc1.1.6.L30.90", 1, 30, 8, 1, 174, 142, 0, 0},
    {"hevc-main10-hev1.mp4", 1, "hev1.2.4.L30.90", 2, 30, 10, 1, 96, 64, 0, 0},
    {"av1-aom.mp4", 1, "av01.0.00M.08", 0, 0, 8, 1, 96, 64, 0, 0},
    {"av1-aom-10bit.mp4", 1, "av01.0.00M.10", 0, 0, 10, 1, 96, 64, 0, 0},
    {"av1-svt.mp4", 1, "av01.0.00M.08", 0, 0, 8, 1, 96, 64, 0, 0},
    {"av1-rav1e.mp4", 1, "av01.0.31M.08", 0, 31, 8, 1, 96, 64, 0, 0},
    {"vp9-8bit.mp4", 1, "vp09.00.10.08", 0, 10, 8, 1, 0, 0, 0, 0},
    {"vp9-10bit.mp4", 1, "vp09.02.10.10", 2, 10, 10, 1, 0, 0, 0, 0},
    {"mpeg4-visual.mp4", 1, "mp4v.20.1", 1, -1, 0, -1, 0, 0, 0, 0},
    {"aac-lc.m4a", 1, "mp4a.40.2", 2, -1, 0, -1, 0, 0, 44100, 2},
    // SBR's output rate is its extension's; parametric stereo keeps the record's one channel.
    {"he-aac.m4a", 1, "mp4a.40.5", 5, -1, 0, -1, 0, 0, 44100, 2},
    {"he-aac-v2.m4a", 1, "mp4a.40.29", 29, -1, 0, -1, 0, 0, 44100, 1},
    {"mp3.mp4", 1, "mp4a.6b", -1, -1, 0, -1, 0, 0, 0, 0},
    {"opus.mp4", 1, "opus", -1, -1, 0, -1, 0, 0, 48000, 2},
    {"flac.mp4", 1, "flac", -1, -1, 16, -1, 0, 0, 44100, 2},
    {"ac3-51.mp4", 1, "ac-3", -1, -1, 0, -1, 0, 0, 48000, 6},
    {"eac3.mp4", 1, "ec-3", -1, -1, 0, -1, 0, 0, 48000, 2},
    // A protected entry's codec is its original format's.
    {"cenc.mp4", 1, "avc1.64000a", 100, 10, 8, 1, 96, 64, 0, 0},
    {"cenc.mp4", 2, "mp4a.40.2", 2, -1, 0, -1, 0, 0, 44100, 2},
    {"cenc-hevc-eac3.mp4", 1, "hvc1.1.6.L30.90", 1, 30, 8, 1, 96, 64, 0, 0},
    {"cenc-hevc-eac3.mp4", 2, "ec-3", -1, -1, 0, -1, 0, 0, 48000, 2},
};

Bytes Fixture(const std::string &name) {
    return testsupport::ReadFileBytes(testsupport::FixturesDir() + "/protect/" + name);
}

MovieCodec CodecOf(const MovieSampleDescriptionEntry *entry, int *result) {
    MovieCodec codec{};
    codec.size = sizeof codec;
    *result = MovieSampleDescriptionGetCodec(entry, &codec);
    return codec;
}

TEST(MovieCodec, EncodersRecordsGiveTheirCodecsAndNumbers) {
    for (const FileCase &c : kFiles) {
        const Bytes file = Fixture(c.file);
        ASSERT_FALSE(file.empty()) << "missing fixture " << c.file;
        Parsed parsed(file);
        ASSERT_EQ(parsed.result, 0) << c.file;
        const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(parsed.track(c.track), 1);
        ASSERT_NE(entry, nullptr) << c.file;
        int result = 0;
        const MovieCodec codec = CodecOf(entry, &result);
        const std::string what = std::string(c.file) + " track " + std::to_string(c.track);
        ASSERT_EQ(result, 0) << what;
        EXPECT_STREQ(codec.string, c.string) << what;
        EXPECT_EQ(codec.profile, c.profile) << what;
        EXPECT_EQ(codec.level, c.level) << what;
        EXPECT_EQ(codec.bitDepth, unsigned(c.bitDepth)) << what;
        EXPECT_EQ(codec.chroma, c.chroma) << what;
        EXPECT_EQ(codec.width, c.width) << what;
        EXPECT_EQ(codec.height, c.height) << what;
        EXPECT_EQ(codec.sampleRate, c.sampleRate) << what;
        EXPECT_EQ(codec.channels, c.channels) << what;
        // The record's bytes as the input holds them: an 'esds' gives its decoder-specific
        // information, which for AAC starts with the object type just read.
        ASSERT_LE(uint64_t{codec.configOffset} + codec.configSize, file.size()) << what;
        if (codec.configType == FourCC("avcC")) { EXPECT_EQ(file[codec.configOffset + 1], c.profile) << what; }
        if (codec.configType == FourCC("av1C")) { EXPECT_EQ(file[codec.configOffset], 0x81) << what; }
        if (codec.configType == FourCC("esds") && c.profile > 0 && c.profile < 31 && c.string[5] == '4') {
            EXPECT_EQ(file[codec.configOffset] >> 3, c.profile) << what;
        }
    }
}

// Crafted records: a video entry with `record` as its only extension atom, in a 'vide' track.
Bytes VideoMovie(const char (&format)[5], const Bytes &children, const char (&handler)[5] = "vide") {
    return MovieFile({TableTrack(handler, {Stsd({VideoEntry(format, 64, 48, children)})})});
}
Bytes SoundMovie(const char (&format)[5], uint16_t version, const Bytes &children) {
    return MovieFile({TableTrack("soun", {Stsd({SoundEntry(format, version, children)})})});
}
Bytes Esds(const Bytes &specific, uint8_t objectType = 0x40) {
    Bytes config = Cat({Bytes{objectType, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    if (!specific.empty()) config = Cat({config, Bytes{5, uint8_t(specific.size())}, specific});
    const Bytes es = Cat({Bytes{0, 1, 0}, Bytes{4, uint8_t(config.size())}, config, Bytes{6, 1, 2}});
    return Atom("esds", Cat({Zeros(4), Bytes{3, uint8_t(es.size())}, es}));
}

struct CraftedCase {
    const char *what;
    Bytes file;
    int result;
    const char *string;
    int profile, level, tier, bitDepth, chroma;
    unsigned sampleRate, channels;
};

std::vector<CraftedCase> CraftedCases() {
    // hvcC: profile space 2, high tier, profile 2; compatibility flag 1 only (0x40000000,
    // reversed 2); level 153; constraint bytes B0 00 00 00 00 01 (a trailing byte that is not
    // zero keeps the zeros before it); 4:2:2 at 12 bits.
    Bytes hvcc = Cat({Bytes{1, 0xA2}, Be32(0x40000000), Bytes{0xB0, 0, 0, 0, 0, 1, 153, 0xF0, 0, 0xFC, 0xFE, 0xFC},
                      Bytes{0xF8, 0, 0, 0x0F, 0}});
    // av1C: profile 2, level 13, high tier, 12 bits, 4:2:2 (x subsampled only).
    Bytes av1c = Bytes{0x81, (2 << 5) | 13, 0x80 | 0x40 | 0x20 | 0x08, 0};
    // dec3: data_rate 64, one independent substream: fscod 0 (48 kHz), bsid 16, acmod 7
    // (3/2), lfeon 1, one dependent substream with chan_loc 0x080 (Lrs/Rrs): 7.1.
    const Bytes dec3 = {0x02, 0x00, 0x20, 0x0F, 0x02, 0x80};
    return {
        {"hvcC with profile space, high tier, trailing constraint byte", VideoMovie("hvc1", Atom("hvcC", hvcc)), 0,
         "hvc1.B2.2.H153.B0.0.0.0.0.1", 2, 153, 1, 12, 2, 0, 0},
        {"av1C high tier 12-bit 4:2:2", VideoMovie("av01", Atom("av1C", av1c)), 0, "av01.2.13H.12", 2, 13, 1, 12, 2, 0,
         0},
        {"vpcC version 1, profile 1, 4:4:4",
         VideoMovie("vp09", Atom("vpcC", Cat({Be32(0x01000000), Bytes{1, 31, 0x86, 1, 1, 1, 0, 0}}))), 0,
         "vp09.01.31.08", 1, 31, -1, 8, 3, 0, 0},
        {"AAC with an escaped object type", SoundMovie("mp4a", 0, Esds({0xF9, 0x46, 0x40})), 0, "mp4a.40.42", 42, -1,
         -1, 0, -1, 48000, 2},
        {"AAC with an explicit frequency", SoundMovie("mp4a", 0, Esds({0x17, 0x80, 0x18, 0x1C, 0x90})), 0, "mp4a.40.2",
         2, -1, -1, 0, -1, 12345, 2},
        {"MPEG-2 AAC LC: no audio object type", SoundMovie("mp4a", 0, Esds({0x12, 0x10}, 0x67)), 0, "mp4a.67", -1, -1,
         -1, 0, -1, 0, 0},
        {"a QuickTime description with 'esds' inside 'wave'",
         SoundMovie("mp4a", 1, Atom("wave", {Atom("frma", Text("mp4a")), Esds({0x11, 0x90}), Zeros(8)})), 0,
         "mp4a.40.2", 2, -1, -1, 0, -1, 48000, 2},
        {"E-AC-3 with a dependent substream", SoundMovie("ec-3", 0, Atom("dec3", dec3)), 0, "ec-3", -1, -1, -1, 0, -1,
         48000, 8},
        // An 'hdlr' after 'minf' leaves the child headers in file order: still found.
        {"an entry of another handler",
         VideoMovie("avc1", Atom("avcC", {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE0, 0x00}), "meta"), 0, "avc1.42c01e", 66, 30,
         -1, 8, 1, 0, 0},
        {"avc1 without avcC", VideoMovie("avc1", {}), kMovieNoCodecConfiguration, "avc1", -1, -1, -1, 0, -1, 0, 0},
        {"a format without a record read here", SoundMovie("alac", 0, Atom("alac", Zeros(28))),
         kMovieNoCodecConfiguration, "alac", -1, -1, -1, 0, -1, 0, 0},
        {"avcC cut short", VideoMovie("avc1", Atom("avcC", {0x01, 0x64})), -1, "", -1, -1, -1, 0, -1, 0, 0},
        {"avcC whose parameter set runs past it",
         VideoMovie("avc1", Atom("avcC", {0x01, 0x64, 0, 0x1F, 0xFF, 0xE1, 0x01, 0x00, 0x67})), -1, "", -1, -1, -1, 0,
         -1, 0, 0},
        {"av1C without its marker", VideoMovie("av01", Atom("av1C", {0x01, 0, 0, 0})), -1, "", -1, -1, -1, 0, -1, 0, 0},
        {"esds without a DecoderConfigDescriptor",
         SoundMovie("mp4a", 0, Atom("esds", Cat({Zeros(4), Bytes{3, 3, 0, 1, 0}}))), -1, "", -1, -1, -1, 0, -1, 0, 0},
        {"dfLa whose first block is not STREAMINFO",
         SoundMovie("fLaC", 0, Atom("dfLa", Cat({Zeros(4), Bytes{0x81, 0, 0, 34}, Zeros(34)}))), -1, "", -1, -1, -1, 0,
         -1, 0, 0},
        {"dOps cut short", SoundMovie("Opus", 0, Atom("dOps", {0, 2, 0})), -1, "", -1, -1, -1, 0, -1, 0, 0},
    };
}

TEST(MovieCodec, CraftedRecordsFollowTheRulesAndCutsAreMalformed) {
    for (const CraftedCase &c : CraftedCases()) {
        Parsed parsed(c.file);
        ASSERT_EQ(parsed.result, 0) << c.what;
        const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(parsed.track(1), 1);
        ASSERT_NE(entry, nullptr) << c.what;
        int result = 0;
        const MovieCodec codec = CodecOf(entry, &result);
        EXPECT_EQ(result, c.result) << c.what;
        if (result != 0 && result != kMovieNoCodecConfiguration) continue;
        EXPECT_STREQ(codec.string, c.string) << c.what;
        if (result != 0) continue;
        EXPECT_EQ(codec.profile, c.profile) << c.what;
        EXPECT_EQ(codec.level, c.level) << c.what;
        EXPECT_EQ(codec.tier, c.tier) << c.what;
        EXPECT_EQ(codec.bitDepth, unsigned(c.bitDepth)) << c.what;
        EXPECT_EQ(codec.chroma, c.chroma) << c.what;
        EXPECT_EQ(codec.sampleRate, c.sampleRate) << c.what;
        EXPECT_EQ(codec.channels, c.channels) << c.what;
    }
}

// A caller's record that is smaller than today's gets only what fits, and its size stays.
TEST(MovieCodec, AnOlderSmallerRecordIsFilledOnlyAsFarAsItReaches) {
    Parsed parsed(VideoMovie("avc1", Atom("avcC", {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE0, 0x00})));
    const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(parsed.track(1), 1);
    ASSERT_NE(entry, nullptr);
    std::vector<uint8_t> block(sizeof(MovieCodec) + 16, 0xEE);
    const uint32_t small = offsetof(MovieCodec, string) + 8;
    std::memcpy(block.data(), &small, 4);
    EXPECT_EQ(MovieSampleDescriptionGetCodec(reinterpret_cast<const MovieSampleDescriptionEntry *>(entry),
                                             reinterpret_cast<MovieCodec *>(block.data())),
              0);
    uint32_t size = 0, format = 0;
    std::memcpy(&size, block.data(), 4);
    std::memcpy(&format, block.data() + 4, 4);
    EXPECT_EQ(size, small);
    EXPECT_EQ(format, FourCC("avc1"));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(block.data()) + offsetof(MovieCodec, string), 8), "avc1.42c");
    for (size_t i = small; i < block.size(); ++i) ASSERT_EQ(block[i], 0xEE) << "byte " << i << " past the record";
    MovieCodec tiny{};
    tiny.size = 4;
    EXPECT_EQ(MovieSampleDescriptionGetCodec(entry, &tiny), -1);
}

extern "C" size_t MovieCodecLayoutFromC(const size_t **values);

// The records as C sees them: the same layout, every one starting with its size.
TEST(MovieCodec, RecordsHaveTheSameLayoutInCAndCpp) {
    static const size_t fromCpp[] = {
        sizeof(MovieCodec),
        offsetof(MovieCodec, configOffset),
        offsetof(MovieCodec, string),
        offsetof(MovieCodec, objectType),
        sizeof(MovieProtection),
        offsetof(MovieProtection, defaultKID),
        sizeof(MovieProtectionSystem),
        offsetof(MovieProtectionSystem, keyIDs),
        offsetof(MovieProtectionSystem, dataSize),
        sizeof(MovieProtectionSystemCursor),
        sizeof(MovieSampleEncryption),
        offsetof(MovieSampleEncryption, subsamples),
        offsetof(MovieSampleEncryption, infoOffset),
        sizeof(MovieSubsample),
    };
    const size_t *fromC = nullptr;
    ASSERT_EQ(MovieCodecLayoutFromC(&fromC), std::size(fromCpp));
    for (size_t i = 0; i < std::size(fromCpp); ++i) EXPECT_EQ(fromC[i], fromCpp[i]) << "item " << i;
    EXPECT_EQ(offsetof(MovieCodec, size), 0u);
    EXPECT_EQ(offsetof(MovieProtection, size), 0u);
    EXPECT_EQ(offsetof(MovieProtectionSystem, size), 0u);
    EXPECT_EQ(offsetof(MovieProtectionSystemCursor, size), 0u);
    EXPECT_EQ(offsetof(MovieSampleEncryption, size), 0u);
}

} // namespace
