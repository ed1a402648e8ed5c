// What ASFDemuxerNew makes of each header object, on crafted files.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "asf_builder.h"
#include "asf_internal.h"
#include "parsed.h"

namespace asftest {
namespace {

// A complete audio stream for tests in which only the number matters. The format and its four
// codec bytes are there so that the stream is decoded as audio.
Bytes AudioStream(uint16_t number, uint16_t extraFlags = 0) {
    return StreamProperties(asf::kAudioMedia, static_cast<uint16_t>(number | extraFlags),
                            WaveFormat(0x161, 2, 44100, Bytes{1, 2, 3, 4}));
}

// Puts the objects in `behind` after the header, by default an empty Data Object. Tests that
// compute offsets pass an empty list to get the header's bytes alone.
Bytes File(std::initializer_list<Bytes> headerChildren, std::initializer_list<Bytes> behind = {DataObject()}) {
    Bytes file = HeaderObject(headerChildren);
    for (const Bytes &b : behind) file.append(b);
    return file;
}

TEST(AsfHeader, RejectsAFileWithoutHeaderObjectBeforeAllocating) {
    // A Data Object is well formed, so its GUID is the only ground for refusal. The allocation
    // count shows that this is settled before any memory is taken.
    Bytes notAsf = DataObject();
    Parsed p(notAsf);
    EXPECT_EQ(p.result, errBadData);
    EXPECT_EQ(p.demuxer, nullptr);
    EXPECT_EQ(p.alloc.allocations, 0);
}

TEST(AsfHeader, ReadFailureOfTheFirstBytesIsTheResult) {
    // Two bytes cannot hold a GUID, so the very first read fails. The -49 is the reader's own
    // answer, the same as in ReadPastTheEndIsAnErrorForOtherReaders, and it comes back unchanged
    // instead of as errBadData.
    Parsed p(Bytes{0x30, 0x26});
    EXPECT_EQ(p.result, -49);
    EXPECT_EQ(p.demuxer, nullptr);
}

TEST(AsfHeader, StreamsAreListedNewestFirstAndFoundByTheLowByteOfTheNumber) {
    Parsed p(File({FileProperties(), AudioStream(1), AudioStream(2)}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.streamNumbers(), (std::vector<uint8_t>{2, 1}));
    // The lookup drops the upper byte: 0x101 & 0xFF is 1. The record it finds still holds the
    // plain number 1.
    ASSERT_NE(p.stream(0x101), nullptr);
    EXPECT_EQ(p.stream(0x101)->streamNumber, 1);
    EXPECT_EQ(p.stream(0x101)->demuxer, p.demuxer);
    EXPECT_EQ(p.stream(3), nullptr);
    // stopWalk is set after a walk that ran through the whole file too, so it does not by itself
    // mean that something cut the walk short.
    EXPECT_EQ(p.demuxer->stopWalk, 1);
    EXPECT_EQ(p.demuxer->currentPacket, -1);
    EXPECT_EQ(p.demuxer->payloadCount, 0u);
}

TEST(AsfHeader, EveryStreamPropertiesObjectAddsAStreamEvenWithATakenNumber) {
    Parsed p(File({AudioStream(1), StreamProperties(asf::kVideoMedia, 1, VideoFormat(8, 8, "WMV2"))}));
    ASSERT_EQ(p.result, 0);
    // The second object neither replaces nor merges with the first. The newer stream goes to the
    // head, where a lookup by number finds it, and the older one can be reached only by following
    // the list.
    EXPECT_EQ(p.streamNumbers(), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(p.stream(1)->mediaKind, kASFMediaVideo); // the head of the list
}

TEST(AsfHeader, EncryptedFlagIsBit15AndTheNumberItsLowSevenBits) {
    struct Case {
        uint16_t flags;
        uint8_t number;
        uint8_t encrypted;
    };
    // The first value is 0xFF05: the whole upper byte is set, yet the number stays 5. In 0x0085
    // bit 7 is set and must be masked off, 0x85 & 0x7F = 5. 0x7F7F has every bit but 15 and 7,
    // which gives number 127 and no encryption.
    for (const Case &c : {Case{0x8000 | 0x7F00 | 5, 5, 1}, Case{0x0085, 5, 0}, Case{0x7F7F, 0x7F, 0}}) {
        Parsed p(File({StreamProperties(asf::kAudioMedia, c.flags, WaveFormat(0x161, 1, 8000))}));
        ASSERT_EQ(p.result, 0);
        ASSERT_NE(p.demuxer->streams, nullptr);
        // The flags are kept whole beside the two values taken from them, so the bits in between
        // are not lost.
        EXPECT_EQ(p.demuxer->streams->streamFlags, c.flags);
        EXPECT_EQ(p.demuxer->streams->streamNumber, c.number) << std::hex << c.flags;
        EXPECT_EQ(p.demuxer->streams->encrypted, c.encrypted) << std::hex << c.flags;
    }
}

TEST(AsfHeader, FilePropertiesAreTakenWithThePrerollLeftOutOfThePlayDuration) {
    struct Case {
        uint64_t play, preroll, expected;
        uint32_t flags;
        uint8_t seekable;
    };
    // The preroll is scaled from milliseconds by 10,000 before it is taken off: 50,000,000 - 3000
    // * 10,000 = 20,000,000. A play duration of 0 stays 0. For 1000 with a preroll of 1 the
    // expected value is the unsigned difference, 2^64 - 9000. Seekable follows bit 1 of the flags,
    // so 2 and 3 give 1 and 1 gives 0.
    for (const Case &c : {Case{0, 3000, 0, 2, 1}, Case{50'000'000, 3000, 20'000'000, 1, 0},
                          Case{1000, 1, uint64_t{1000} - 10000, 3, 1}}) {
        FileProps props;
        props.fileSize = 123456;
        props.packets = 42;
        props.playDuration = c.play;
        props.sendDuration = 777;
        props.preroll = c.preroll;
        props.flags = c.flags;
        props.packetSize = 2048;
        Parsed p(File({FileProperties(props)}));
        ASSERT_EQ(p.result, 0);
        const ASFDemuxerRecord &d = *p.demuxer;
        EXPECT_EQ(d.playDuration, c.expected) << c.play << " " << c.preroll;
        EXPECT_EQ(d.seekable, c.seekable);
        EXPECT_EQ(d.fileFlags, c.flags);
        EXPECT_EQ(d.fileSize, 123456u);
        EXPECT_EQ(d.dataPacketsCount, 42u);
        EXPECT_EQ(d.sendDuration, 777u);
        EXPECT_EQ(d.preroll, c.preroll);
        EXPECT_EQ(d.minDataPacketSize, 2048u);
        EXPECT_EQ(d.maxDataPacketSize, 2048u);
        EXPECT_EQ(d.maxBitrate, 64000u);
    }
}

TEST(AsfHeader, FormatsAreDecodedFromACopyOfTheTypeSpecificData) {
    const Bytes wave = WaveFormat(0x161, 2, 44100, Bytes{9, 8, 7});
    const Bytes video = VideoFormat(320, 240, "WMV2", Bytes{0xAA, 0xBB});
    Bytes jfif;
    // The JFIF data is the width, the height and one more 32-bit field; the test looks only at the
    // first two.
    jfif.u32(640).u32(480).u32(0);
    Parsed p(File({StreamProperties(asf::kAudioMedia, 1, wave, 1234), StreamProperties(asf::kVideoMedia, 2, video),
                   StreamProperties(asf::kJfifMedia, 3, jfif), StreamProperties(kUnknownObject, 4, Bytes{1, 2, 3})}));
    ASSERT_EQ(p.result, 0);

    const ASFDemuxerStreamRecord *audio = p.stream(1);
    EXPECT_EQ(audio->mediaKind, kASFMediaAudio);
    EXPECT_EQ(audio->timeOffset, 1234u);
    EXPECT_TRUE(asf::GuidEquals(audio->streamType, asf::kAudioMedia));
    ASSERT_EQ(audio->typeSpecificSize, wave.size());
    // The copy is compared with the bytes as built, so decoding must not have changed them in
    // place.
    EXPECT_EQ(std::memcmp(audio->typeSpecificData, wave.data(), wave.size()), 0);
    const ASFDemuxerAudioFormat &a = audio->format.audio;
    EXPECT_EQ(a.formatTag, 0x161);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.samplesPerSecond, 44100u);
    EXPECT_EQ(a.averageBytesPerSecond, 44100u * 4);
    EXPECT_EQ(a.blockAlign, 4);
    EXPECT_EQ(a.bitsPerSample, 16);
    ASSERT_EQ(a.codecDataSize, 3);
    // The pointer leads into the stream's own copy, just behind the 18 fixed bytes. It is
    // therefore valid only as long as the stream is and must not be released on its own.
    EXPECT_EQ(a.codecData, audio->typeSpecificData + 18);
    EXPECT_EQ(a.codecData[2], 7);

    const ASFDemuxerVideoFormat &v = p.stream(2)->format.video;
    EXPECT_EQ(p.stream(2)->mediaKind, kASFMediaVideo);
    EXPECT_EQ(v.encodedWidth, 320u);
    EXPECT_EQ(v.encodedHeight, 240u);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.planes, 1);
    EXPECT_EQ(v.bitCount, 24);
    EXPECT_EQ(v.compression, 0x32564D57u); // "WMV2" read little-endian
    EXPECT_EQ(v.imageSize, 320u * 240 * 3);
    ASSERT_EQ(v.codecDataSize, 2u);
    // 51 is the 11 bytes ahead of the bitmap header plus its 40; the codec data is again a part of
    // the stream's copy.
    EXPECT_EQ(v.codecData, p.stream(2)->typeSpecificData + 51);
    EXPECT_EQ(v.codecData[1], 0xBB);

    EXPECT_EQ(p.stream(3)->mediaKind, kASFMediaJFIF);
    EXPECT_EQ(p.stream(3)->format.image.imageWidth, 640u);
    EXPECT_EQ(p.stream(3)->format.image.imageHeight, 480u);

    // An unknown stream type is no error: its bytes are kept with their size, and only a decoded
    // format is absent.
    EXPECT_EQ(p.stream(4)->mediaKind, kASFMediaOther);
    EXPECT_EQ(p.stream(4)->typeSpecificSize, 3u);
}

TEST(AsfHeader, StreamWithoutTypeSpecificDataHasNoFormat) {
    Parsed p(File({StreamProperties(asf::kAudioMedia, 1)}));
    ASSERT_EQ(p.result, 0);
    // The object says audio, but without data there is nothing to decode, so the kind is
    // kASFMediaOther. Code that reads `format` can therefore go by mediaKind and need not look at
    // the type GUID.
    EXPECT_EQ(p.stream(1)->mediaKind, kASFMediaOther);
    EXPECT_EQ(p.stream(1)->typeSpecificData, nullptr);
}

TEST(AsfHeader, VideoFormatDataBelow40BytesRejectsTheFile) {
    // The 39 is only the declared size, one below the bitmap header's 40; the bytes themselves are
    // complete. The fault in the second stream costs the whole file, including the audio stream
    // parsed before it.
    Parsed p(File({AudioStream(1), StreamProperties(asf::kVideoMedia, 2, VideoFormat(8, 8, "WMV2", {}, 39))}));
    EXPECT_EQ(p.result, errBadData);
    EXPECT_EQ(p.demuxer, nullptr);
}

TEST(AsfHeader, ContentDescriptionStringsAreTerminatedCopiesAndShortOnesAbsent) {
    Bytes unterminated = Utf16("Copy", false);
    // "Ra" takes 4 bytes, and the single byte added below is the low half of a third unit whose
    // high half is missing.
    Bytes odd = Utf16("Ra", false);
    odd.push_back('t'); // 5 bytes: an odd length
    Parsed p(File({ContentDescription(Utf16(""), Utf16("Author"), unterminated, Utf16("D", false), odd)}));
    ASSERT_EQ(p.result, 0);
    const ASFDemuxerRecord &d = *p.demuxer;
    EXPECT_EQ(d.title, nullptr); // length 2: a terminator only
    EXPECT_EQ(Ascii(d.author), "Author");
    // The stored string has no terminator, so reading it as text works only because the copy adds
    // one.
    EXPECT_EQ(Ascii(d.copyright), "Copy");
    EXPECT_EQ(d.description, nullptr); // length 2 without terminator: still nothing
    // The lone last byte is not dropped: it is completed with a zero high byte and reads as the
    // letter t.
    EXPECT_EQ(Ascii(d.rating), "Rat");
}

TEST(AsfHeader, DescriptorValuesComeOutInHostOrderByTheirType) {
    Bytes guidValue;
    guidValue.guid(asf::kAudioMedia);
    // Type 2 is stored in 4 bytes by the extended content description and in 2 by the metadata
    // objects, so a value's width depends on its list as well as on its type.
    Parsed p(File({HeaderExtension({Metadata(asf::kMetadataObject, {{1, Utf16("IsVBR"), 2, Bytes{1, 0}},
                                                                    {2, Utf16("Count"), 5, Bytes{0x34, 0x12}}}),
                                    Metadata(asf::kMetadataLibraryObject, {{3, Utf16("Id"), 6, guidValue}})}),
                   ExtendedContentDescription({{0, Utf16("IsProtected"), 2, Bytes{1, 0, 0, 0}},
                                               {0, Utf16("Number"), 3, Bytes{0x78, 0x56, 0x34, 0x12}},
                                               {0, Utf16("Big"), 4, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
                                               {0, Utf16("Name"), 0, Utf16("Value")}})}));
    ASSERT_EQ(p.result, 0);
    const ASFDemuxerRecord &d = *p.demuxer;

    ASSERT_EQ(d.contentDescriptorCount, 4);
    const ASFDemuxerDescriptorRecord *c = d.contentDescriptors;
    uint32_t dword = 0;
    // Copied out with memcpy because `data` is a byte pointer, and reading through a cast would
    // assume an alignment.
    std::memcpy(&dword, c[0].data, 4);
    EXPECT_EQ(c[0].dataType, 2);
    EXPECT_EQ(dword, 1u);
    std::memcpy(&dword, c[1].data, 4);
    // Stored as 78 56 34 12. On a little-endian host these bytes are in host order already, so a
    // swap left out would show only on a big-endian one.
    EXPECT_EQ(dword, 0x12345678u);
    EXPECT_EQ(c[2].data[0], 1); // a QWORD stays as stored
    // Five letters and the terminator, at 2 bytes each.
    EXPECT_EQ(c[3].dataSize, 12u);
    EXPECT_EQ(c[3].streamNumber, 0);

    ASSERT_EQ(d.metadataDescriptorCount, 2);
    uint16_t word = 0;
    std::memcpy(&word, d.metadataDescriptors[0].data, 2);
    EXPECT_EQ(d.metadataDescriptors[0].streamNumber, 1);
    // dataSize stays at the stored 2 bytes; the value is not widened to the 4 bytes that the same
    // type has in the other list.
    EXPECT_EQ(d.metadataDescriptors[0].dataSize, 2u);
    EXPECT_EQ(word, 1);
    std::memcpy(&word, d.metadataDescriptors[1].data, 2);
    EXPECT_EQ(word, 0x1234);

    ASSERT_EQ(d.libraryDescriptorCount, 1);
    EXPECT_EQ(d.libraryDescriptors[0].streamNumber, 3);
    EXPECT_EQ(d.libraryDescriptors[0].dataType, 6);
    // A GUID is compared as stored: its bytes are not turned into host order.
    EXPECT_TRUE(asf::GuidEquals(d.libraryDescriptors[0].data, asf::kAudioMedia));
}

TEST(AsfHeader, FindDescriptorMatchesWholeNamesOfTheWantedStreamOnly) {
    Parsed p(File({HeaderExtension({Metadata(asf::kMetadataObject, {{1, Utf16("Rating"), 3, Bytes{1, 0, 0, 0}},
                                                                    {2, Utf16("Rating"), 3, Bytes{2, 0, 0, 0}},
                                                                    {2, Utf16("Rat"), 3, Bytes{3, 0, 0, 0}}})})}));
    ASSERT_EQ(p.result, 0);
    const ASFDemuxerRecord &d = *p.demuxer;
    auto find = [&](const std::u16string &name, uint16_t stream) {
        // The first argument is null in every search here, so the function has to work from the
        // name, the stream and the given array alone. No length goes with the name; it ends at its
        // terminator.
        return ASFDemuxerFindDescriptor(nullptr, reinterpret_cast<const uint16_t *>(name.c_str()), stream,
                                        d.metadataDescriptors, d.metadataDescriptorCount);
    };
    // Stream 1 has an entry of the same name in front of this one, so a search that ignored the
    // stream would give the wrong record.
    EXPECT_EQ(find(u"Rating", 2), &d.metadataDescriptors[1]);
    EXPECT_EQ(find(u"Rating", 1), &d.metadataDescriptors[0]);
    EXPECT_EQ(find(u"Rat", 2), &d.metadataDescriptors[2]);
    EXPECT_EQ(find(u"Rat", 1), nullptr);     // a prefix of a stored name
    EXPECT_EQ(find(u"Ratings", 2), nullptr); // longer than the stored name
    EXPECT_EQ(find(u"rating", 2), nullptr);  // case counts
    EXPECT_EQ(find(u"Rating", 3), nullptr);
}

TEST(AsfHeader, ExclusionsAreListedNewestFirstWithTheirType) {
    // The bitrate exclusion is met first and thus ends up last in the list. The two inside the
    // header extension come before it, the empty one at the head.
    Parsed p(File({Exclusion(asf::kBitrateMutualExclusionObject, asf::kMutexBitrate, {1, 2, 0x102}),
                   HeaderExtension({Exclusion(asf::kAdvancedMutualExclusionObject, kMutexLanguage, {3, 4}),
                                    Exclusion(asf::kAdvancedMutualExclusionObject, kMutexLanguage, {})})}));
    ASSERT_EQ(p.result, 0);
    const ASFDemuxerExclusionRecord *e = p.demuxer->exclusions;
    ASSERT_NE(e, nullptr);
    // An exclusion without streams still gets a record, so code that walks the list must allow for
    // a count of 0.
    EXPECT_EQ(e->streamCount, 0);
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->isBitrateExclusion, 0u);
    EXPECT_TRUE(asf::GuidEquals(e->exclusionType, kMutexLanguage));
    ASSERT_EQ(e->streamCount, 2);
    EXPECT_EQ(e->streamNumbers[1], 4);
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->isBitrateExclusion, 1u);
    ASSERT_EQ(e->streamCount, 3);
    EXPECT_EQ(e->streamNumbers[0], 1);
    // Exclusions keep all 16 bits of a number, although a stream lookup would use only the low
    // byte.
    EXPECT_EQ(e->streamNumbers[2], 0x102);
    EXPECT_EQ(e->next, nullptr);
}

TEST(AsfHeader, ExtendedStreamPropertiesAttachToTheirStreamIncludingAnEmbeddedOne) {
    const Bytes embedded = StreamProperties(asf::kVideoMedia, 3, VideoFormat(16, 16, "WMV1"));
    // Stream 3 exists only through the object embedded in its extended properties, stream 9 does
    // not exist at all, and stream 1 is described twice.
    Parsed p(File(
        {AudioStream(1),
         HeaderExtension({ExtendedStreamProperties(1, 32000, 0, {{0, "English"}, {1, "Deutsch"}}, {Bytes{1, 2, 3}}),
                          ExtendedStreamProperties(3, 128000, 333333, {{0, "Video"}}, {}, embedded),
                          ExtendedStreamProperties(9, 1, 1), ExtendedStreamProperties(1, 99, 99)})}));
    ASSERT_EQ(p.result, 0);
    // The embedded stream joins the same list as the others, at the head because it was parsed
    // last.
    EXPECT_EQ(p.streamNumbers(), (std::vector<uint8_t>{3, 1}));
    ASSERT_NE(p.stream(3)->extension, nullptr);
    EXPECT_EQ(p.stream(3)->extension->dataBitrate, 128000u);
    EXPECT_EQ(p.stream(3)->extension->averageTimePerFrame, 333333u);
    EXPECT_EQ(p.stream(3)->format.video.compression, 0x31564D57u);
    // Two records for stream 1: the earlier one of the file stays.
    ASSERT_NE(p.stream(1)->extension, nullptr);
    EXPECT_EQ(p.stream(1)->extension->dataBitrate, 32000u);
    // The link from the pending list must be cut when a record is attached; otherwise the stream
    // would still lead to records that belong elsewhere or are gone.
    EXPECT_EQ(p.stream(1)->extension->next, nullptr);
    EXPECT_EQ(p.demuxer->pendingExtensions, nullptr);
    // The record for stream 9 found no stream and was released (checked at disposal).
}

TEST(AsfHeader, WithTwoStreamsOfOneNumberTheHeadOfTheListGetsTheExtension) {
    Parsed p(File({AudioStream(1), AudioStream(1), HeaderExtension({ExtendedStreamProperties(1, 5, 5)})}));
    ASSERT_EQ(p.result, 0);
    // The head is also the stream that a lookup by number finds, so such a lookup leads to the
    // extension.
    EXPECT_NE(p.demuxer->streams->extension, nullptr);
    EXPECT_EQ(p.demuxer->streams->next->extension, nullptr);
}

TEST(AsfHeader, SimpleIndexIsUsableOnlyWithAnIntervalAndTwoEntries) {
    struct Case {
        uint64_t interval;
        uint32_t count;
        bool usable;
    };
    // One entry is too few whatever the interval, and an interval of 0 rules out even five
    // entries. The third case has the smallest count that is enough.
    for (const Case &c : {Case{10'000'000, 1, false}, Case{0, 5, false}, Case{10'000'000, 2, true}}) {
        // In spite of its name this holds the Data Object as well, so its size is the offset at
        // which the index object begins.
        const Bytes header = File({FileProperties()}, {DataObject()});
        Parsed p(Concat({header, SimpleIndex(c.interval, c.count)}));
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.demuxer->simpleIndexInterval, c.interval);
        EXPECT_EQ(p.demuxer->simpleIndexCount, c.count);
        // The interval and the count are recorded either way; an offset of 0 is what marks the
        // index as unusable. Otherwise it points at the first entry, past the 24-byte object
        // header and 32 fixed bytes (16 + 8 + 4 + 4).
        EXPECT_EQ(p.demuxer->simpleIndexOffset, c.usable ? header.size() + 24 + 32 : 0u) << c.count;
    }
}

