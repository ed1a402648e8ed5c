// Sample-description entries as the model holds them, the esds look-up and the decoding
// of MPEG-4 audio descriptors.
#include <gtest/gtest.h>

#include <cstring>

#include "movie_builder.h"

using namespace moviebuild;

namespace {

// Builds small movie files in memory, opens them through Parsed and checks how sample-description
// entries look once held in the model. In most tests the bytes go from DescriptionFile through
// MovieNew to MovieTrackGetSampleDescription, whose result is cast to the sound or video layout
// and, for sound, handed to MovieSampleDescriptionFindEsds. The payload found there feeds
// MovieParseEsdsAudioConfig, which the last two tests also call directly on hand-made descriptors.
// Entry pointers are used only while the Parsed that owns the movie is in scope, since its
// destructor disposes the movie and checks for leftover blocks.
uint32_t NativeU32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One sound or video track whose stsd holds `entries`; `hdlrFirst` false puts hdlr after minf.
Bytes DescriptionFile(const char (&handler)[5], std::initializer_list<Bytes> entries, bool hdlrFirst = true) {
    Bytes minf = Atom("minf", {Atom("stbl", {Stsd(entries)})});
    // The order matters because an entry's format-specific fields are converted according to the
    // handler type, which is not yet known if minf is read before hdlr.
    Bytes mdia = hdlrFirst ? Atom("mdia", {Mdhd(44100, 0), Hdlr(handler), minf})
                           : Atom("mdia", {Mdhd(44100, 0), minf, Hdlr(handler)});
    return MovieFile({Track({Tkhd(1, 1, 600), mdia})});
}

// The config bytes 0x12 0x10 are 00010 0100 0010 000 in bits: object type 2, frequency index 4
// (44100 Hz), 2 channels.
TEST(MovieSoundDescription, DirectEsdsIsFoundAndDecoded) {
    Bytes esds = EsdsPayload(0x40, 0x12, 0x10);
    Parsed p(DescriptionFile("soun", {SoundEntry("mp4a", 0, Atom("esds", esds))}));
    ASSERT_EQ(p.result, 0);
    const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(p.track(1), 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dataFormat, FourCC("mp4a"));
    // 36 is the 8-byte atom header plus 28 bytes of version-0 sound fields; the next 8 are the
    // header of the esds atom.
    EXPECT_EQ(entry->size, 36u + 8 + esds.size());
    EXPECT_EQ(entry->dataReferenceIndex, 1);
    const auto *sound = reinterpret_cast<const MovieSoundDescription *>(entry);
    EXPECT_EQ(sound->numberOfChannels, 2);
    EXPECT_EQ(sound->sampleSize, 16);
    // The rate is 16.16 fixed point, so the whole hertz sit in the upper half.
    EXPECT_EQ(sound->sampleRate, 44100u << 16);
    uint32_t size = 0;
    const uint8_t *found = MovieSampleDescriptionFindEsds(entry, &size);
    ASSERT_NE(found, nullptr);
    // The size equals the payload alone, so the look-up returns a pointer past the 8-byte esds
    // atom header.
    ASSERT_EQ(size, esds.size());
    EXPECT_EQ(0, memcmp(found, esds.data(), size));
    int8_t objectType = 0;
    int32_t rate = 0, channels = 0;
    EXPECT_EQ(MovieParseEsdsAudioConfig(found, size, &objectType, &rate, &channels), 1);
    EXPECT_EQ(objectType, 0x40);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
}

TEST(MovieSoundDescription, VersionOneEsdsInsideWaveIsFoundAndWaveStaysInFileOrder) {
    Bytes esds = EsdsPayload(0x40, 0x11, 0x90);
    Bytes frma = Atom("frma", Text("mp4a"));
    // The inner mp4a atom and the esds follow frma, and eight zero bytes end the list. The look-up
    // has to step over the first two atoms to reach the esds.
    Bytes wave = Atom("wave", {frma, Atom("mp4a", Zeros(4)), Atom("esds", esds), Zeros(8)});
    Parsed p(DescriptionFile("soun", {SoundEntry("mp4a", 1, Cat({Atom("chan", Zeros(12)), wave}))}));
    ASSERT_EQ(p.result, 0);
    const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(p.track(1), 1);
    ASSERT_NE(entry, nullptr);
    const auto *sound = reinterpret_cast<const MovieSoundDescription *>(entry);
    EXPECT_EQ(sound->version, 1);
    EXPECT_EQ(sound->samplesPerPacket, 1024u);
    EXPECT_EQ(sound->bytesPerSample, 2u);
    const auto *bytes = reinterpret_cast<const uint8_t *>(entry);
    // A version-1 entry has 52 fixed bytes (36 plus four 32-bit fields), and the chan atom before
    // wave takes 8 + 12 = 20.
    const uint8_t *waveInModel = bytes + 52 + 20;
    EXPECT_EQ(NativeU32(waveInModel + 4), FourCC("wave"));           // direct child: converted
    EXPECT_EQ(0, memcmp(waveInModel + 8, frma.data(), frma.size())); // inside wave: as in the file
    uint32_t size = 0;
    const uint8_t *found = MovieSampleDescriptionFindEsds(entry, &size);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(size, esds.size());
    int8_t objectType = 0;
    int32_t rate = 0, channels = 0;
    ASSERT_EQ(MovieParseEsdsAudioConfig(found, size, &objectType, &rate, &channels), 1);
    // 0x11 0x90 carries frequency index 3, which is 48000 Hz.
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
}

// Each case breaks the walk at a different point: a size that overruns its container, a child size
// below 8 that stops the walk before a valid esds, or fixed fields that are cut short. The last
// entry is 48 bytes long, 4 less than the 52 that version 1 needs.
TEST(MovieSoundDescription, EsdsThatCannotBeReachedIsNone) {
    const Bytes esds = Atom("esds", EsdsPayload(0x40, 0x12, 0x10));
    Bytes oversized = esds;
    Poke32(oversized, 0, 0x1000); // runs past the entry
    Bytes innerOversized = esds;
    Poke32(innerOversized, 0, 0x1000); // runs past wave
    const struct {
        const char *what;
        Bytes entry;
    } cases[] = {
        {"no esds and no wave", SoundEntry("mp4a", 0, Atom("chan", Zeros(12)))},
        {"no extension atoms", SoundEntry("twos", 0, {})},
        {"esds longer than the entry", SoundEntry("mp4a", 0, oversized)},
        {"child below 8 bytes first", SoundEntry("mp4a", 0, Cat({AtomSized(4, "free"), esds}))},
        {"esds longer than wave", SoundEntry("mp4a", 1, Atom("wave", innerOversized))},
        {"zero size inside wave", SoundEntry("mp4a", 1, Atom("wave", {Zeros(8), esds}))},
        {"entry shorter than its fixed part", Atom("mp4a", Zeros(20))},
        {"version 1 entry cut inside its version fields", Atom("mp4a", Cat({Zeros(8), Be16(1), Zeros(30)}))},
    };
    for (const auto &c : cases) {
        Parsed p(DescriptionFile("soun", {c.entry}));
        ASSERT_EQ(p.result, 0) << c.what;
        const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(p.track(1), 1);
        ASSERT_NE(entry, nullptr) << c.what;
        // The entry is still kept at its full file length; only the look-up comes back empty.
        EXPECT_EQ(entry->size, c.entry.size()) << c.what;
        // Starts at a nonzero value so that the check below proves the look-up writes 0 when it
        // finds nothing.
        uint32_t size = 99;
        EXPECT_EQ(MovieSampleDescriptionFindEsds(entry, &size), nullptr) << c.what;
        EXPECT_EQ(size, 0u) << c.what;
    }
}

TEST(MovieSoundDescription, SixtyFourBitEntryIsHeldWithACompactHeader) {
    Bytes esds = EsdsPayload(0x40, 0x12, 0x10);
    Bytes entry = SoundEntry("mp4a", 0, Atom("esds", esds));
    // Drops the 8-byte header so that Atom64 can put its 16-byte one in front of the same payload.
    Bytes payload(entry.begin() + 8, entry.end());
    Parsed p(DescriptionFile("soun", {Atom64("mp4a", payload)}));
    ASSERT_EQ(p.result, 0);
    const MovieSampleDescriptionEntry *e = MovieTrackGetSampleDescription(p.track(1), 1);
    ASSERT_NE(e, nullptr);
    // The file's entry is 83 bytes long, but the model reports 75, as if the header had been
    // compact. Offsets into the entry therefore do not depend on the header form in the file.
    EXPECT_EQ(e->size, entry.size());
    EXPECT_EQ(e->dataFormat, FourCC("mp4a"));
    uint32_t size = 0;
    EXPECT_NE(MovieSampleDescriptionFindEsds(e, &size), nullptr);
    EXPECT_EQ(size, esds.size());
}

TEST(MovieSoundDescription, HandlerAfterMinfLeavesOnlyTheCommonHeaderConverted) {
    Parsed p(DescriptionFile("soun", {SoundEntry("mp4a", 0, Atom("esds", EsdsPayload(0x40, 0x12, 0x10)))}, false));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.media()->handlerType, FourCC("soun"));
    const auto *sound = reinterpret_cast<const MovieSoundDescription *>(MovieTrackGetSampleDescription(p.track(1), 1));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->header.dataFormat, FourCC("mp4a"));
    EXPECT_EQ(sound->header.dataReferenceIndex, 1);
    const auto *bytes = reinterpret_cast<const uint8_t *>(sound);
    // The channel count sits at offset 24, after the 16-byte common header and 8 bytes of version
    // fields. The file's order 0, 2 shows that it was not swapped.
    EXPECT_EQ(bytes[24], 0); // channels still big-endian
    EXPECT_EQ(bytes[25], 2);
}

