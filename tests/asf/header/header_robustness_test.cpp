// Malformed and truncated headers: each is rejected cleanly or parsed to a sound answer,
// never with an access outside a block (the counting allocator gives every block its own
// malloc, so the sanitizers see any stray access) and never with a block left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asf_builder.h"
#include "asf_internal.h"
#include "parsed.h"

namespace asftest {
namespace {

// Puts the children in a valid header followed by a data object, so that the child under test is
// the only thing wrong with the file.
Bytes InHeader(std::initializer_list<Bytes> children) { return Concat({HeaderObject(children), DataObject()}); }

// The count is written as given and not checked against rest, so the two can disagree.
Bytes ContentWithCount(uint16_t count, const Bytes &rest) {
    Bytes b;
    b.u16(count).append(rest);
    return b;
}

// The 24-byte object header plus 10 bytes of content, with 2^32 on top. Cut to 32 bits the size
// would be 34, which fits the 10 bytes really present, so a parser that narrows it too early would
// accept the object.
constexpr uint64_t kBeyond32Bits = (1ull << 32) + 24 + 10;

struct RejectedCase {
    const char *what;
    Bytes file;
};

std::vector<RejectedCase> RejectedCases() {
    const Bytes header = HeaderObject({});
    Bytes descriptorNamePastEnd;
    // One descriptor whose name claims 100 bytes, with only the text "short" behind it.
    descriptorNamePastEnd.u16(1).u16(100).utf16("short");
    Bytes descriptorValuePastEnd;
    // The 2-byte name and the type are in order; the value then claims 50 bytes where 4 follow.
    descriptorValuePastEnd.u16(1).u16(2).u16(0).u16(0).u16(50).u32(0);
    Bytes metadataRecordShort;
    // A record starts with four 16-bit fields and one 32-bit length, 12 bytes together, so 11 is
    // one short.
    metadataRecordShort.u16(1).zeros(11);
    Bytes metadataDataPastEnd;
    // The fixed fields and the 2-byte name are complete, so the parser gets as far as the value,
    // which claims 1000 bytes and has 4.
    metadataDataPastEnd.u16(1).u16(0).u16(1).u16(2).u16(3).u32(1000).utf16("").u32(0);
    Bytes numbersPastEnd;
    // Ten stream numbers need 20 bytes after the count, but two numbers give 4.
    numbersPastEnd.guid(asf::kMutexBitrate).u16(10).u16(1).u16(2);
    // The "below N bytes" cases mostly sit one byte under the minimum, such as 79 for 80, to pin
    // the exact limit. An object's stated size includes its 24-byte header, so 0, 20 and 23 are
    // impossible, and 0 would also keep a walk from advancing. A type-specific length of
    // 0xFFFFFFFF catches 32-bit sums: added to the 54 fixed bytes it wraps to 53.
    return {
        {"header content below 6 bytes", Object(asf::kHeaderObject, Bytes{0, 0, 0, 0, 1})},
        {"header Reserved2 not 2", Concat({HeaderObject({}, 1), DataObject()})},
        {"file properties below 80 bytes", InHeader({Object(asf::kFilePropertiesObject, Bytes().zeros(79))})},
        {"stream properties below 54 bytes", InHeader({Object(asf::kStreamPropertiesObject, Bytes().zeros(53))})},
        {"header extension below 22 bytes", InHeader({Object(asf::kHeaderExtensionObject, Bytes().zeros(21))})},
        {"extended stream properties below 64 bytes",
         InHeader({HeaderExtension({Object(asf::kExtendedStreamPropertiesObject, Bytes().zeros(63))})})},
        {"exclusion below 18 bytes", InHeader({Object(asf::kBitrateMutualExclusionObject, Bytes().zeros(17))})},
        {"exclusion numbers beyond the object", InHeader({Object(asf::kBitrateMutualExclusionObject, numbersPastEnd)})},
        {"simple index below 32 bytes", Concat({header, Object(asf::kSimpleIndexObject, Bytes().zeros(31))})},
        {"index object smaller than its header", Concat({header, Object(asf::kIndexObject, {}, 20)})},
        {"unknown object of size 0 in the header", InHeader({Object(kUnknownObject, {}, 0)})},
        {"unknown object of size 23 at the top", Concat({header, Object(kUnknownObject, {}, 23), DataObject()})},
        {"stream properties object of size 0", InHeader({Object(asf::kStreamPropertiesObject, {}, 0)})},
        {"content description below its five lengths",
         InHeader({Object(asf::kContentDescriptionObject, Bytes().zeros(9))})},
        {"extended content description without its count",
         InHeader({Object(asf::kExtendedContentDescriptionObject, Bytes{1})})},
        {"descriptor name beyond the object",
         InHeader({Object(asf::kExtendedContentDescriptionObject, descriptorNamePastEnd)})},
        {"descriptor value beyond the object",
         InHeader({Object(asf::kExtendedContentDescriptionObject, descriptorValuePastEnd)})},
        {"fewer descriptors than counted",
         InHeader({Object(asf::kExtendedContentDescriptionObject, ContentWithCount(3, Bytes{0, 0, 0, 0, 0, 0}))})},
        {"metadata without its count", InHeader({HeaderExtension({Object(asf::kMetadataObject, Bytes{})})})},
        {"metadata record header cut short",
         InHeader({HeaderExtension({Object(asf::kMetadataLibraryObject, metadataRecordShort)})})},
        {"metadata value beyond the object",
         InHeader({HeaderExtension({Object(asf::kMetadataObject, metadataDataPastEnd)})})},
        {"type-specific data beyond its object",
         InHeader({StreamProperties(asf::kAudioMedia, 1, WaveFormat(0x161, 1, 8000), 0, 1000)})},
        {"type-specific data of 4 GB - 1",
         InHeader({StreamProperties(asf::kAudioMedia, 1, WaveFormat(0x161, 1, 8000), 0, 0xFFFFFFFF)})},
        {"video format data size 39",
         InHeader({StreamProperties(asf::kVideoMedia, 1, VideoFormat(8, 8, "WMV2", {}, 39))})},
        {"video type-specific data too short for its format data size",
         InHeader({StreamProperties(asf::kVideoMedia, 1, Bytes{1, 0, 0, 0, 1, 0, 0, 0, 2})})},
        {"content description content beyond 32 bits",
         InHeader({Object(asf::kContentDescriptionObject, Bytes().zeros(10), kBeyond32Bits)})},
        {"extended content description content beyond 32 bits",
         InHeader({Object(asf::kExtendedContentDescriptionObject, Bytes().zeros(10), kBeyond32Bits)})},
        {"metadata content beyond 32 bits",
         InHeader({HeaderExtension({Object(asf::kMetadataObject, Bytes().zeros(10), kBeyond32Bits)})})},
    };
}

TEST(AsfHeaderRobustness, MalformedObjectsRejectTheFileAndLeaveNothing) {
    for (const RejectedCase &c : RejectedCases()) {
        SCOPED_TRACE(c.what);
        Parsed p(c.file);
        EXPECT_EQ(p.result, errBadData);
        EXPECT_EQ(p.demuxer, nullptr);
        // The bound catches a parser that allocates by a claimed length, such as 4 GB - 1, before
        // comparing it with the bytes present.
        EXPECT_LT(p.alloc.peakBytes, 64u * 1024) << "a size from the file sized a block";
    }
}

TEST(AsfHeaderRobustness, ObjectLargerThanWhatRemainsEndsTheWalkBehindIt) {
    // Added to an offset, ~0 wraps to one byte before it, 2^63 turns negative if taken as signed,
    // and 2^40 overflows nothing but lies far past the end. Unlike a size below 24, these do not
    // reject the file.
    for (uint64_t size : {~0ull, 1ull << 63, 1ull << 40}) {
        Parsed p(Concat({HeaderObject({FileProperties()}), Object(kUnknownObject, {}, size), DataObject()}));
        EXPECT_EQ(p.result, 0) << size;
        EXPECT_EQ(p.demuxer->firstPacketOffset, 0u) << "the walk stops at the oversized object";
    }
}

TEST(AsfHeaderRobustness, ShortTypeSpecificDataDecodesWhatItHoldsAndNoMore) {
    Bytes videoShort = VideoFormat(320, 240, "WMV2");
    // 29 is the 11 bytes before the bitmap header, 16 bytes of it up to and including bitCount,
    // and 2 of the 4 bytes of compression.
    videoShort.resize(29); // through bitCount and half of compression
    // The format data size of 44 leaves room for the 4 codec bytes behind a 40-byte header, but
    // the header states its own size as 30.
    Bytes headerBelow40 = VideoFormat(320, 240, "WMV2", Bytes{1, 2, 3, 4}, 44, 30);
    Parsed p(InHeader({
        StreamProperties(asf::kAudioMedia, 1, Bytes{0x61, 0x01, 2, 0, 0x44, 0xAC}),
        StreamProperties(asf::kAudioMedia, 2, WaveFormat(0x161, 1, 8000, Bytes{1, 2, 3, 4}, 100)),
        StreamProperties(asf::kVideoMedia, 3, videoShort),
        StreamProperties(asf::kVideoMedia, 4, headerBelow40),
        StreamProperties(asf::kJfifMedia, 5, Bytes{0x80, 2, 0, 0, 0xE0, 1}),
        StreamProperties(asf::kVideoMedia, 6, VideoFormat(8, 8, "WMV2", Bytes{9, 9}, 42, 1000)),
    }));
    ASSERT_EQ(p.result, 0);

    const ASFDemuxerAudioFormat &cut = p.stream(1)->format.audio;
    EXPECT_EQ(p.stream(1)->mediaKind, kASFMediaAudio);
    EXPECT_EQ(cut.formatTag, 0x161);
    EXPECT_EQ(cut.channels, 2);
    // The two bytes held, 0x44 0xAC, would read as a plausible 44100, yet the field is four bytes
    // wide and has to stay 0.
    EXPECT_EQ(cut.samplesPerSecond, 0u) << "a field only partly held is not decoded";
    EXPECT_EQ(cut.codecDataSize, 0);
    EXPECT_EQ(cut.codecData, nullptr);

    const ASFDemuxerAudioFormat &overstated = p.stream(2)->format.audio;
    EXPECT_EQ(overstated.codecDataSize, 4) << "codec data is described only as far as the copy holds it";
    // codecData points into the stream's typeSpecificData, just behind the 18-byte wave header. It
    // is no block of its own and must not be freed separately.
    EXPECT_EQ(overstated.codecData, p.stream(2)->typeSpecificData + 18);

    const ASFDemuxerVideoFormat &shortVideo = p.stream(3)->format.video;
    EXPECT_EQ(shortVideo.encodedWidth, 320u);
    EXPECT_EQ(shortVideo.width, 320);
    EXPECT_EQ(shortVideo.height, 240);
    EXPECT_EQ(shortVideo.bitCount, 24);
    EXPECT_EQ(shortVideo.compression, 0u);
    EXPECT_EQ(shortVideo.imageSize, 0u);
    EXPECT_EQ(shortVideo.codecData, nullptr);

    EXPECT_EQ(p.stream(4)->format.video.codecDataSize, 0u) << "a header below 40 bytes has no codec data";
    EXPECT_EQ(p.stream(4)->format.video.codecData, nullptr);

    // The bytes 0x80, 2, 0, 0 are little-endian 0x280, or 640. Only two of the height's four bytes
    // follow, so it stays 0.
    EXPECT_EQ(p.stream(5)->format.image.imageWidth, 640u);
    EXPECT_EQ(p.stream(5)->format.image.imageHeight, 0u);

    // The format data size of 42 less the 40-byte header gives 2; the header's own claim of 1000
    // must not raise it.
    EXPECT_EQ(p.stream(6)->format.video.codecDataSize, 2u);
}

TEST(AsfHeaderRobustness, ContentDescriptionStringsRunningPastTheContentAreAbsent) {
    Bytes content;
    content.u16(4).u16(100).u16(4).u16(0).u16(0).utf16("A").utf16("Bcdefgh");
    Parsed p(InHeader({Object(asf::kContentDescriptionObject, content)}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(Ascii(p.demuxer->title), "A");
    EXPECT_EQ(p.demuxer->author, nullptr);
    EXPECT_EQ(p.demuxer->copyright, nullptr) << "strings behind one that ran past are absent too";
}

TEST(AsfHeaderRobustness, ValuesShorterThanTheirWidthAreLeftAsStored) {
    // Types 3 and 2 are four bytes wide here and type 5 in the metadata is two, but the values
    // hold 2, 1 and 1 bytes. "Next" has its full width and shows that the parser still finds the
    // descriptor behind the short ones.
    Parsed p(InHeader({ExtendedContentDescription({{0, Utf16("Short"), 3, Bytes{0x34, 0x12}},
                                                   {0, Utf16("Bool"), 2, Bytes{1}},
                                                   {0, Utf16("Next"), 3, Bytes{1, 0, 0, 0}}}),
                       HeaderExtension({Metadata(asf::kMetadataObject, {{1, Utf16("W"), 5, Bytes{7}}})})}));
    ASSERT_EQ(p.result, 0);
    const ASFDemuxerRecord &d = *p.demuxer;
    ASSERT_EQ(d.contentDescriptorCount, 3);
    EXPECT_EQ(d.contentDescriptors[0].dataSize, 2u);
    EXPECT_EQ(d.contentDescriptors[0].data[0], 0x34);
    EXPECT_EQ(d.contentDescriptors[0].data[1], 0x12);
    EXPECT_EQ(d.contentDescriptors[1].data[0], 1);
    uint32_t next = 0;
    // Copied rather than cast, since data sits behind a name of variable length and need not be
    // aligned for a uint32_t.
    std::memcpy(&next, d.contentDescriptors[2].data, 4);
    EXPECT_EQ(next, 1u);
    ASSERT_EQ(d.metadataDescriptorCount, 1);
    EXPECT_EQ(d.metadataDescriptors[0].data[0], 7);
}

TEST(AsfHeaderRobustness, StreamNamesRunningPastTheObjectKeepTheRecordAndWalkNothing) {
    const Bytes embedded = StreamProperties(asf::kVideoMedia, 3, VideoFormat(16, 16, "WMV1"));
    // The trailing 5 claims more stream names than the object holds, so reading them runs through
    // the embedded stream properties and off the end.
    Parsed p(InHeader({StreamProperties(asf::kAudioMedia, 1, WaveFormat(0x161, 1, 8000)),
                       HeaderExtension({ExtendedStreamProperties(1, 42, 0, {}, {}, embedded, 5)})}));
    ASSERT_EQ(p.result, 0);
    ASSERT_NE(p.stream(1)->extension, nullptr);
    EXPECT_EQ(p.stream(1)->extension->dataBitrate, 42u);
    // The embedded object starts where the names end. Without that position it cannot be located,
    // so its stream 3 must not appear.
    EXPECT_EQ(p.stream(3), nullptr);
}

TEST(AsfHeaderRobustness, FindDescriptorReadsAnUnterminatedNameNoFurtherThanItsValue) {
    // The last descriptor's name lacks a terminator; the wanted name matches every unit up
    // to the end of the block (name, type, length, value) and goes on.
    Descriptor last{0, Utf16("AB", false), 0x43, Bytes{'D', 0}};
    Parsed p(InHeader({ExtendedContentDescription({last})}));
    ASSERT_EQ(p.result, 0);
    // The first five units match the name, the type 0x43, the length 2 and the value 'D'.
    // Comparing 'E' would need a sixth unit, which lies outside the block, so the search has to
    // stop before it and report no match.
    const uint16_t wanted[] = {'A', 'B', 0x43, 2, 'D', 'E', 0};
    EXPECT_EQ(ASFDemuxerFindDescriptor(p.demuxer, wanted, 0, p.demuxer->contentDescriptors,
                                       p.demuxer->contentDescriptorCount),
              nullptr);
}

} // namespace
} // namespace asftest
