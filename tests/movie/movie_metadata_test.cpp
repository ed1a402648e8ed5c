// A movie's tags, chapters and pictures: crafted items of every kind the reader knows
// (iTunes list, QuickTime text and keys, 3GPP, Nero chapters, a chapter track, covers),
// items that lie about their sizes or their text, the tagged fixtures, and every block
// given back when an allocation or a read fails anywhere in the reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mediametadata.h"
#include "movie_builder.h"

using namespace moviebuild;

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

// Times are milliseconds, as the Nero and chapter track tests show. The defaulted comparison lets
// a whole vector of chapters be checked with one EXPECT_EQ.
struct Chapter {
    int64_t start, end;
    std::string title;
    bool operator==(const Chapter &) const = default;
};

// The offset counts from the start of the file, not from the enclosing atom, so a test can index
// the input bytes with it directly.
struct Picture {
    std::string mime;
    uint64_t offset;
    uint32_t size;
    bool operator==(const Picture &) const = default;
};

// It sits in the same namespace as Chapter so that GoogleTest finds it by argument-dependent
// lookup and prints the fields when a comparison fails.
std::ostream &operator<<(std::ostream &out, const Chapter &c) {
    return out << "{" << c.start << ", " << c.end << ", \"" << c.title << "\"}";
}
std::ostream &operator<<(std::ostream &out, const Picture &p) {
    return out << "{" << p.mime << ", " << p.offset << ", " << p.size << "}";
}

// What the reader gave, copied out of the block.
struct Read {
    // The error code of the metadata call. When it is not 0 the three lists stay empty, because
    // read() returns before filling them.
    int result = 0;
    Tags tags;
    std::vector<Chapter> chapters;
    std::vector<Picture> pictures;
};