TEST(AsfHeader, DataObjectGivesTheFirstPacketAndAnUnsizedOneEndsTheWalk) {
    const Bytes header = File({FileProperties()}, {});
    {
        Parsed p(Concat({header, DataObject(), SimpleIndex(1, 3)}));
        ASSERT_EQ(p.result, 0);
        // Packets start behind the 24-byte object header and the 26 bytes of fixed content (16 + 8
        // + 2).
        EXPECT_EQ(p.demuxer->firstPacketOffset, header.size() + 24 + 26);
        EXPECT_EQ(p.demuxer->simpleIndexCount, 3u);
    }
    // Both sizes are below the 24 bytes that every object needs for its own header, so they give
    // no usable position for a next object; a step of 0 would not move at all. The first packet is
    // still known, since its offset does not depend on the size.
    for (uint64_t size : {0ull, 23ull}) {
        Parsed p(Concat({header, DataObject(0, size), SimpleIndex(1, 3)}));
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.demuxer->firstPacketOffset, header.size() + 24 + 26);
        EXPECT_EQ(p.demuxer->simpleIndexCount, 0u) << "nothing behind the Data Object is visited";
    }
}

// A live encoder writes the Data Object's size before its packets exist, so behind the
// object lie packets, not objects: with the Broadcast flag its Data Object ends the walk.
TEST(AsfHeader, BroadcastFileEndsTheWalkAtItsDataObject) {
    for (uint32_t flags : {1u, 2u, 3u}) {
        const Bytes header = File({FileProperties({.flags = flags})}, {});
        const Bytes file = Concat({header, DataObject(), SimpleIndex(1, 3)});
        Parsed p(file);
        ASSERT_EQ(p.result, 0) << flags;
        // The input size is that of the whole file, whether or not the walk went on behind the
        // Data Object.
        EXPECT_EQ(p.demuxer->inputSize, file.size()) << flags;
        // The end follows from the declared size: 50 bytes for a Data Object without packets.
        EXPECT_EQ(p.demuxer->dataObjectEnd, header.size() + DataObject().size()) << flags;
        // Bit 0 alone decides: 1 and 3 end the walk, while 2 lets it go on to the three index
        // entries.
        EXPECT_EQ(p.demuxer->simpleIndexCount, (flags & 1) ? 0u : 3u) << flags;
    }
}