TEST(MovieVideoDescription, FieldsAndExtensionHeadersAreNative) {
    Bytes avcC = Atom("avcC", Bytes{1, 2, 3, 4});
    Parsed p(DescriptionFile("vide", {VideoEntry("avc1", 320, 240, Cat({avcC, AtomSized(100, "pasp")}))}));
    ASSERT_EQ(p.result, 0);
    const auto *video = reinterpret_cast<const MovieVideoDescription *>(MovieTrackGetSampleDescription(p.track(1), 1));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->header.dataFormat, FourCC("avc1"));
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    EXPECT_EQ(video->horizontalResolution, 0x480000u);
    EXPECT_EQ(video->depth, 24);
    EXPECT_EQ(video->colorTableID, 0xFFFF);
    const auto *bytes = reinterpret_cast<const uint8_t *>(video);
    // The fixed part of a video entry is 86 bytes with its header, so avcC starts there; its 12
    // bytes put pasp at 98.
    EXPECT_EQ(NativeU32(bytes + 86), 12u);
    EXPECT_EQ(NativeU32(bytes + 90), FourCC("avcC"));
    EXPECT_EQ(0, memcmp(bytes + 94, "\1\2\3\4", 4));
    EXPECT_EQ(NativeU32(bytes + 98), 100u);       // size converted, then the walk stops:
    EXPECT_EQ(0, memcmp(bytes + 102, "pasp", 4)); // the type of an atom that does not fit stays
}