// A movie opened over bytes in memory with counting callbacks; Read() asks for its
// metadata and checks that the block goes back whole.
class Opened {
public:
    explicit Opened(Bytes bytes, bool lean = false, bool tolerant = false) : bytes_(std::move(bytes)) {
        reader.bytes = bytes_;
        if (tolerant) {
            const MovieOpenOptions options{sizeof(MovieOpenOptions),
                                           uint32_t{kMovieOpenTolerant} | (lean ? uint32_t{kMovieOpenLean} : 0u),
                                           bytes_.size()};
            opened = MovieOpen(&movie, &options, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                               testsupport::CountingFree, &alloc);
        } else {
            opened = MovieNew(&movie, lean ? 1 : 0, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                              testsupport::CountingFree, &alloc);
        }
    }
    ~Opened() {
        MovieDispose(movie);
        EXPECT_EQ(alloc.live, 0) << "blocks left";
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    // Calls the metadata reader once and checks its ownership rules on both outcomes, so every
    // test that uses it also tests for leaks. It can be called again on the same movie. The checks
    // are EXPECTs because ASSERT cannot be used in a function that returns a value.
    Read read(uint64_t inputSize = UINT64_MAX) {
        Read out;
        // UINT64_MAX stands for the true length of the bytes. A smaller value makes the reader
        // believe that the input ends earlier, while the bytes themselves stay readable.
        if (inputSize == UINT64_MAX) inputSize = bytes_.size();
        // The open movie already holds blocks, so the checks below compare with this count and not
        // with zero.
        const long before = alloc.live;
        MediaMetadata *metadata = nullptr;
        out.result = MovieMetadataRead(movie, inputSize, &metadata);
        if (out.result != 0) {
            // The failure contract: the caller gets a null pointer and has nothing to free, even
            // if the reader had allocated working blocks before it failed.
            EXPECT_EQ(metadata, nullptr);
            EXPECT_EQ(alloc.live, before) << "a failed read left blocks";
            return out;
        }
        // Tags, chapters, pictures and their text share a single allocation, so exactly one more
        // block is live now; any working block of the reader must already be gone.
        EXPECT_EQ(alloc.live, before + 1) << "the metadata is one block";
        // The names and values point into the metadata block, so they are copied into strings
        // before it is disposed below.
        for (uint32_t i = 0; i < metadata->tagCount; ++i)
            out.tags.emplace_back(metadata->tags[i].name, metadata->tags[i].value);
        for (uint32_t i = 0; i < metadata->chapterCount; ++i)
            out.chapters.push_back(
                {metadata->chapters[i].start, metadata->chapters[i].end, metadata->chapters[i].title});
        for (uint32_t i = 0; i < metadata->pictureCount; ++i)
            out.pictures.push_back(
                {metadata->pictures[i].mime, metadata->pictures[i].offset, metadata->pictures[i].size});
        // From here on the pointers in the block are dead; `out` holds its own copies.
        MediaMetadataDispose(metadata);
        EXPECT_EQ(alloc.live, before) << "MediaMetadataDispose left blocks";
        return out;
    }

    // Lets a test look up the bytes at a reported offset, or open the same file a second time in
    // lean mode.
    const Bytes &bytes() const { return bytes_; }
    // Public so that tests can read the allocation and read counters and arm `failAt` between
    // calls to read().
    int opened = 0;
    Movie *movie = nullptr;
    testsupport::MemoryReader reader;
    testsupport::CountingAllocator alloc;

private:
    Bytes bytes_;
};

std::string ValueOf(const Read &r, const std::string &name) {
    for (const auto &[n, v] : r.tags)
        if (n == name) return v;
    return "<none>";
}

// A 'data' atom: a 32-bit type, 4 zero bytes, then the value. With the atom's own size and name
// that makes 16 bytes before the value, a number KeyedItem relies on.
Bytes Data(uint32_t type, const Bytes &value) { return Atom("data", Cat({Be32(type), Zeros(4), value})); }
Bytes Item(const char (&code)[5], uint32_t type, const Bytes &value) { return Atom(code, {Data(type, value)}); }
// The iTunes handler atom. The reader does not depend on it: ItemsThatPassTheirContainerAreLeftOut
// builds a 'meta' without one and still expects its title.
const Bytes kHdlrMdir = Atom("hdlr", Cat({Zeros(8), Text("mdirappl"), Zeros(9)}));
// iTunes-style user data: 'udta' / 'meta' (version, flags) / 'ilst'.
Bytes ItunesUserData(std::initializer_list<Bytes> items) {
    return Atom("udta", {Atom("meta", {Zeros(4), kHdlrMdir, Atom("ilst", Cat(items))})});
}
// A QuickTime text item: strings of a 16-bit length and a language.
Bytes TextItem(const char (&code)[5], std::initializer_list<std::pair<uint16_t, Bytes>> strings) {
    // The length of each string counts its text alone, not the 4 bytes of length and language
    // before it. One item can carry several strings, one after another.
    Bytes payload;
    for (const auto &[language, text] : strings)
        payload = Cat({payload, Be16(uint16_t(text.size())), Be16(language), text});
    return Atom(code, payload);
}
// Packs three lower-case letters into 15 bits, 5 bits each, with 'a' as 1. For "eng" the letters
// are 5, 14 and 7, giving 5 << 10 | 14 << 5 | 7 = 0x15C7.
constexpr uint16_t Iso(const char (&code)[4]) {
    return uint16_t((code[0] - 0x60) << 10 | (code[1] - 0x60) << 5 | (code[2] - 0x60));
}
// A 3GPP item: version and flags, the packed language, the text.
Bytes Item3gpp(const char (&code)[5], uint16_t language, const Bytes &text) {
    // No terminator is added; the caller appends a zero where the case needs one, so text without
    // it can be tested too.
    return Atom(code, Cat({Zeros(4), Be16(language), text}));
}
// Items refer to these names by position, counting from 1. The size of an entry includes its own 4
// bytes and the 4 of 'mdta', so "my.key" is written with 6 + 8 = 14.
Bytes Keys(std::initializer_list<std::string> names) {
    Bytes entries;
    for (const std::string &n : names) entries = Cat({entries, Be32(uint32_t(n.size() + 8)), Text("mdta"), Text(n)});
    return Atom("keys", Cat({Zeros(4), Be32(uint32_t(names.size())), entries}));
}
// A list item whose atom name is replaced by the index of its key. The 24 added to the size are 4
// for the size, 4 for the index and 16 for the header of the 'data' atom: a 5-byte value gives 29.
Bytes KeyedItem(uint32_t index, uint32_t type, const Bytes &value) {
    return Cat({Be32(uint32_t(value.size() + 24)), Be32(index), Data(type, value)});
}
// A Nero list: version 1 (with its 4 more bytes), the count, then start and title.
Bytes NeroChapters(std::initializer_list<std::pair<uint64_t, std::string>> chapters, int count = -1,
                   uint8_t version = 1) {
    // A negative count writes the real number of chapters; another value lets a test promise more
    // than the list holds. The count and each title length take one byte, so neither can exceed
    // 255.
    Bytes payload = Cat({Bytes{version, 0, 0, 0}, version ? Zeros(4) : Bytes{},
                         Bytes{uint8_t(count < 0 ? chapters.size() : size_t(count))}});
    for (const auto &[start, title] : chapters)
        payload = Cat({payload, Be64(start), Bytes{uint8_t(title.size())}, Text(title)});
    return Atom("chpl", payload);
}

TEST(MovieMetadata, ItunesListItemsOfEveryKind) {
    // Each item covers one value form. 'trkn' and 'disk' hold number and total after a leading
    // 16-bit zero, so 3 and 12 become "3/12" while a zero total leaves just "1". A type 21 byte of
    // 0xFF is the signed value -1. The surrogate pair D83D DE00 is U+1F600, four bytes in UTF-8.
    // The free-form item takes its tag name from 'name', and 'mean' does not appear in the result.
    Opened m(MovieFile({ItunesUserData({
                           Item("\251nam", 1, Text("T\xC3\xABst")), Item("\251ART", 1, Text("Artist")),
                           Item("trkn", 0, Cat({Be16(0), Be16(3), Be16(12), Be16(0)})),
                           Item("disk", 0, Cat({Be16(0), Be16(1), Be16(0)})),                 // no total
                           Item("gnre", 0, Be16(18)),                                         // index 18: Rock
                           Item("cpil", 21, Bytes{1}), Item("tmpo", 21, Be16(120)),           // no common name: its own
                           Item("rtng", 21, Bytes{0xFF}),                                     // signed
                           Item("\251alb", 2, Bytes{0, 'A', 0, 'l', 0xD8, 0x3D, 0xDE, 0x00}), // UTF-16
                           Item("\251day", 0, Text("2021")), // implicit: text for a text item
                           Item("zzzz", 0, Text("binary")),  // implicit and unknown: left out
                           Item("\251too", 22, Cat({Be32(0), Be32(7)})),
                           Atom("----", {Atom("mean", Cat({Zeros(4), Text("com.apple.iTunes")})),
                                         Atom("name", Cat({Zeros(4), Text("MyKey")})), Data(1, Text("free"))}),
                           Item("\251wrt", 0x01000001, Text("other type set")), // left out
                       })},
                       1000, 5000));
    ASSERT_EQ(m.opened, 0);
    const Read r = m.read();
    ASSERT_EQ(r.result, 0);
    // Whole lists are compared, so this fixes the order of the tags, which is the order in the
    // file, and also the absence of the two items left out.
    const Tags expected = {{"title", "T\xC3\xABst"},
                           {"artist", "Artist"},
                           {"track", "3/12"},
                           {"disc", "1"},
                           {"genre", "Rock"},
                           {"compilation", "1"},
                           {"tmpo", "120"},
                           {"rating", "-1"},
                           {"album", "Al\xF0\x9F\x98\x80"},
                           {"date", "2021"},
                           {"encoder", "7"},
                           {"MyKey", "free"}};
    EXPECT_EQ(r.tags, expected);
    EXPECT_TRUE(r.chapters.empty());
    EXPECT_TRUE(r.pictures.empty());
}

TEST(MovieMetadata, GenreIndexOutsideTheListIsLeftOut) {
    // The stored index counts from 1, so 0 names no genre and 191 is the last accepted value. The
    // title beside it shows that a bad genre costs just that one item.
    for (uint16_t index : {0, 192, 255}) {
        Opened m(MovieFile({ItunesUserData({Item("gnre", 0, Be16(index)), Item("\251nam", 1, Text("t"))})}));
        const Read r = m.read();
        EXPECT_EQ(r.tags, (Tags{{"title", "t"}})) << index;
    }
    Opened last(MovieFile({ItunesUserData({Item("gnre", 0, Be16(191))})}));
    EXPECT_EQ(last.read().tags, (Tags{{"genre", "Garage Rock"}}));
}

TEST(MovieMetadata, QuickTimeTextItemsWithTheirLanguages) {
    // Language codes 0 and 1 are Macintosh codes, so the text is Mac Roman and 0x8E becomes é; the
    // packed codes come with UTF-8. The first string of an item takes the plain tag name whatever
    // its language, and a later one gets its language as suffix: "title", then "title-fra". The
    // second "und" comment yields no tag.
    Opened m(MovieFile({Atom("udta", {
                                         TextItem("\251nam", {{0, Text("Caf\x8E")}, {1, Text("Caf\x8E")}}), // Mac Roman
                                         TextItem("\251cmt", {{Iso("und"), Text("na\xC3\xAFve")},
                                                              {Iso("fra"), Text("fr")},
                                                              {Iso("und"), Text("dropped")}}),
                                         TextItem("\251des", {{Iso("eng"), Text("described")}}),
                                         TextItem("\251xyz", {{Iso("eng"), Text("+1+2/")}}),
                                         TextItem("\251qqq", {{Iso("eng"), Text("own name")}}),
                                         Atom("name", Text("not a text item")),
                                         Atom("FIRM", Text("HD7.01")),
                                         Atom("modl", Cat({Text("Cam"), Zeros(3)})),
                                     })}));
    const Read r = m.read();
    ASSERT_EQ(r.result, 0);
    const Tags expected = {{"title", "Caf\xC3\xA9"},    {"title-fra", "Caf\xC3\xA9"}, {"comment", "na\xC3\xAFve"},
                           {"comment-fra", "fr"},       {"description", "described"}, {"location", "+1+2/"},
                           {"\xC2\xA9qqq", "own name"}, {"firmware", "HD7.01"},       {"model", "Cam"}};
    EXPECT_EQ(r.tags, expected);
}

TEST(MovieMetadata, ThreeGppItems) {
    // The plain name goes to the first 'titl' in the file, not to a preferred language: French
    // comes first and is "title", English becomes "title-eng". FE FF marks the description as
    // UTF-16. The byte after the terminator of 'albm' is a track number, hence "track" 7. Text
    // without a terminator runs to the end of its atom.
    Opened m(MovieFile({Atom("udta", {
                                         Item3gpp("titl", Iso("fra"), Cat({Text("Titre"), Zeros(1)})),
                                         Item3gpp("titl", Iso("eng"), Cat({Text("Title"), Zeros(1)})),
                                         Item3gpp("dscp", Iso("eng"), Bytes{0xFE, 0xFF, 0, 'D', 0, 0xE9, 0, 0}),
                                         Item3gpp("albm", Iso("eng"), Cat({Text("Album"), Bytes{0, 7}})),
                                         Atom("yrrc", Cat({Zeros(4), Be16(2020)})),
                                         Item3gpp("perf", Iso("eng"), Text("no terminator")),
                                     })}));
    const Read r = m.read();
    ASSERT_EQ(r.result, 0);
    const Tags expected = {{"title", "Titre"}, {"title-eng", "Title"}, {"description", "D\xC3\xA9"}, {"album", "Album"},
                           {"track", "7"},     {"date", "2020"},       {"artist", "no terminator"}};
    EXPECT_EQ(r.tags, expected);
}

TEST(MovieMetadata, GenreIndexWithTheTypeThatItunes6Writes) {
    struct Case {
        const char *what;
        Bytes item;
        Tags tags;
    };
    const Case cases[] = {
        {"index 1", Item("gnre", 18, Be16(1)), {{"genre", "Blues"}}},
        {"index 18", Item("gnre", 18, Be16(18)), {{"genre", "Rock"}}},
        {"outside the list", Item("gnre", 18, Be16(200)), {}},
        {"not two bytes", Item("gnre", 18, Bytes{18}), {}},
        // The type means a genre index only for 'gnre'.
        {"another item", Item("\251nam", 18, Be16(18)), {}},
    };
    for (const Case &c : cases) {
        Opened m(MovieFile({ItunesUserData({c.item})}));
        const Read r = m.read();
        ASSERT_EQ(r.result, 0) << c.what;
        EXPECT_EQ(r.tags, c.tags) << c.what;
    }
}

// A 3GPP location: language, name, role, longitude, latitude, altitude (16.16), body, notes.
Bytes Loci(uint16_t language, const Bytes &name, uint8_t role, int32_t longitude, int32_t latitude, int32_t altitude,
           const Bytes &rest = Bytes{'e', 'a', 'r', 't', 'h', 0, 0}) {
    return Atom("loci", Cat({Zeros(4), Be16(language), name, Bytes{role}, Be32(uint32_t(longitude)),
                             Be32(uint32_t(latitude)), Be32(uint32_t(altitude)), rest}));
}

TEST(MovieMetadata, ThreeGppLocationAsOtherReadersPrintIt) {
    struct Case {
        const char *what;
        std::vector<Bytes> items;
        Tags tags;
    };
    const Bytes park = Cat({Text("Park"), Zeros(1)});
    const Case cases[] = {
        {"whole",
         {Loci(Iso("eng"), park, 0, -4800512, 2654208, 0,
               Cat({Text("earth"), Zeros(1), Text("by the lake"), Zeros(1)}))},
         {{"location", "+40.5000-073.2500/Park"},
          {"location_role", "shooting"},
          {"location_body", "earth"},
          {"location_notes", "by the lake"}}},
        // Below the fourth place a value rounds to zero and keeps its sign; ties go to the
        // even digit; the altitude is printed as single precision holds it.
        {"rounding",
         {Loci(Iso("eng"), park, 1, -1, 2048, 0x7FFFFFFF, {}), Loci(Iso("fra"), park, 2, 6144, 1, -(16777216 + 3), {})},
         {{"location", "+00.0312-000.0000+32768.000000/Park"},
          {"location_role", "real"},
          {"location-fra", "+00.0000+000.0938-256.000061/Park"},
          {"location_role-fra", "fictional"}}},
        {"UTF-16 name, a reserved role, no body",
         {Loci(Iso("und"), Bytes{0xFE, 0xFF, 0, 0xDC, 0, 'x', 0, 0}, 9, 0, 0, 65536, Bytes{0})},
         {{"location", "+00.0000+000.0000+1.000000/\xC3\x9Cx"}}},
        // A second item with no language to tell it by is left out, as other 3GPP items are.
        {"again without a language",
         {Loci(Iso("eng"), park, 0, 0, 0, 0, {}), Loci(Iso("und"), park, 1, 0, 0, 0, {})},
         {{"location", "+00.0000+000.0000/Park"}, {"location_role", "shooting"}}},
        {"cut before its altitude",
         {Atom("loci", Cat({Zeros(4), Be16(Iso("eng")), park, Bytes{0}, Be32(0), Be32(0), Be16(0)})),
          Item3gpp("titl", Iso("eng"), Text("after"))},
         {{"title", "after"}}},
        {"a name without its end", {Atom("loci", Cat({Zeros(4), Be16(Iso("eng")), Text("Park")}))}, {}},
    };
    for (const Case &c : cases) {
        Bytes udta;
        for (const Bytes &item : c.items) udta = Cat({udta, item});
        Opened m(MovieFile({Atom("udta", udta)}));
        ASSERT_EQ(m.opened, 0) << c.what;
        const Read r = m.read();
        ASSERT_EQ(r.result, 0) << c.what;
        EXPECT_EQ(r.tags, c.tags) << c.what;
    }
}

TEST(MovieMetadata, QuickTimeMetadataKeysInMoovAndUserData) {
    const Bytes hdlr = Atom("hdlr", Cat({Zeros(8), Text("mdta"), Zeros(13)}));
    const Bytes keys = Keys({"com.apple.quicktime.title", "com.apple.quicktime.year", "my.key"});
    // Index 7 lies past the three keys, so that item is dropped without disturbing the item after
    // it. The year is a 16-bit integer of type 22 and comes out as decimal text.
    const Bytes list = Atom("ilst", {KeyedItem(1, 1, Text("Keyed")), KeyedItem(2, 22, Be16(2020)),
                                     KeyedItem(7, 1, Text("no such key")), KeyedItem(3, 1, Text("mine"))});
    const Tags expected = {
        {"com.apple.quicktime.title", "Keyed"}, {"com.apple.quicktime.year", "2020"}, {"my.key", "mine"}};
    // QuickTime's 'meta' has no version and flags; one inside 'udta' may have them.
    Opened inMoov(MovieFile({Atom("meta", {hdlr, keys, list})}));
    EXPECT_EQ(inMoov.read().tags, expected);
    Opened inUserData(MovieFile({Atom("udta", {Atom("meta", {Zeros(4), hdlr, keys, list})})}));
    EXPECT_EQ(inUserData.read().tags, expected);
    // The list before its keys still finds them.
    Opened listFirst(MovieFile({Atom("meta", {hdlr, list, keys})}));
    EXPECT_EQ(listFirst.read().tags, expected);
    // Artwork under its key is a picture.
    Opened artwork(MovieFile({Atom("meta", {hdlr, Keys({"com.apple.quicktime.artwork"}),
                                            Atom("ilst", {KeyedItem(1, 14, Cat({Bytes{0x89, 'P'}, Zeros(6)}))})})}));
    const Read a = artwork.read();
    EXPECT_TRUE(a.tags.empty());
    ASSERT_EQ(a.pictures.size(), 1u);
    EXPECT_EQ(a.pictures[0].mime, "image/png");
    EXPECT_EQ(a.pictures[0].size, 8u);
    // The offset must land on the image itself, past the 'data' header; 0x89 is the first of its 8
    // bytes.
    EXPECT_EQ(artwork.bytes()[a.pictures[0].offset], 0x89);
}

TEST(MovieMetadata, NeroChaptersEndWhereTheNextBegins) {
    // The starts are 0, 700 and 1850.5 ms, and the last one rounds up to 1851. In the last title
    // C3 A9 is a valid é, but the lone E9 after it is not UTF-8 and becomes the replacement
    // character EF BF BD.
    const Bytes udta = Atom("udta", {NeroChapters({{0, "One"}, {7000000, "Two"}, {18505000, "Thr\xC3\xA9\xE9"}})});
    // The last chapter has no successor, so it ends with the movie: 30000 units at 1000 per second
    // are 30000 ms.
    Opened m(MovieFile({udta}, 1000, 30000));
    const Read r = m.read();
    ASSERT_EQ(r.result, 0);
    // Times in 100 ns units rounded to the millisecond; invalid UTF-8 repaired.
    const std::vector<Chapter> expected = {
        {0, 700, "One"}, {700, 1851, "Two"}, {1851, 30000, "Thr\xC3\xA9\xEF\xBF\xBD"}};
    EXPECT_EQ(r.chapters, expected);
    // Version 0 has no 4 more bytes; a count that promises more than the list holds gives
    // the chapters that are there.
    Opened v0(MovieFile({Atom("udta", {NeroChapters({{0, "A"}, {10000000, "B"}}, 5, 0)})}, 600, 1200));
    const std::vector<Chapter> two = {{0, 1000, "A"}, {1000, 2000, "B"}};
    EXPECT_EQ(v0.read().chapters, two);
    // Nothing but an untitled chapter: no text at all to pack.
    Opened untitled(MovieFile({Atom("udta", {NeroChapters({{0, ""}})})}, 600, 600));
    EXPECT_EQ(untitled.read().chapters, (std::vector<Chapter>{{0, 1000, ""}}));
}

// A file with a text track of chapter samples (16-bit length + text) at the given times,
// a video track that names it in 'chap', and optionally a Nero list.
Bytes ChapterTrackFile(const std::vector<std::pair<uint32_t, std::string>> &samples, const Bytes &udta = {},
                       uint32_t claimedSamples = UINT32_MAX) {
    Bytes mdat;
    Bytes sizes, durations;
    for (size_t i = 0; i < samples.size(); ++i) {
        // The bytes after the text make each sample longer than its title, so a reader that takes
        // the sample size for the title length would return "junk" as well.
        const Bytes sample = Cat({Be16(uint16_t(samples[i].second.size())), Text(samples[i].second), Text("junk")});
        mdat = Cat({mdat, sample});
        sizes = Cat({sizes, Be32(uint32_t(sample.size()))});
        // The time table stores durations, so each is the distance to the next start: samples at
        // 0, 1500 and 4000 give 1500, 2500 and 1000. The 1000 for the last is arbitrary, since its
        // chapter is expected to end with the movie.
        const uint32_t next = i + 1 < samples.size() ? samples[i + 1].first : samples[i].first + 1000;
        durations = Cat({durations, Words({1, next - samples[i].first})});
    }
    const Bytes ftyp = Atom("ftyp", Cat({Text("qt  "), Be32(0), Text("qt  ")}));
    // The media data follows 'ftyp' directly, so the first sample lies 8 bytes, one atom header,
    // past it: 20 + 8 = 28. Moving or adding an atom before 'mdat' would break this offset.
    const uint32_t first = uint32_t(ftyp.size() + 8);
    // The claim changes the count in 'stsz' alone; the other tables and the sizes themselves still
    // describe the real samples.
    const uint32_t count = claimedSamples == UINT32_MAX ? uint32_t(samples.size()) : claimedSamples;
    // All samples sit in a single chunk, so one chunk offset is enough and each sample is found by
    // adding up the sizes before it.
    const Bytes stbl = Atom("stbl", {TableAtom("stts", uint32_t(samples.size()), durations),
                                     TableAtom("stsc", 1, Words({1, uint32_t(samples.size()), 1})),
                                     Atom("stsz", Cat({Zeros(4), Be32(0), Be32(count), sizes})),
                                     TableAtom("stco", 1, Words({first}))});
    // The first sample starts 500 ticks in: an empty edit of half a second.
    const Bytes edts = Elst(0, {{300, -1}, {6000, 0}});
    const Bytes text =
        Track({Tkhd(0, 2, 6000), edts, Atom("mdia", {Mdhd(1000, 10000), Hdlr("text"), Atom("minf", {stbl})})});
    // The 2 in 'chap' must equal the track ID given to the text track above; that reference is
    // what makes it a chapter track.
    const Bytes video = Track(
        {Tkhd(1, 1, 6000), Atom("tref", {Atom("chap", Be32(2))}), Atom("mdia", {Mdhd(1000, 10000), Hdlr("vide")})});
    // 'moov' comes after the media data, so its size, which varies with the user data, does not
    // move the samples.
    return Cat({ftyp, Atom("mdat", mdat), Atom("moov", {Mvhd(600, 6000), video, text, udta})});
}

TEST(MovieMetadata, ChapterTrackTitlesAtTheirPresentationTimes) {
    const Bytes nero = Atom("udta", {NeroChapters({{0, "Nero"}})});
    Opened m(ChapterTrackFile({{0, "Intro"}, {1500, "Mid\xC3\xA9"}, {4000, ""}}, nero));
    ASSERT_EQ(m.opened, 0);
    const Read r = m.read();
    ASSERT_EQ(r.result, 0);
    // The edit list's empty half second moves every sample; the Nero list is not used.
    const std::vector<Chapter> got = r.chapters;
    // Stops the test before the indexing below if a chapter is missing.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Chapter{500, 2000, "Intro"}));
    EXPECT_EQ(got[1], (Chapter{2000, 4500, "Mid\xC3\xA9"}));
    // The end is the movie's 6000 / 600 = 10 s, not the start plus the sample's own 1000 ticks,
    // which would give 5500. An empty title still makes a chapter.
    EXPECT_EQ(got[2], (Chapter{4500, 10000, ""}));
    // A lean movie keeps no sample tables: its chapters are the Nero ones.
    Opened lean(m.bytes(), true);
    EXPECT_EQ(lean.read().chapters, (std::vector<Chapter>{{0, 10000, "Nero"}}));
}

TEST(MovieMetadata, ChapterTrackWithoutSamplesGivesTheNeroList) {
    const Bytes nero = Atom("udta", {NeroChapters({{0, "Nero"}})});
    // The chapter reference is there but leads to no samples, so the reader has to fall back to
    // the Nero list instead of returning no chapters.
    Opened empty(ChapterTrackFile({}, nero));
    ASSERT_EQ(empty.opened, 0);
    EXPECT_EQ(empty.read().chapters, (std::vector<Chapter>{{0, 10000, "Nero"}}));
    // Sizes for fewer samples than the table claims: the chapters before the fault.
    Opened short_(ChapterTrackFile({{0, "A"}, {1000, "B"}}, {}, 5));
    ASSERT_EQ(short_.opened, 0);
    const Read r = short_.read();
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.chapters, (std::vector<Chapter>{{500, 1500, "A"}, {1500, 10000, "B"}}));
}

