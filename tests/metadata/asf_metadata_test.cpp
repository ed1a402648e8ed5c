// ASFDemuxerMetadataRead: tags under their common names, chapters from the Marker Object,
// pictures placed in the file, and every malformed item left out without a stray access
// (each block is a malloc of its own under the sanitizers) or a block left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "asf_builder.h"
#include "mediametadata.h"
#include "parsed.h"
#include "test_callbacks.h"

namespace asftest {
namespace {

using TagList = std::vector<std::pair<std::string, std::string>>;

// Marker times and the Play Duration are built in these units, while the preroll and the expected
// chapters are in milliseconds: a marker at 4500 ms is stored as 45,000,000.
constexpr uint64_t kMs = 10000; // 100-nanosecond units in a millisecond

// The metadata of one read, released before the demuxer.
struct Read {
    // The member initializers at the end of the struct run before this body, so metadata is
    // already null when its address is passed. Declare a Read after its Parsed: locals are
    // destroyed in reverse order, and the block has to go back while the allocator in Parsed still
    // exists.
    explicit Read(Parsed &parsed) { result = ASFDemuxerMetadataRead(parsed.demuxer, &metadata); }
    // A copy would hold the same pointer, and both destructors would dispose of one block.
    Read(const Read &) = delete;
    Read &operator=(const Read &) = delete;
    // After a failed read the pointer is null, which MediaMetadataDispose accepts.
    ~Read() { MediaMetadataDispose(metadata); }

    TagList tags() const {
        TagList list;
        // The null check makes a failed read give an empty list instead of a crash, so a test can
        // still report its comparison.
        for (uint32_t i = 0; metadata && i < metadata->tagCount; ++i)
            list.emplace_back(metadata->tags[i].name, metadata->tags[i].value);
        return list;
    }
    struct Chapter {
        // Signed, because a marker placed before the preroll gives a negative start: 2500 ms with
        // a preroll of 3000 ms becomes -500.
        int64_t start, end;
        std::string title;
        bool operator==(const Chapter &) const = default;
    };
    std::vector<Chapter> chapters() const {
        std::vector<Chapter> list;
        for (uint32_t i = 0; metadata && i < metadata->chapterCount; ++i)
            list.push_back({metadata->chapters[i].start, metadata->chapters[i].end, metadata->chapters[i].title});
        return list;
    }