// Text entries have no known layout after the 16-byte common header, so the bytes from offset 16
// on must stay exactly as in the file.
TEST(MovieSampleDescription, OtherHandlersConvertTheCommonHeaderOnly) {
    Bytes entry = Atom("tx3g", Cat({Zeros(6), Be16(1), Be32(0x11223344)}));
    Parsed p(DescriptionFile("text", {entry, Atom("c608", {})}));
    ASSERT_EQ(p.result, 0);
    const MovieSampleDescriptionEntry *e = MovieTrackGetSampleDescription(p.track(1), 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dataFormat, FourCC("tx3g"));
    EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t *>(e) + 16, "\x11\x22\x33\x44", 4));
    const MovieSampleDescriptionEntry *empty = MovieTrackGetSampleDescription(p.track(1), 2);
    ASSERT_NE(empty, nullptr); // an 8-byte entry: its header only
    EXPECT_EQ(empty->size, 8u);
    EXPECT_EQ(empty->dataFormat, FourCC("c608"));
    // This field lies beyond the 8 bytes that the file supplied, yet it must be readable and zero.
    EXPECT_EQ(empty->dataReferenceIndex, 0);
}

// The expected outputs matter even when result is 0: -7 marks a value that the parser must leave
// untouched.
struct EsdsCase {
    const char *what;
    Bytes data;
    int result;
    int8_t objectType;
    int32_t sampleRate;
    int32_t channels;
};