TEST(MovieMetadata, CoversPointAtTheirImageBytes) {
    const Bytes jpeg = Cat({Bytes{0xFF, 0xD8, 0xFF}, Zeros(20)});
    const Bytes png = Cat({Bytes{0x89, 'P', 'N', 'G'}, Zeros(9)});
    // The type of each 'data' atom decides: 13 is JPEG, 14 PNG and 27 BMP. The one of type 0 and
    // the one without bytes give no picture, so three of the five remain.
    const Bytes file = MovieFile({ItunesUserData(
        {Atom("covr", {Data(13, jpeg), Data(14, png), Data(27, Text("BM")), Data(0, Text("unknown")), Data(13, {})}),
         Item("\251nam", 1, Text("t"))})});
    Opened m(file);
    const Read r = m.read();
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.pictures.size(), 3u);
    EXPECT_EQ(r.pictures[0].mime, "image/jpeg");
    EXPECT_EQ(r.pictures[1].mime, "image/png");
    EXPECT_EQ(r.pictures[2].mime, "image/bmp");
    // 23 and 13 are the full lengths of the two images (3 + 20 and 4 + 9 bytes), so both ends of
    // each range are checked.
    EXPECT_EQ(Bytes(file.begin() + long(r.pictures[0].offset), file.begin() + long(r.pictures[0].offset + 23)), jpeg);
    EXPECT_EQ(Bytes(file.begin() + long(r.pictures[1].offset), file.begin() + long(r.pictures[1].offset + 13)), png);
    EXPECT_EQ(r.pictures[2].size, 2u);
    EXPECT_EQ(r.tags, (Tags{{"title", "t"}}));
    // A picture whose bytes pass the input's end is left out, with everything after it.
    const Read cut = m.read(r.pictures[1].offset + 5);
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.pictures, (std::vector<Picture>{r.pictures[0]}));
    // The lean copy keeps no covers.
    Opened lean(file, true);
    const Read l = lean.read();
    EXPECT_TRUE(l.pictures.empty());
    EXPECT_EQ(l.tags, (Tags{{"title", "t"}}));
}