// The record is part of the public C interface: fields added later go behind every
// earlier one, which keep their offsets.
TEST(AsfHeader, FieldsForLiveFilesComeLastInTheRecord) {
    EXPECT_GT(offsetof(ASFDemuxerRecord, inputSize), offsetof(ASFDemuxerRecord, pendingExtensions));
    // This check and the next pin the two 64-bit fields down as the very last ones. A field added
    // behind them makes the size check fail, so this test has to be extended along with the
    // record.
    EXPECT_EQ(offsetof(ASFDemuxerRecord, dataObjectEnd), offsetof(ASFDemuxerRecord, inputSize) + 8);
    EXPECT_EQ(sizeof(ASFDemuxerRecord), offsetof(ASFDemuxerRecord, dataObjectEnd) + 8);
}

TEST(AsfHeader, IndexObjectIsRememberedByItsContentOffset) {
    const Bytes front = File({FileProperties()});
    Parsed p(Concat({front, Object(asf::kIndexObject, Bytes().zeros(30))}));
    ASSERT_EQ(p.result, 0);
    // The offset skips the 24-byte object header.
    EXPECT_EQ(p.demuxer->indexObjectOffset, front.size() + 24);
}

TEST(AsfHeader, UnrecognisedObjectsAreSkippedByTheirSize) {
    // The odd sizes matter: after 37 or 5 bytes of content only a step by the exact object size
    // lands on the next object, and a wrong one would miss stream 7 or its extension.
    Parsed p(File({Object(kUnknownObject, Bytes().zeros(37)), AudioStream(7),
                   HeaderExtension({Object(kUnknownObject, Bytes().zeros(5)), ExtendedStreamProperties(7, 1, 2)}),
                   Object(asf::kDataObject, Bytes().zeros(26))},
                  {}));
    ASSERT_EQ(p.result, 0);
    ASSERT_NE(p.stream(7), nullptr);
    EXPECT_NE(p.stream(7)->extension, nullptr);
    EXPECT_EQ(p.demuxer->firstPacketOffset, 0u) << "a Data Object inside the header is not one";
}