TEST(MovieEsdsAudioConfig, DecodesDescriptors) {
    Bytes notFive = EsdsPayload(0x40, 0x12, 0x10);
    // Offset 24 is the DecSpecificInfo tag (4 + 5 + 15 bytes come before it). The object type is
    // read earlier, so it is reported although the parse fails.
    notFive[24] = 6;
    // Descriptor lengths hold 7 bits per byte, with the top bit meaning that more follow: 0x80
    // 0x80 0x80 0x02 is 2.
    const Bytes longLengths = {0, 0, 0, 0, 3, 0x80, 0x80, 0x80, 0x22, 0, 1, 0, 4,    0x80, 0x80, 0x80, 0x11, 0x40, 0x15,
                               0, 0, 0, 0, 0, 1,    0,    0,    0,    0, 1, 5, 0x80, 0x80, 0x80, 2,    0x12, 0x10};
    const Bytes whole = EsdsPayload(0x40, 0x12, 0x10);
    // The QCELP type 0xE1 comes out as -31 because the output is a signed byte. In the explicit
    // case index 15 announces a 24-bit frequency: 0x17 0x80 0x3E 0x80 0x10 gives 0x007D00, or
    // 32000 Hz, then 2 channels.
    const EsdsCase cases[] = {
        {"AAC 44100 stereo", whole, 1, 0x40, 44100, 2},
        {"AAC 48000 stereo", EsdsPayload(0x40, 0x11, 0x90), 1, 0x40, 48000, 2},
        {"QCELP object type", EsdsPayload(0xE1, 0x15, 0x88), 1, -31, 8000, 1},
        {"four-byte lengths", longLengths, 1, 0x40, 44100, 2},
        {"no DecSpecificInfo after the config", notFive, 0, 0x40, -7, -7},
        {"no DecoderConfigDescriptor", Bytes{0, 0, 0, 0, 3, 1, 2}, 0, -7, -7, -7},
        {"index 12", EsdsPayload(0x40, 0x16, 0x08), 1, 0x40, 7350, 1},
        {"reserved index 13", EsdsPayload(0x40, 0x16, 0x88), 0, 0x40, -7, -7},
        {"explicit frequency", Cat({Bytes(whole.begin(), whole.begin() + 25), Bytes{4, 0x17, 0x80, 0x3E, 0x80, 0x10}}),
         1, 0x40, 32000, 2},
    };
    for (const EsdsCase &c : cases) {
        int8_t objectType = -7;
        int32_t rate = -7, channels = -7;
        EXPECT_EQ(MovieParseEsdsAudioConfig(c.data.data(), uint32_t(c.data.size()), &objectType, &rate, &channels),
                  c.result)
            << c.what;
        EXPECT_EQ(objectType, c.objectType) << c.what;
        EXPECT_EQ(rate, c.sampleRate) << c.what;
        EXPECT_EQ(channels, c.channels) << c.what;
    }
}

TEST(MovieEsdsAudioConfig, NeverLooksPastTheData) {
    const Bytes whole = EsdsPayload(0x40, 0x12, 0x10);
    Bytes explicitRate = Cat({Bytes(whole.begin(), whole.begin() + 25), Bytes{4, 0x17, 0x80, 0x3E, 0x80, 0x10}});
    for (const Bytes &full : {whole, explicitRate}) {
        // Decoding needs the bytes up to the end of the audio config: 24 + 2 + 2 = 28 for the
        // plain form, whose last three bytes are not needed, and 25 + 1 + 5 = 31, the whole input,
        // for the explicit frequency.
        const size_t decodable = full == whole ? 28 : 31;
        for (size_t n = 0; n <= full.size(); ++n) {
            // Each prefix in a block of its own, so that a read past it is caught.
            std::vector<uint8_t> prefix(full.begin(), full.begin() + long(n));
            int8_t objectType = 0;
            int32_t rate = 0, channels = 0;
            EXPECT_EQ(MovieParseEsdsAudioConfig(prefix.data(), uint32_t(n), &objectType, &rate, &channels),
                      n >= decodable ? 1 : 0)
                << n << " bytes";
        }
    }
}

} // namespace