TEST(MovieMetadata, ItemsThatPassTheirContainerAreLeftOut) {
    // An item whose size runs past the list: the items before it stay.
    Bytes list = Cat({Item("\251nam", 1, Text("kept")), AtomSized(200, "\251ART", Data(1, Text("x")))});
    Opened pastList(MovieFile({Atom(
        "udta", {Atom("meta", {Zeros(4), Atom("ilst", list)}), TextItem("\251cmt", {{Iso("und"), Text("after")}})})}));
    ASSERT_EQ(pastList.opened, 0);
    EXPECT_EQ(pastList.read().tags, (Tags{{"title", "kept"}, {"comment", "after"}}));
    // A 'data' atom larger than its item, a string longer than its text item, a keys table
    // whose entry passes its end.
    Bytes badData = Atom("\251nam", Cat({Be32(100), Text("data"), Be32(1), Zeros(4), Text("x")}));
    Bytes badText = Atom("\251cmt", Cat({Be16(50), Be16(Iso("und")), Text("short")}));
    Bytes badKeys = Atom("meta", {Atom("keys", Cat({Zeros(4), Be32(1), Be32(90), Text("mdta")})),
                                  Atom("ilst", {KeyedItem(1, 1, Text("v"))})});
    // Three broken items lie in front of one good title in a second 'udta'. Finding it shows that
    // each fault is confined to its own container and that later user data is still visited.
    Opened bad(MovieFile({Atom("udta", {Atom("meta", {Zeros(4), Atom("ilst", badData)}), badText}), badKeys,
                          Atom("udta", {Item3gpp("titl", Iso("eng"), Text("ok"))})}));
    ASSERT_EQ(bad.opened, 0);
    EXPECT_EQ(bad.read().tags, (Tags{{"title", "ok"}}));
}