TEST(AsfHeader, LaterObjectsReplaceEarlierOnesOfTheirKind) {
    // The second description has an empty author, and the second descriptor list is shorter than
    // the first, so anything left over from the earlier objects would show.
    Parsed p(File({ContentDescription(Utf16("One"), Utf16("A")), ContentDescription(Utf16("Two"), Utf16("")),
                   ExtendedContentDescription({{0, Utf16("a"), 0, Utf16("1")}, {0, Utf16("b"), 0, Utf16("2")}}),
                   ExtendedContentDescription({{0, Utf16("c"), 0, Utf16("3")}})}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(Ascii(p.demuxer->title), "Two");
    // The description is replaced as a whole: "A" does not survive just because the newer object
    // gives no author.
    EXPECT_EQ(p.demuxer->author, nullptr);
    EXPECT_EQ(p.demuxer->contentDescriptorCount, 1);
}

TEST(AsfHeader, EndOfInputEndsTheWalkWithWhatWasParsed) {
    const Bytes file = File({FileProperties(), AudioStream(1)});
    // A reader that answers the end of input past its bytes, and a larger announced size.
    Parsed p(file, file.size() + 5000, errEndOfInput);
    ASSERT_EQ(p.result, 0);
    EXPECT_NE(p.stream(1), nullptr);
    EXPECT_EQ(p.demuxer->stopWalk, 1);
}

TEST(AsfHeader, ReadPastTheEndIsAnErrorForOtherReaders) {
    const Bytes file = File({FileProperties(), AudioStream(1)});
    // The file and the announced size are those of the test above; only the reader's answer
    // differs. Any error but errEndOfInput fails the call, and the streams parsed so far are given
    // up with the demuxer.
    Parsed p(file, file.size() + 5000);
    EXPECT_EQ(p.result, -49);
    EXPECT_EQ(p.demuxer, nullptr);
}

TEST(AsfHeader, StreamDisposeUnlinksTheStreamAndClearsPayloadsThatPointAtIt) {
    Parsed p(File({AudioStream(1), AudioStream(2), AudioStream(3)}));
    ASSERT_EQ(p.result, 0);
    ASFDemuxerRecord *d = p.demuxer;
    ASFDemuxerStreamRecord *two = p.stream(2);
    // A packet in hand and frames under way, as the packet layer leaves them.
    void *block = nullptr;
    // The blocks come from the demuxer's own allocator, because disposal hands them back to it and
    // its live count is what the test measures.
    ASSERT_EQ(testsupport::CountingAlloc(&p.alloc, 1, 3 * sizeof(ASFDemuxerPayloadRecord), &block), 0);
    d->payloads = static_cast<ASFDemuxerPayloadRecord *>(block);
    d->payloadCount = 3;
    // Stream 2 stands first and last with another stream between, so clearing has to go through
    // all payloads and not stop at the first match.
    d->payloads[0].stream = two;
    d->payloads[1].stream = p.stream(1);
    d->payloads[2].stream = two;
    ASSERT_EQ(testsupport::CountingAlloc(&p.alloc, 0, 100, &block), 0);
    two->frameData = static_cast<uint8_t *>(block);
    ASSERT_EQ(testsupport::CountingAlloc(&p.alloc, 0, 100, &block), 0);
    p.stream(3)->frameData = static_cast<uint8_t *>(block);
    ASSERT_EQ(testsupport::CountingAlloc(&p.alloc, 0, 3200, &block), 0);
    d->packetBuffer = static_cast<uint8_t *>(block);
    // Taken once every block is in place, so that the difference below shows only what disposing
    // of the stream releases.
    const long before = p.alloc.live;

    ASFDemuxerStreamDispose(two);
    // The list was 3, 2, 1, so this removes a stream from the middle, and the link of stream 3
    // must be led on to stream 1.
    EXPECT_EQ(p.streamNumbers(), (std::vector<uint8_t>{3, 1}));
    EXPECT_EQ(d->payloads[0].stream, nullptr);
    // A payload of another stream keeps its pointer, and the packet as a whole stays in hand.
    EXPECT_EQ(d->payloads[1].stream, p.stream(1));
    EXPECT_EQ(d->payloads[2].stream, nullptr);
    EXPECT_EQ(p.alloc.live, before - 3); // record, type-specific copy, frame under way
    ASFDemuxerStreamDispose(nullptr);
    // Disposal of the demuxer releases the rest: payloads, packet buffer, frame of stream 3.
}

TEST(AsfHeader, DisposingNothingDoesNothing) {
    // Null is accepted by both disposal functions and by the lookup, so clean-up after a failed
    // open needs no test of its own.
    ASFDemuxerDispose(nullptr);
    ASFDemuxerStreamDispose(nullptr);
    EXPECT_EQ(ASFDemuxerStreamGet(nullptr, 1), nullptr);
}

TEST(AsfHeader, IndexScanTableHoldsTheTwoIndexObjects) {
    int rows = 0;
    // The table carries no length: a row without a handler ends it, and the count is made the way
    // a scan would run through it.
    for (const asf::ObjectDispatchRow *row = asf::kIndexScanTable; row->handler; ++row) ++rows;
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(asf::GuidEquals(asf::kIndexScanTable[0].guid, asf::kSimpleIndexObject));
    EXPECT_TRUE(asf::GuidEquals(asf::kIndexScanTable[1].guid, asf::kIndexObject));
    // Row 2 is that closing row, so reading it stays inside the table.
    for (uint8_t b : asf::kIndexScanTable[2].guid) EXPECT_EQ(b, 0);
}

} // namespace
} // namespace asftest