    int result = 0;
    MediaMetadata *metadata = nullptr;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Read. Without it a failed comparison would print the raw bytes of a chapter.
void PrintTo(const Read::Chapter &c, std::ostream *os) { *os << "{" << c.start << ", " << c.end << ", " << c.title << "}"; }

// A file with one audio stream and the given header objects; the preroll and the Play
// Duration (preroll included, as stored) in milliseconds.
Bytes File(std::vector<Bytes> children, uint64_t prerollMs = 3000, uint64_t playMs = 8000) {
    Bytes content;
    // The count covers the File Properties and Stream Properties objects appended below as well as
    // the children, hence the 2. The bytes 1 and 2 are the fixed reserved fields that the format
    // puts before the first child.
    content.u32(static_cast<uint32_t>(children.size() + 2)).u8(1).u8(2);
    // The two times go in with different units: the Play Duration is scaled to 100-nanosecond
    // units, the preroll stays in milliseconds.
    content.append(FileProperties({.packets = 0, .playDuration = playMs * kMs, .preroll = prerollMs}));
    content.append(StreamProperties(asf::kAudioMedia, 1, WaveFormat(0x161, 1, 22050)));
    for (const Bytes &c : children) content.append(c);
    // The Data Object behind the header gives the file a definite header end, which the test that
    // cuts the file looks up by its GUID.
    return Concat({Object(asf::kHeaderObject, content), DataObject()});
}

Bytes U32(uint32_t v) { return Bytes().u32(v); }
Bytes U16(uint16_t v) { return Bytes().u16(v); }

// UTF-16LE units as stored.
Bytes Units(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) b.u16(u);
    return b;
}

// The object without the last byte of its content, its size field following.
Bytes CutLastByte(const Bytes &object) {
    // An object starts with 24 bytes, a 16-byte GUID and an 8-byte size. The content is therefore
    // size - 24 bytes long, and size - 25 drops its last byte. The result is wrapped as a Marker
    // Object whatever the input was, and an object without content would make the length wrap
    // around.
    return Object(asf::kMarkerObject, Bytes().append(std::span<const uint8_t>(object).subspan(24, object.size() - 25)));
}

// Where `needle` first and last lies in `haystack`.
size_t Find(const Bytes &haystack, const Bytes &needle) {
    // If the needle is missing, the search returns the end and the result is the size of the
    // haystack, not an error.
    auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return static_cast<size_t>(at - haystack.begin());
}
size_t FindLast(const Bytes &haystack, const Bytes &needle) {
    // Needed where the same bytes occur earlier in the file too. A missing needle again gives the
    // size of the haystack.
    auto at = std::find_end(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return static_cast<size_t>(at - haystack.begin());
}

TEST(AsfMetadata, DescriptionsGiveTagsUnderTheirCommonNamesAndValuesAsText) {
    // The GUID is stored with its first three fields in little-endian order, so the expected text
    // shows those fields with their bytes turned round.
    Bytes guidValue;
    guidValue.guid(asf::kAudioMedia);
    Parsed parsed(File({
        ContentDescription(Utf16("Title"), Utf16("Author"), Utf16("Copyright"), Utf16("Description"), Utf16("Rating")),
        ExtendedContentDescription({
            {0, Utf16("WM/AlbumTitle"), 0, Utf16("Album")},
            {0, Utf16("wm/genre"), 0, Utf16("Rock")}, // names are matched without regard to case
            {0, Utf16("WM/IsVBR"), 2, U32(1)},
            {0, Utf16("WM/Flag"), 2, U32(0)},
            {0, Utf16("WM/Count"), 3, U32(4000000000u)},
            {0, Utf16("WM/Big"), 4, Bytes().u64(1ull << 40)},
            {0, Utf16("WM/Small"), 5, U16(7)},
            {0, Utf16("WM/Id"), 6, guidValue},
            {0, Utf16("WM/Blob"), 1, Bytes{1, 2, 3}},      // no text: left out
            {0, Utf16("WM/Empty"), 0, Utf16("")},          // nothing to show: left out
            {0, Utf16("WM/ShortDword"), 3, Bytes{1, 2}},   // shorter than its type: left out
            {0, Utf16("WM/Unknown"), 9, Utf16("x")},       // no such type: left out
            {0, Utf16(""), 0, Utf16("no name")},           // left out
            {0, Utf16("WM/Track"), 3, U32(6)},
            {0, Utf16("WM/Year"), 0, Utf16("1999")},
            {0, Utf16("Title"), 0, Utf16("Replaced")},     // a later item of a name wins
            {0, Utf16("WM/EncodedBy"), 0, Utf16("Someone")},
            {0, Utf16("WM/ToolName"), 0, Utf16("Tool")},
            {0, Utf16("WM/EncodingSettings"), 0, Utf16("Settings")},
            {0, Utf16("WM/PartOfSet"), 0, Utf16("1/2")},
        }),
    }));
    ASSERT_EQ(parsed.result, 0);
    Read read(parsed);
    ASSERT_EQ(read.result, 0);
    // Tags stand in the order in which their names first appeared. "Replaced" takes over the
    // spelling and value of the earlier title but keeps its first place. The tags derived from
    // other items, date and track, come after everything read from the file. The track number is
    // the stored 6 plus 1.
    const TagList expected = {
        {"Title", "Replaced"},
        {"artist", "Author"},
        {"copyright", "Copyright"},
        {"comment", "Description"},
        {"rating", "Rating"},
        {"album", "Album"},
        {"genre", "Rock"},
        {"WM/IsVBR", "1"},
        {"WM/Flag", "0"},
        {"WM/Count", "4000000000"},
        {"WM/Big", "1099511627776"},
        {"WM/Small", "7"},
        {"WM/Id", "F8699E40-5B4D-11CF-A8FD-00805F5C442B"},
        {"WM/Track", "6"},
        {"WM/Year", "1999"},
        {"encoded_by", "Someone"},
        {"WM/ToolName", "Tool"},
        {"encoder", "Settings"}, // the file names an encoder itself: WM/ToolName gives none
        {"disc", "1/2"},
        {"date", "1999"},        // from WM/Year
        {"track", "7"},          // WM/Track counts from 0
    };
    EXPECT_EQ(read.tags(), expected);
    EXPECT_EQ(read.metadata->chapterCount, 0u);
    EXPECT_EQ(read.metadata->pictureCount, 0u);
}

TEST(AsfMetadata, TheFilesOwnNamesWinOverTheOnesMadeFromOtherItems) {
    // WM/Track is given twice and ends as text that is no number. The track comes from
    // WM/TrackNumber and the date from the file's own item, so neither is derived. Only the
    // encoder is missing, and WM/ToolName supplies it.
    Parsed parsed(File({ExtendedContentDescription({
        {0, Utf16("WM/Track"), 3, U32(2)},
        {0, Utf16("WM/TrackNumber"), 0, Utf16("5/9")},
        {0, Utf16("WM/Year"), 3, U32(2001)},
        {0, Utf16("date"), 0, Utf16("2001-02-03")},
        {0, Utf16("WM/ToolName"), 0, Utf16("Tool")},
        {0, Utf16("WM/Track"), 0, Utf16("not a number")},
    })}));
    Read read(parsed);
    ASSERT_EQ(read.result, 0);
    // WM/Track keeps its first place with its later value, and the derived encoder is added last.
    const TagList expected = {{"WM/Track", "not a number"},
                              {"track", "5/9"},
                              {"WM/Year", "2001"},
                              {"date", "2001-02-03"},
                              {"WM/ToolName", "Tool"},
                              {"encoder", "Tool"}};
    EXPECT_EQ(read.tags(), expected);
}

TEST(AsfMetadata, MetadataObjectsGiveTheFileWideItemsOnly) {
    // The first number of each item is its stream. Items of streams 1 and 2 are dropped, and those
    // with 0 are kept. The year in the Metadata Object also yields a date, so derived tags do not
    // depend on which object held the source.
    Parsed parsed(File({HeaderExtension({
        Metadata(asf::kMetadataObject, {{0, Utf16("WM/Year"), 3, U32(2002)},
                                        {1, Utf16("WM/Mood"), 0, Utf16("of stream 1")},
                                        {0, Utf16("IsLive"), 2, U16(1)}}), // a 16-bit BOOL
        Metadata(asf::kMetadataLibraryObject,
                 {{0, Utf16("WM/Lyrics"), 0, Utf16("la la")}, {2, Utf16("WM/Genre"), 0, Utf16("of stream 2")}}),
    })}));
    Read read(parsed);
    ASSERT_EQ(read.result, 0);
    const TagList expected = {{"WM/Year", "2002"}, {"IsLive", "1"}, {"WM/Lyrics", "la la"}, {"date", "2002"}};
    EXPECT_EQ(read.tags(), expected);
}

TEST(AsfMetadata, AnItemGivenAgainInALaterObjectWins) {
    const Bytes extended = ExtendedContentDescription({{0, Utf16("WM/AlbumTitle"), 0, Utf16("Extended")}});
    const Bytes inExtension =
        HeaderExtension({Metadata(asf::kMetadataObject, {{0, Utf16("WM/AlbumTitle"), 0, Utf16("Metadata")}})});
    // Both orders are tried because the position in the file decides, not the kind of object. A
    // reader that handled all extension objects last would pass the first round and fail the
    // second.
    for (const bool extendedFirst : {true, false}) {
        Parsed parsed(extendedFirst ? File({extended, inExtension}) : File({inExtension, extended}));
        Read read(parsed);
        ASSERT_EQ(read.result, 0);
        EXPECT_EQ(read.tags(), (TagList{{"album", extendedFirst ? "Metadata" : "Extended"}})) << extendedFirst;
    }
}

// A start is the marker time in whole milliseconds less the preroll. Marker C at 6000 ms and 5555
// further units loses the fraction and becomes 6000 - 3000 = 3000. The last end is the Play
// Duration less the preroll, 8000 - 3000 = 5000.
TEST(AsfMetadata, ChaptersStartBehindThePrerollAndEndWhereTheNextBegins) {
    const uint64_t preroll = 3000;
    struct Case {
        const char *what;
        Bytes marker;
        // Includes the preroll, since File stores it unchanged; 0 stands for a file that gives no
        // duration.
        uint64_t playMs;
        std::vector<Read::Chapter> chapters;
    };
    // A marker that is left out also stops bounding its neighbour: when B claims 100 units of
    // text, A ends at 2000, where C starts, instead of at 1000. Out of order markers keep their
    // place in the list while the ends follow time, so Early at -500 ends at 1000, the start of
    // the untitled one listed after it.
    const Case cases[] = {
        {"three in order, with the object's name",
         MarkerObject({{(preroll + 0) * kMs, Utf16("A")},
                       {(preroll + 1500) * kMs, Utf16("B")},
                       {(preroll + 3000) * kMs + 5555, Utf16("C")}},
                      "Markers"),
         preroll + 5000,
         {{0, 1500, "A"}, {1500, 3000, "B"}, {3000, 5000, "C"}}},
        {"a count larger than the markers held",
         MarkerObject({{preroll * kMs, Utf16("A")}, {(preroll + 1500) * kMs, Utf16("B")}}, {}, 50),
         preroll + 5000,
         {{0, 1500, "A"}, {1500, 5000, "B"}}},
        {"a count smaller than the markers held",
         MarkerObject({{preroll * kMs, Utf16("A")}, {(preroll + 1500) * kMs, Utf16("B")}}, {}, 1),
         preroll + 5000,
         {{0, 5000, "A"}}},
        {"a description longer than its entry",
         MarkerObject({{preroll * kMs, Utf16("A")},
                       {(preroll + 1000) * kMs, Utf16("B"), 100},
                       {(preroll + 2000) * kMs, Utf16("C")}}),
         preroll + 5000,
         {{0, 2000, "A"}, {2000, 5000, "C"}}},
        {"out of order, before the preroll, without a title, without a terminator",
         MarkerObject({{(preroll + 2000) * kMs, Utf16("Later")},
                       {(preroll - 500) * kMs, Utf16("Early", false)},
                       {(preroll + 1000) * kMs, Bytes{}}}),
         preroll + 4000,
         {{2000, 4000, "Later"}, {-500, 1000, "Early"}, {1000, 2000, ""}}},
        {"a time no file can mean",
         MarkerObject({{UINT64_MAX, Utf16("Never")}, {preroll * kMs, Utf16("A")}}),
         preroll + 1000,
         {{0, 1000, "A"}}},
        {"no Play Duration: the last ends where it starts",
         MarkerObject({{preroll * kMs, Utf16("A")}, {(preroll + 700) * kMs, Utf16("B")}}),
         0,
         {{0, 700, "A"}, {700, 700, "B"}}},
        {"an entry cut short by the object", CutLastByte(MarkerObject({{preroll * kMs, Utf16("A")}})), preroll + 100, {}},
        {"an object that runs past the Header Object",
         Object(asf::kMarkerObject, Bytes().zeros(30), 24 + 30 + 1000),
         preroll + 100,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The Content Description is placed before the Marker Object, so its title shows that a
        // marker object which yields nothing does not turn the read into a failure or discard
        // earlier tags.
        Parsed parsed(File({ContentDescription(Utf16("T"), {}), c.marker}, preroll, c.playMs));
        ASSERT_EQ(parsed.result, 0);
        Read read(parsed);
        ASSERT_EQ(read.result, 0);
        EXPECT_EQ(read.chapters(), c.chapters);
        EXPECT_EQ(read.tags(), (TagList{{"title", "T"}})) << "the tags before a bad Marker Object are kept";
    }
}

TEST(AsfMetadata, PicturesArePlacedOnTheirImageBytesAndBadOnesLeftOut) {
    // The two images have different bytes, so a search for one cannot land on the other when the
    // expected offsets are worked out.
    Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0};
    jpeg.fill(60, 0x4A);
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.fill(30, 0x50);
    Bytes unterminated;
    // Built by hand because the MIME type has to lack its terminator: a type byte, an image length
    // of 4, the text and four bytes. None of those four is zero, so a search for the end of the
    // text runs to the end of the value and must stop there.
    unterminated.u8(3).u32(4).append(Utf16("image/png", false)).append(Bytes{1, 2, 3, 4});
    const Bytes file = File({
        ExtendedContentDescription({
            {0, Utf16("WM/Picture"), 1, PictureValue("image/jpeg", jpeg, std::nullopt, 3, "Front")},
            {0, Utf16("WM/Picture"), 1, PictureValue("image/png", png, png.size() + 1)}, // longer than its value
            {0, Utf16("WM/Picture"), 1, unterminated},                                   // no end to its MIME type
            {0, Utf16("WM/Picture"), 1, PictureValue("image/png", {})},                  // no image
            {0, Utf16("WM/Picture"), 0, Utf16("image/png")},                             // not a byte array
        }),
        HeaderExtension({Metadata(asf::kMetadataLibraryObject,
                                  {{0, Utf16("WM/Picture"), 1, PictureValue("image/png", png)},
                                   {1, Utf16("WM/Picture"), 1, PictureValue("image/png", jpeg)}})}),
    });
    Parsed parsed(file);
    Read read(parsed);
    ASSERT_EQ(read.result, 0);
    EXPECT_TRUE(read.tags().empty()) << "pictures are no tags";
    // Two of the seven picture items remain: the front cover and the file-wide one in the Metadata
    // Library Object. The item for stream 1 is well formed but belongs to a stream, so it is
    // dropped like other stream items.
    ASSERT_EQ(read.metadata->pictureCount, 2u);
    const MediaPicture &front = read.metadata->pictures[0];
    const MediaPicture &library = read.metadata->pictures[1];
    EXPECT_STREQ(front.mime, "image/jpeg");
    EXPECT_STREQ(library.mime, "image/png");
    // Offsets count from the start of the file. The JPEG bytes occur again in the item of stream
    // 1, so the first occurrence is the one wanted here.
    EXPECT_EQ(front.offset, Find(file, jpeg));
    EXPECT_EQ(front.size, jpeg.size());
    EXPECT_EQ(library.offset, FindLast(file, png)); // not the one of the value too short for it
    EXPECT_EQ(library.size, png.size());
    EXPECT_EQ(front.reserved, 0u);
}

TEST(AsfMetadata, APictureWhoseBytesPassTheEndOfTheInputIsLeftOut) {
    Bytes image{0xFF, 0xD8, 0xFF};
    image.fill(40, 0x11);
    const Bytes file = File({ExtendedContentDescription({{0, Utf16("WM/Picture"), 1, PictureValue("image/jpeg", image)}})});
    // One past the last image byte. An input of exactly this size still holds the whole picture.
    const uint64_t imageEnd = Find(file, image) + image.size();
    // The header is read whole whatever size the demuxer is given; only that size tells
    // where the input ends.
    for (const uint64_t inputSize : {imageEnd, imageEnd - 1}) {
        Parsed parsed(file, inputSize);
        ASSERT_EQ(parsed.result, 0);
        Read read(parsed);
        ASSERT_EQ(read.result, 0);
        // With one byte less, the last byte of the image lies outside and the picture is dropped,
        // while the read itself still succeeds.
        EXPECT_EQ(read.metadata->pictureCount, inputSize == imageEnd ? 1u : 0u) << inputSize;
    }
}

// A surrogate without its partner becomes one U+FFFD and the unit after it is kept, so 0xD800
// followed by A gives U+FFFD and A. In the value, 0xD83C and 0xDFB5 form one character and the
// second 0xDFB5 stands alone. The names, values and chapter titles all go through this repair.
TEST(AsfMetadata, TextThatIsNotValidUtf16IsRepaired) {
    Parsed parsed(File({
        ContentDescription(Units({0xD800, 'A', 0}), Units({'B', 0xDC00, 0})),
        ExtendedContentDescription({{0, Units({'N', 0xDBFF, 0}), 0, Units({0xD83C, 0xDFB5, 0xDFB5, 0})}}),
        MarkerObject({{0, Units({'C', 0xD900})}}),
    }, 0, 1000));
    Read read(parsed);
    ASSERT_EQ(read.result, 0);
    const TagList expected = {{"title", "\uFFFDA"}, {"artist", "B\uFFFD"}, {"N\uFFFD", "🎵\uFFFD"}};
    EXPECT_EQ(read.tags(), expected);
    EXPECT_EQ(read.chapters(), (std::vector<Read::Chapter>{{0, 1000, "C\uFFFD"}}));
}

// Finding nothing is a success with a block whose counts are zero, so a caller can tell it from a
// failure, which leaves the pointer null.
TEST(AsfMetadata, AFileWithoutAnyGivesEmptyMetadata) {
    Parsed parsed(File({}));
    Read read(parsed);
    ASSERT_EQ(read.result, 0);
    ASSERT_NE(read.metadata, nullptr);
    EXPECT_EQ(read.metadata->tagCount + read.metadata->chapterCount + read.metadata->pictureCount, 0u);
}

Bytes RichFile() {
    // Holds plain tags, a number from which a track is derived, a picture, an object in the Header
    // Extension and markers, so the failure and cut tests pass through each of these kinds of
    // item.
    return File({
        ContentDescription(Utf16("Title"), Utf16("Author")),
        ExtendedContentDescription({{0, Utf16("WM/AlbumTitle"), 0, Utf16("Album")},
                                    {0, Utf16("WM/Track"), 3, U32(1)},
                                    {0, Utf16("WM/Picture"), 1, PictureValue("image/jpeg", Bytes{0xFF, 0xD8, 1, 2})}}),
        HeaderExtension({Metadata(asf::kMetadataObject, {{0, Utf16("WM/Year"), 3, U32(2002)}})}),
        MarkerObject({{3000 * kMs, Utf16("A")}, {4000 * kMs, Utf16("B")}}),
    });
}

// What a failing procedure answers: the usual codes, the codes that mean something of their
// own to the parsers (malformed, the end of the input or of the samples), and a positive one.
constexpr int kFailureCodes[] = {-108, -1, errBadData, errEndOfInput, kMovieEndOfSamples, kMovieErrEndOfInput, 1};

// Every allocation and every read of the reader fails once, with each of the codes above:
// the failure comes back as it is, with no metadata and nothing left behind.
void ExpectEveryFailureHandled(const std::vector<uint8_t> &bytes) {
    // The first pass runs without failures to learn how many allocations and reads one metadata
    // read makes. The loop below then fails each of them in turn.
    long allocations = 0, reads = 0;
    {
        Parsed parsed(bytes);
        ASSERT_EQ(parsed.result, 0);
        // Opening the demuxer has already allocated and read, so its share is subtracted.
        const long allocationsBefore = parsed.alloc.allocations, readsBefore = parsed.reader.reads;
        Read read(parsed);
        ASSERT_EQ(read.result, 0);
        allocations = parsed.alloc.allocations - allocationsBefore;
        reads = parsed.reader.reads - readsBefore;
    }
    // Without a lower bound, a reader that did nothing would leave the loop empty and the test
    // would pass.
    ASSERT_GT(allocations, 3);
    ASSERT_GT(reads, 3);
    for (int code : kFailureCodes) {
        // One counter runs over both kinds: values up to the number of allocations pick an
        // allocation, the rest a read. With 10 allocations and 6 reads, 13 fails the third read.
        for (long k = 1; k <= allocations + reads; ++k) {
            Parsed parsed(bytes);
            // The demuxer holds blocks of its own at this point, so the check is for a return to
            // this count, not to zero.
            const long live = parsed.alloc.live;
            const bool failAllocation = k <= allocations;
            parsed.alloc.failureCode = parsed.reader.failureCode = code;
            // The counters run from the creation of Parsed, so the failing call is given relative
            // to the calls already made.
            if (failAllocation) parsed.alloc.failAt = parsed.alloc.allocations + k;
            else parsed.reader.failAt = parsed.reader.reads + (k - allocations);
            // A pointer that is neither null nor valid: the check for null below passes only if
            // the function writes the result on failure too.
            MediaMetadata *metadata = reinterpret_cast<MediaMetadata *>(uintptr_t{1});
            const int result = ASFDemuxerMetadataRead(parsed.demuxer, &metadata);
            EXPECT_EQ(result, code) << (failAllocation ? "allocation " : "read ") << k;
            EXPECT_EQ(metadata, nullptr);
            EXPECT_EQ(parsed.alloc.live, live) << "blocks left after failure " << k << ", code " << code;
        }
    }
}

// The reader reads only what lies inside the size the demuxer was given: a file cut
// anywhere in its header (down to the Header Object's GUID alone) gives what lies before the
// cut, and never a read past it (each of which would fail with the reader's -49).
TEST(AsfMetadata, AFileCutAnywhereInItsHeaderIsReadUpToTheCut) {
    const Bytes whole = RichFile();
    // The Data Object follows the header directly, so the place of its GUID is the size of the
    // header.
    const size_t headerSize = Find(whole, Bytes().append(std::span<const uint8_t>(asf::kDataObject)));
    ASSERT_LT(headerSize, whole.size());
    Parsed wholeParsed(whole);
    // The temporary Read lives until the end of this statement. The tags are copies, so they
    // outlast the metadata released there.
    const TagList wholeTags = Read(wholeParsed).tags();
    ASSERT_FALSE(wholeTags.empty());
    size_t accepted = 0;
    // The loop starts at 16 because a shorter input does not even hold the GUID of the Header
    // Object.
    for (size_t cut = 16; cut <= headerSize; ++cut) {
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
        Parsed parsed(bytes);
        // The demuxer may refuse a cut file. Such cuts are skipped, and the count of accepted ones
        // makes sure that some were tested.
        if (parsed.result != 0) continue;
        ++accepted;
        Read read(parsed);
        ASSERT_EQ(read.result, 0) << "cut at " << cut;
        ASSERT_NE(read.metadata, nullptr) << "cut at " << cut;
        // This cut removes only what follows the header, so all of the tags must be there.
        if (cut == headerSize) { EXPECT_EQ(read.tags(), wholeTags); }
    }
    EXPECT_GT(accepted, 0u);
    // Exactly the 16 bytes of the GUID, which ASFDemuxerNew accepts.
    Parsed guid(Bytes().append(std::span<const uint8_t>(asf::kHeaderObject)));
    ASSERT_EQ(guid.result, 0);
    const long readsBefore = guid.reader.reads;
    Read read(guid);
    EXPECT_EQ(read.result, 0);
    ASSERT_NE(read.metadata, nullptr);
    EXPECT_EQ(read.metadata->tagCount + read.metadata->chapterCount + read.metadata->pictureCount, 0u);
    EXPECT_EQ(guid.reader.reads, readsBefore) << "nothing lies behind the GUID to read";
}

// More descriptors than any honest file has: the first ones are kept up to the limit, and
// memory stays within what the input allows.
TEST(AsfMetadata, TagsPastTheLimitAreLeftOutAndTheFirstKept) {
    // Well above the limit, yet still within the 16-bit count field, which ends at 65535.
    constexpr uint32_t kDescriptors = 20000;
    Bytes content;
    content.u16(static_cast<uint16_t>(kDescriptors));
    for (uint32_t i = 0; i < kDescriptors; ++i) {
        const Bytes name = Utf16(std::string(1, 'N').append(std::to_string(i)));
        content.u16(static_cast<uint16_t>(name.size())).append(name);
        // Type 3 is a 32-bit number, so its length is 4. The value repeats the number in the name,
        // which ties each tag to its place.
        content.u16(3).u16(4).u32(i);
    }
    const Bytes bytes = File({Object(asf::kExtendedContentDescriptionObject, content)});
    Parsed parsed(bytes);
    ASSERT_EQ(parsed.result, 0);
    Read read(parsed);
    ASSERT_EQ(read.result, 0);
    const TagList tags = read.tags();
    ASSERT_FALSE(tags.empty());
    EXPECT_LE(tags.size(), 4096u);
    EXPECT_EQ(tags.front(), (std::pair<std::string, std::string>{"N0", "0"}));
    // If the first n descriptors were kept, the last name is N followed by n - 1. A gap or a later
    // descriptor in their place would change that number.
    EXPECT_EQ(tags.back().first, std::string(1, 'N').append(std::to_string(tags.size() - 1)))
        << "the first ones, in order";
    // The allowance is eight times the input plus 1 MiB, so memory has to follow the size of the
    // file and not the descriptor count alone.
    EXPECT_LE(parsed.alloc.peakBytes, 8 * bytes.size() + (1u << 20));
}

TEST(AsfMetadata, EveryFailedAllocationOrReadIsPassedBackAndLeavesNothing) { ExpectEveryFailureHandled(RichFile()); }

std::vector<uint8_t> Fixture(const char *name) {
    auto bytes = testsupport::ReadFileBytes(testsupport::FixturesDir() + "/asf-tags/" + name);
    // A fatal assertion cannot be used in a function that returns a value, so a missing file is
    // reported here and comes back as an empty vector.
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

TEST(AsfMetadata, RealFilesFailCleanlyToo) {
    for (const char *name : {"ffmpeg-tags-chapters.wmv", "crafted-pictures-markers.wma", "gst-tags.wma"}) {
        SCOPED_TRACE(name);
        // A fatal assertion inside the helper leaves only the helper, so the remaining files are
        // still tried.
        ExpectEveryFailureHandled(Fixture(name));
    }
}

TEST(AsfMetadata, TheCraftedFixturesPicturesAreItsCovers) {
    const auto bytes = Fixture("crafted-pictures-markers.wma");
    const auto jpeg = testsupport::ReadFileBytes(testsupport::FixturesDir() + "/asf-tags/cover.jpg");
    const auto png = testsupport::ReadFileBytes(testsupport::FixturesDir() + "/asf-tags/cover.png");
    Parsed parsed(bytes);
    Read read(parsed);
    ASSERT_EQ(read.result, 0);
    ASSERT_EQ(read.metadata->pictureCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const MediaPicture &p = read.metadata->pictures[i];
        // The MIME type selects the cover to compare with, so a picture labelled with the wrong
        // type fails on its bytes.
        const auto &image = std::string_view(p.mime) == "image/jpeg" ? jpeg : png;
        // This has to come before the comparison, which would otherwise form iterators past the
        // end of the file's bytes.
        ASSERT_LE(p.offset + p.size, bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + p.offset, bytes.begin() + p.offset + p.size), image) << i;
    }
    // The chapters stay in the order of the file, although the second one listed begins first. It
    // ends at 1200, where the one listed before it starts.
    EXPECT_EQ(read.chapters(), (std::vector<Read::Chapter>{
                                   {1200, 1800, "Second in time"}, {0, 1200, "First in time"}, {1800, 2042, "Last"}}));
}

struct Frame {
    uint32_t size;
    uint64_t time;
    unsigned stream;
    bool operator==(const Frame &) const = default;
};

// Stops at the limit or at the first nonzero result, whichever comes first. The end of the file
// and an error look alike here; the test compares complete lists to tell whether frames are
// missing.
std::vector<Frame> Frames(ASFDemuxerRecord *demuxer, size_t limit) {
    std::vector<Frame> frames;
    while (frames.size() < limit) {
        uint8_t *frame = nullptr;
        uint32_t size = 0;
        ASFDemuxerStreamRecord *stream = nullptr;
        uint64_t time = 0;
        if (ASFDemuxerNextFrame(demuxer, &frame, &size, &stream, &time, nullptr) != 0) break;
        // The frame belongs to the caller and goes back through the demuxer's own free procedure.
        // Only its size, time and stream are kept.
        demuxer->freeProc(demuxer->allocRefcon, frame);
        frames.push_back({size, time, stream ? stream->streamNumber : 0u});
    }
    return frames;
}

TEST(AsfMetadata, ReadingInTheMiddleOfTheFramesLeavesTheirWalkAsItWas) {
    const auto bytes = Fixture("ffmpeg-tags-chapters.wmv");
    std::vector<Frame> whole;
    {
        Parsed parsed(bytes);
        ASSERT_EQ(parsed.result, 0);
        whole = Frames(parsed.demuxer, SIZE_MAX);
    }
    // There must be frames left after the first seven, or the interrupted walk would have nothing
    // to resume.
    ASSERT_GT(whole.size(), 20u);
    Parsed parsed(bytes);
    std::vector<Frame> split = Frames(parsed.demuxer, 7);
    // The packet and the position inside it are noted after seven frames. The metadata read uses
    // the same demuxer and has to leave both where they were.
    const int32_t packet = parsed.demuxer->currentPacket;
    const uint32_t position = parsed.demuxer->payloadPosition;
    {
        Read read(parsed);
        ASSERT_EQ(read.result, 0);
        EXPECT_EQ(read.metadata->chapterCount, 3u);
    }
    EXPECT_EQ(parsed.demuxer->stopWalk, 1);
    EXPECT_EQ(parsed.demuxer->currentPacket, packet);
    EXPECT_EQ(parsed.demuxer->payloadPosition, position);
    const std::vector<Frame> rest = Frames(parsed.demuxer, SIZE_MAX);
    split.insert(split.end(), rest.begin(), rest.end());
    // Seven frames before the metadata read and the rest after it must equal one uninterrupted
    // walk, without a frame lost, repeated or moved to another time.
    EXPECT_EQ(split, whole);
}

} // namespace
} // namespace asftest