TEST(MovieMetadata, TextThatIsNotValidIsRepaired) {
    // C3 announces a second byte but 'b' is none, so C3 alone is replaced and 'b' is kept; FF can
    // never occur in UTF-8. In the UTF-16 value, D800 has no partner and is replaced, and the odd
    // last byte is ignored.
    Opened m(MovieFile({ItunesUserData(
        {Item("\251nam", 1, Bytes{'a', 0xC3, 'b', 0xFF}), Item("\251ART", 2, Bytes{0xD8, 0x00, 0, 'x', 0})})}));
    const Read r = m.read();
    ASSERT_EQ(r.result, 0);
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, "\xBDb" would be read as a single escape.
    EXPECT_EQ(r.tags, (Tags{{"title", "a\xEF\xBF\xBD"
                                      "b\xEF\xBF\xBD"},
                            {"artist", "\xEF\xBF\xBDx"}}));
}

TEST(MovieMetadata, LeanMovieGivesWhatItKeptWithoutReading) {
    const Bytes file = MovieFile({ItunesUserData({Item("\251nam", 1, Text("t")), Atom("covr", {Data(13, Zeros(30))})}),
                                  Atom("meta", {Keys({"k"}), Atom("ilst", {KeyedItem(1, 1, Text("v"))})})},
                                 1000, 2000);
    Opened lean(file, true);
    ASSERT_EQ(lean.opened, 0);
    // Taken after opening, so that the reads needed to open the movie are not counted.
    const long reads = lean.reader.reads;
    const Read r = lean.read();
    EXPECT_EQ(lean.reader.reads, reads);
    // The key 'k' from the 'meta' in 'moov' is missing here and present in the full movie below:
    // the lean copy holds the user data but not that atom.
    EXPECT_EQ(r.tags, (Tags{{"title", "t"}}));
    Opened full(file);
    EXPECT_EQ(full.read().tags, (Tags{{"title", "t"}, {"k", "v"}}));
}

TEST(MovieMetadata, NoMetadataGivesAnEmptyBlock) {
    Opened m(MovieFile({}, 600, 600));
    // read() also checks that one block is live, so an empty result is still a real block that the
    // caller must dispose, not a null pointer.
    const Read r = m.read();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.tags.empty() && r.chapters.empty() && r.pictures.empty());
    // Disposing null must be accepted, as callers may do it after a failed read.
    MediaMetadataDispose(nullptr);
}

// ---- hostile files ----------------------------------------------------------------------------

// A chapter track whose tables repeat one sample (`title` after its 16-bit length): `chunks`
// chunk offsets that all point at the same `perChunk` samples, so that a file of a few
// kilobytes claims chunks x perChunk chapters.
Bytes RepeatedChapterFile(uint32_t chunks, uint32_t perChunk, const std::string &title) {
    const Bytes sample = Cat({Be16(uint16_t(title.size())), Text(title)});
    Bytes mdat;
    for (uint32_t i = 0; i < perChunk; ++i) mdat = Cat({mdat, sample});
    const Bytes ftyp = Atom("ftyp", Cat({Text("qt  "), Be32(0), Text("qt  ")}));
    const uint32_t first = uint32_t(ftyp.size() + 8);
    const uint32_t claimed = chunks * perChunk;
    Bytes offsets;
    for (uint32_t i = 0; i < chunks; ++i) offsets = Cat({offsets, Be32(first)});
    const Bytes stbl =
        Atom("stbl", {TableAtom("stts", 1, Words({claimed, 1})), TableAtom("stsc", 1, Words({1, perChunk, 1})),
                      Atom("stsz", Cat({Zeros(4), Be32(uint32_t(sample.size())), Be32(claimed)})),
                      TableAtom("stco", chunks, offsets)});
    const Bytes text =
        Track({Tkhd(0, 2, 6000), Atom("mdia", {Mdhd(1000, claimed), Hdlr("text"), Atom("minf", {stbl})})});
    const Bytes video = Track(
        {Tkhd(1, 1, 6000), Atom("tref", {Atom("chap", Be32(2))}), Atom("mdia", {Mdhd(1000, 10000), Hdlr("vide")})});
    return Cat({ftyp, Atom("mdat", mdat),
                Atom("moov", {Mvhd(600, 6000), video, text, ItunesUserData({Item("\251nam", 1, Text("kept"))})})});
}

// A chapter track that claims 20 million samples, items that claim gigabytes, a key that
// every item names, more items than any list has, nesting far deeper than any movie: each
// read keeps what the file holds up to a limit, and costs no more than the file's length
// allows (peak heap 8 N + 1 MiB for N bytes, no block larger than N + 64 KiB).
TEST(MovieMetadata, HostileFilesCostWhatTheyHold) {
    struct Case {
        const char *what;
        Bytes file;
        void (*check)(const Read &);
        size_t cutBeforeEnd = 0; // the input ends this many bytes before the file does
    };
    Bytes manyKeyed;
    for (int i = 0; i < 3000; ++i) manyKeyed = Cat({manyKeyed, KeyedItem(1, 1, Text("v"))});
    Bytes manyItems;
    for (int i = 0; i < 10000; ++i)
        manyItems =
            Cat({manyItems,
                 Atom("----", {Atom("name", Cat({Zeros(4), Text(std::string(1, 'k').append(std::to_string(i)))})),
                               Data(1, Text("v"))})});
    Bytes nested = Data(1, Text("innermost"));
    for (int i = 0; i < 20000; ++i) nested = Atom("data", nested);
    const Case cases[] = {
        {"one chapter sample repeated 20 million times", RepeatedChapterFile(4096, 4883, "Title"),
         [](const Read &r) {
             ASSERT_FALSE(r.chapters.empty());
             EXPECT_EQ(r.chapters[0].title, "Title");
             EXPECT_EQ(ValueOf(r, "title"), "kept");
         }},
        {"a title of 60,000 bytes repeated by 15,000 chunks", RepeatedChapterFile(15000, 1, std::string(60000, 't')),
         [](const Read &r) {
             EXPECT_LE(r.chapters.size(), 1u);
             EXPECT_EQ(ValueOf(r, "title"), "kept");
         }},
        {"20 million untitled chapters", RepeatedChapterFile(4096, 4883, ""),
         [](const Read &r) {
             ASSERT_FALSE(r.chapters.empty());
             EXPECT_EQ(ValueOf(r, "title"), "kept");
         }},
        {"a key of 30,000 bytes named by 3,000 items",
         MovieFile({Atom("meta", {Atom("hdlr", Cat({Zeros(8), Text("mdta"), Zeros(13)})),
                                  Keys({std::string(30000, 'k')}), Atom("ilst", manyKeyed)}),
                    ItunesUserData({Item("\251nam", 1, Text("kept"))})}),
         [](const Read &r) {
             EXPECT_EQ(ValueOf(r, std::string(30000, 'k')), "v");
             EXPECT_EQ(ValueOf(r, "title"), "kept");
         }},
        {"10,000 items in the list",
         MovieFile({Atom("udta", {Atom("meta", {Zeros(4), kHdlrMdir, Atom("ilst", manyItems)})})}),
         [](const Read &r) {
             ASSERT_EQ(r.tags.size(), 4096u) << "up to the limit";
             EXPECT_EQ(r.tags.front(), (std::pair<std::string, std::string>{"k0", "v"}));
             EXPECT_EQ(r.tags.back().first, "k4095");
         }},
        {"an item that claims 4 GiB",
         MovieFile({ItunesUserData(
             {Item("\251nam", 1, Text("kept")), AtomSized(0xFFFFFFF0, "\251ART", Data(1, Text("x")))})}),
         [](const Read &r) {
             EXPECT_EQ(r.tags, (Tags{{"title", "kept"}}));
         }},
        // The input ends inside the lyrics: what lies before is read, nothing behind.
        {"a 'moov' cut inside a value",
         MovieFile(
             {ItunesUserData({Item("\251nam", 1, Text("kept")), Item("\251lyr", 1, Text(std::string(100000, 'x')))})}),
         [](const Read &r) {
             EXPECT_EQ(r.tags, (Tags{{"title", "kept"}}));
         },
         50000},
        // The 64-bit atom passes the container it is in: it is left out, the rest kept.
        {"a 64-bit size past 2^62",
         MovieFile({Atom(
             "udta", {Atom("meta", {Zeros(4), kHdlrMdir, Atom("ilst", {Item("\251nam", 1, Text("kept"))})}),
                      Cat({Be32(1), Text("titl"), Be64(uint64_t{1} << 62), Zeros(4), Be16(Iso("eng")), Text("x")})})}),
         [](const Read &r) {
             EXPECT_EQ(r.tags, (Tags{{"title", "kept"}}));
         }},
        {"an item nested 20,000 deep",
         MovieFile({ItunesUserData({Atom("\251ART", nested), Item("\251nam", 1, Text("kept"))})}),
         [](const Read &r) { EXPECT_EQ(ValueOf(r, "title"), "kept"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened m(c.file);
        ASSERT_EQ(m.opened, 0);
        const uint64_t n = c.file.size() - c.cutBeforeEnd;
        m.reader.bytes = m.reader.bytes.first(n);
        m.alloc.largestBlock = n + (64u << 10);
        const Read r = m.read(n);
        ASSERT_EQ(r.result, 0) << "a block past N + 64 KiB was asked for, or a read failed";
        c.check(r);
        uint64_t chapterBytes = 0;
        for (const Chapter &chapter : r.chapters) chapterBytes += sizeof(MediaChapter) + chapter.title.size() + 1;
        EXPECT_LE(chapterBytes, n / 2 + (64u << 10)) << r.chapters.size() << " chapters";
        EXPECT_LE(m.alloc.peakBytes, 8 * n + (1u << 20)) << "input of " << n << " bytes";
    }
}

// ---- the tagged fixtures ----------------------------------------------------------------------

std::string TagFixture(const char *name) { return testsupport::FixturesDir() + "/movietags/" + name; }

// What a fixture is expected to yield: the exact title, and just the number of chapters and
// pictures.
struct FixtureCase {
    const char *file;
    const char *title;
    size_t chapters;
    size_t pictures;
};

constexpr FixtureCase kFixtures[] = {
    {"ff-tags.mp4", "T\xC3\xABst Title", 3, 1},      {"ff-tags.m4a", "T\xC3\xABst Title", 3, 1},
    {"ff-tags.mov", "T\xC3\xABst Title", 3, 0},      {"ff-tags.3gp", "T\xC3\xABst Title", 3, 0},
    {"ap-tags.m4a", "AP T\xC3\xAFtle", 0, 2},        {"ap-tags.3gp", "T\xC3\xAFtre", 0, 0},
    {"gst-tags.m4a", "GStreamer T\xC3\xABst", 0, 0}, {"gst-tags.mov", "GStreamer T\xC3\xABst", 0, 0},
    {"gst-tags.3gp", "GStreamer T\xC3\xABst", 0, 0},
};

TEST(MovieMetadataFixtures, EveryProducerGivesTitleChaptersAndCovers) {
    for (const FixtureCase &c : kFixtures) {
        const Bytes bytes = testsupport::ReadFileBytes(TagFixture(c.file));
        // A missing fixture must fail here by name and not later as a movie that does not open.
        ASSERT_FALSE(bytes.empty()) << c.file;
        Opened m(bytes);
        ASSERT_EQ(m.opened, 0) << c.file;
        const Read r = m.read();
        ASSERT_EQ(r.result, 0) << c.file;
        EXPECT_EQ(ValueOf(r, "title"), c.title) << c.file;
        EXPECT_EQ(r.chapters.size(), c.chapters) << c.file;
        EXPECT_EQ(r.pictures.size(), c.pictures) << c.file;
    }
}

// What a failing procedure answers: the usual codes, the codes that mean something of their
// own to the movie's readers (malformed, the end of the input or of the samples, no sample
// table), and a positive one.
constexpr int kFailureCodes[] = {-108, -1, kMovieErrEndOfInput, kMovieEndOfSamples, kMovieErrNoSampleTable, 1};

// Every allocation and every read of the reader, failed in turn with each of those codes:
// the error comes back unchanged, no metadata, and every block is given back (the movie's
// own stay). ff-tags.mp4 has a chapter track: its failures are no end of the chapters.
TEST(MovieMetadataFixtures, FailureAnywhereReleasesEverything) {
    for (const char *file :
         {"ff-tags.mp4", "ff-tags.mov", "ap-tags.m4a", "ap-tags.3gp", "ff-keys.mov", "gst-tags.m4a"}) {
        for (bool lean : {false, true}) {
            const Bytes bytes = testsupport::ReadFileBytes(TagFixture(file));
            ASSERT_FALSE(bytes.empty()) << file;
            Opened m(bytes, lean);
            ASSERT_EQ(m.opened, 0) << file;
            const long allocationsBefore = m.alloc.allocations, readsBefore = m.reader.reads;
            const Read whole = m.read();
            ASSERT_EQ(whole.result, 0) << file;
            const long allocations = m.alloc.allocations - allocationsBefore;
            const long reads = m.reader.reads - readsBefore;
            ASSERT_GT(allocations, 0) << file;
            // The lean copies are read in memory.
            if (lean) ASSERT_EQ(reads, 0) << file;
            else ASSERT_GT(reads, 0) << file;
            for (int code : kFailureCodes) {
                m.alloc.failureCode = m.reader.failureCode = code;
                for (long k = 1; k <= allocations; ++k) {
                    m.alloc.failAt = m.alloc.allocations + k;
                    EXPECT_EQ(m.read().result, code) << file << ", allocation " << k << ", code " << code;
                }
                m.alloc.failAt = 0;
                for (long k = 1; k <= reads; ++k) {
                    m.reader.failAt = m.reader.reads + k;
                    EXPECT_EQ(m.read().result, code) << file << ", read " << k << ", code " << code;
                }
                m.reader.failAt = 0;
            }
            const Read again = m.read();
            EXPECT_EQ(again.tags, whole.tags) << file;
            EXPECT_EQ(again.chapters, whole.chapters) << file;
        }
    }
}

// Damaged real files that other readers read, opened tolerantly: their tags and chapters as
// ffprobe gives them (a chapter track whose sizes are malformed gives way to the Nero list;
// a cut 'moov' keeps the items before the cut; QuickTime's 'meta' without version).
TEST(MovieMetadataFixtures, DamagedFilesGiveWhatOtherReadersRead) {
    struct Case {
        const char *file;
        size_t tags;
        const char *name;
        const char *value;
        size_t chapters;
    };
    constexpr Case kCases[] = {
        {"one-bad-stsz.m4b", 10, "artist", "Aleron Kong", 112},
        {"moov-cut-short.m4a", 4, "title", "S2E32 : Audio", 0},
        {"meta-without-version.m4a", 3, "artist", "Test Artist!!!!", 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = testsupport::ReadFileBytes(std::string(VX7_DAMAGED_DIR) + "/" + c.file);
        ASSERT_FALSE(bytes.empty());
        for (bool lean : {false, true}) {
            Opened m(bytes, lean, true);
            ASSERT_EQ(m.opened, 0) << "lean " << lean;
            const Read r = m.read();
            ASSERT_EQ(r.result, 0) << "lean " << lean;
            EXPECT_EQ(r.tags.size(), c.tags) << "lean " << lean;
            EXPECT_EQ(ValueOf(r, c.name), c.value) << "lean " << lean;
            if (!lean) { EXPECT_EQ(r.chapters.size(), c.chapters); }
        }
        // Every failure of the procedures, -1 among them, comes back as it is.
        Opened m(bytes, false, true);
        const long allocationsBefore = m.alloc.allocations, readsBefore = m.reader.reads;
        ASSERT_EQ(m.read().result, 0);
        const long allocations = m.alloc.allocations - allocationsBefore, reads = m.reader.reads - readsBefore;
        for (int code : kFailureCodes) {
            m.alloc.failureCode = m.reader.failureCode = code;
            for (long k = 1; k <= allocations; ++k) {
                m.alloc.failAt = m.alloc.allocations + k;
                EXPECT_EQ(m.read().result, code) << "allocation " << k << ", code " << code;
            }
            m.alloc.failAt = 0;
            for (long k = 1; k <= reads; ++k) {
                m.reader.failAt = m.reader.reads + k;
                EXPECT_EQ(m.read().result, code) << "read " << k << ", code " << code;
            }
            m.reader.failAt = 0;
        }
    }
}

} // namespace
