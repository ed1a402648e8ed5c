// The metadata builder: what one packed block holds, where chapters end, how text is
// repaired and converted, and that every block goes back to the heap on every path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "metadata_builder.h"
#include "test_callbacks.h"

namespace {

using metadata::ByteOrder;
using metadata::MetadataBuilder;
using metadata::TextBuffer;
using testsupport::CountingAllocator;

media::ClientHeap HeapOver(CountingAllocator &allocator) {
    // The heap keeps the address of the allocator, so the allocator must outlive each builder,
    // buffer and metadata block made over it.
    return media::ClientHeap{testsupport::CountingAlloc, testsupport::CountingFree, &allocator};
}

std::span<const uint8_t> Span(std::string_view bytes) {
    // A view, not a copy: the bytes must outlive it. The length comes along, so zero bytes inside
    // the text are kept.
    return {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
}

// What a converter makes of `input`, as a std::string (the test's side only).
template <typename Convert>
std::string Converted(Convert convert) {
    CountingAllocator allocator;
    std::string result;
    {
        // The buffer has a scope of its own, because its block must be gone before the allocator
        // is checked for what is left.
        TextBuffer out(HeapOver(allocator));
        EXPECT_EQ(convert(out), 0);
        // Copies the text out while the buffer still owns it.
        result.assign(out.view());
    }
    EXPECT_EQ(allocator.live, 0);
    return result;
}

std::string Repaired(std::string_view utf8) {
    return Converted([&](TextBuffer &out) { return metadata::AppendUtf8(out, utf8); });
}

TEST(MetadataBuilder, PacksEverythingIntoOneBlockInTheOrderGiven) {
    CountingAllocator allocator;
    MediaMetadata *metadata = nullptr;
    {
        MetadataBuilder builder(HeapOver(allocator));
        ASSERT_EQ(builder.addTag("title", "Fixture Title"), 0);
        ASSERT_EQ(builder.addTag("artist", "Ünïcödé"), 0);
        ASSERT_EQ(builder.addChapter(0, "Intro"), 0);
        ASSERT_EQ(builder.addChapter(1500, ""), 0);
        // The offset needs more than 32 bits. Stored in a 32-bit field, it would come back as
        // 0x10.
        ASSERT_EQ(builder.addPicture("image/jpeg", 0x1'0000'0010ull, 4321), 0);
        EXPECT_TRUE(builder.hasChapters());
        ASSERT_EQ(builder.finish(4000, &metadata), 0);
        EXPECT_EQ(allocator.live, 1) << "the builder keeps nothing once it has packed";
    }
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(allocator.live, 1);
    ASSERT_EQ(metadata->tagCount, 2u);
    EXPECT_STREQ(metadata->tags[0].name, "title");
    EXPECT_STREQ(metadata->tags[0].value, "Fixture Title");
    EXPECT_STREQ(metadata->tags[1].name, "artist");
    EXPECT_STREQ(metadata->tags[1].value, "Ünïcödé");
    ASSERT_EQ(metadata->chapterCount, 2u);
    EXPECT_EQ(metadata->chapters[0].start, 0);
    EXPECT_EQ(metadata->chapters[0].end, 1500);
    EXPECT_STREQ(metadata->chapters[0].title, "Intro");
    EXPECT_EQ(metadata->chapters[1].start, 1500);
    EXPECT_EQ(metadata->chapters[1].end, 4000);
    EXPECT_STREQ(metadata->chapters[1].title, "");
    ASSERT_EQ(metadata->pictureCount, 1u);
    EXPECT_STREQ(metadata->pictures[0].mime, "image/jpeg");
    EXPECT_EQ(metadata->pictures[0].offset, 0x1'0000'0010ull);
    EXPECT_EQ(metadata->pictures[0].size, 4321u);
    EXPECT_EQ(metadata->pictures[0].reserved, 0u);
    EXPECT_EQ(metadata->reserved, 0u);
    // Every pointer leads inside the one block.
    const auto *begin = reinterpret_cast<const char *>(metadata);
    // Only one block is live, so the live byte count is the size of that block and gives its end.
    const auto *end = begin + allocator.bytesLive;
    for (const char *p : {metadata->tags[0].name, metadata->tags[1].value, metadata->chapters[1].title,
                          metadata->pictures[0].mime, reinterpret_cast<const char *>(metadata->pictures)}) {
        EXPECT_TRUE(p >= begin && p < end);
    }
    // Chapters and pictures hold 64-bit fields. Text has odd lengths, so the arrays need an
    // alignment of their own wherever they lie in the block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(metadata->chapters) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(metadata->pictures) % 8, 0u);
    // The function is given only the pointer, yet the block has to return to the allocator it came
    // from.
    MediaMetadataDispose(metadata);
    EXPECT_EQ(allocator.live, 0);
    // Null is accepted, so a caller may dispose without checking whether a read succeeded.
    MediaMetadataDispose(nullptr);
}

TEST(MetadataBuilder, NothingAddedGivesAnEmptyBlockWithoutArrays) {
    CountingAllocator allocator;
    MediaMetadata *metadata = nullptr;
    MetadataBuilder builder(HeapOver(allocator));
    // The duration passed below does not create a chapter by itself: with none added, the count
    // stays 0 and the array pointer null.
    EXPECT_FALSE(builder.hasChapters());
    ASSERT_EQ(builder.finish(1000, &metadata), 0);
    EXPECT_EQ(metadata->tagCount + metadata->chapterCount + metadata->pictureCount, 0u);
    EXPECT_EQ(metadata->tags, nullptr);
    EXPECT_EQ(metadata->chapters, nullptr);
    EXPECT_EQ(metadata->pictures, nullptr);
    MediaMetadataDispose(metadata);
    EXPECT_EQ(allocator.live, 0);
}

struct ChapterCase {
    const char *what;
    // In the order in which they are added, which need not be the order in time.
    std::vector<int64_t> starts;
    int64_t duration;
    // Each end belongs to the start at the same index.
    std::vector<int64_t> ends;
};

TEST(MetadataBuilder, ChaptersEndWhereTheNextBeginsAndTheLastAtTheDuration) {
    // A chapter ends at the next start in time, and the last at the duration or at its own start,
    // whichever is later. With the starts 2000, 1000 and 3000, the first ends at 3000 and the
    // second at 2000. Of two at the same time, the one listed first is empty and the second runs
    // on to the duration.
    const ChapterCase cases[] = {
        {"one", {0}, 5000, {5000}},
        {"three", {0, 1000, 2500}, 4000, {1000, 2500, 4000}},
        {"first not at 0", {300, 900}, 1000, {900, 1000}},
        {"duration before the last start", {0, 1000}, 500, {1000, 1000}},
        {"duration unknown", {0, 1000}, 0, {1000, 1000}},
        {"out of order: ends follow the starts in time", {2000, 1000, 3000}, 4000, {3000, 2000, 4000}},
        {"last listed is first in time", {1000, 3000, 0}, 5000, {3000, 5000, 1000}},
        {"two at one time", {1000, 1000}, 2000, {1000, 2000}},
        {"negative start", {-40, 1000}, 2000, {1000, 2000}},
    };
    for (const ChapterCase &c : cases) {
        SCOPED_TRACE(c.what);
        CountingAllocator allocator;
        MetadataBuilder builder(HeapOver(allocator));
        for (int64_t start : c.starts) ASSERT_EQ(builder.addChapter(start, "c"), 0);
        MediaMetadata *metadata = nullptr;
        ASSERT_EQ(builder.finish(c.duration, &metadata), 0);
        ASSERT_EQ(metadata->chapterCount, c.starts.size());
        // The starts are checked by index as well: finding the next start in time must not reorder
        // the chapters.
        for (size_t i = 0; i < c.starts.size(); ++i) {
            EXPECT_EQ(metadata->chapters[i].start, c.starts[i]) << "chapter " << i;
            EXPECT_EQ(metadata->chapters[i].end, c.ends[i]) << "chapter " << i;
        }
        MediaMetadataDispose(metadata);
        EXPECT_EQ(allocator.live, 0);
    }
}

TEST(MetadataBuilder, ANameGivenAgainReplacesTheValueInItsFirstPlace) {
    CountingAllocator allocator;
    MetadataBuilder builder(HeapOver(allocator));
    ASSERT_EQ(builder.addTag("title", "first"), 0);
    ASSERT_EQ(builder.addTag("artist", "someone"), 0);
    // Names are compared without regard to case. The new spelling replaces the old one along with
    // the value, so after the third call the tag reads TITLE but is still first.
    ASSERT_EQ(builder.addTag("Title", "second"), 0);
    ASSERT_EQ(builder.addTag("album", "x"), 0);
    ASSERT_EQ(builder.addTag("TITLE", "third"), 0);
    ASSERT_EQ(builder.addTag("", "a tag without a name is left out"), 0);
    // The explicit length of 2 keeps the NUL in the view. Text ends at its first NUL, so this name
    // becomes empty and is treated like the one above it.
    ASSERT_EQ(builder.addTag(std::string_view("\0x", 2), "nor one whose name is cut to nothing"), 0);
    ASSERT_EQ(builder.addTag("titles", "a longer name is another"), 0);
    EXPECT_TRUE(builder.hasTag("Artist"));
    // The whole name must match. The stored artist is only the beginning of artists, which
    // therefore counts as absent.
    EXPECT_FALSE(builder.hasTag("artists"));
    MediaMetadata *metadata = nullptr;
    ASSERT_EQ(builder.finish(0, &metadata), 0);
    std::vector<std::pair<std::string, std::string>> tags;
    for (uint32_t i = 0; i < metadata->tagCount; ++i) tags.emplace_back(metadata->tags[i].name, metadata->tags[i].value);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"TITLE", "third"}, {"artist", "someone"}, {"album", "x"}, {"titles", "a longer name is another"}};
    EXPECT_EQ(tags, expected);
    MediaMetadataDispose(metadata);
    EXPECT_EQ(allocator.live, 0);
}

TEST(MetadataBuilder, TagsAndTitlesAreRepairedOnTheWayIn) {
    CountingAllocator allocator;
    MetadataBuilder builder(HeapOver(allocator));
    // The name holds one invalid byte and gains one replacement character. The value holds two, a
    // lead byte that UTF-8 does not allow and the continuation byte after it, and gains two.
    ASSERT_EQ(builder.addTag("na\xFFme", "va\xC0\x80lue"), 0);
    // The length of 6 counts the NUL, so the builder sees the whole text and has to end the title
    // there itself.
    ASSERT_EQ(builder.addChapter(0, std::string_view("ti\0tle", 6)), 0);
    // The MIME type is repaired too. Its last two bytes begin a three-byte character that never
    // ends, and each is replaced separately.
    ASSERT_EQ(builder.addPicture("image/\xE2\x82", 0, 1), 0);
    MediaMetadata *metadata = nullptr;
    ASSERT_EQ(builder.finish(10, &metadata), 0);
    EXPECT_STREQ(metadata->tags[0].name, "na\uFFFDme");
    EXPECT_STREQ(metadata->tags[0].value, "va\uFFFD\uFFFDlue");
    EXPECT_STREQ(metadata->chapters[0].title, "ti");
    EXPECT_STREQ(metadata->pictures[0].mime, "image/\uFFFD\uFFFD");
    MediaMetadataDispose(metadata);
}

struct TextCase {
    // A view with its own length can hold a NUL, which a plain C string could not carry past its
    // end.
    std::string_view input;
    std::string_view output;
};

TEST(TextRepair, EachByteThatBeginsNoValidSequenceBecomesTheReplacementCharacter) {
    // The range of the second byte depends on the lead byte: after E0 it starts at A0, after ED it
    // ends at 9F, after F0 it starts at 90 and after F4 it ends at 8F. Cases on both sides of
    // several of these borders are listed. An invalid sequence is replaced byte by byte, so three
    // bad bytes give three replacement characters.
    const TextCase cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "é€🎵"},      // two, three and four bytes
        {"\x80x", "\uFFFDx"},                                 // a stray continuation byte
        {"\xC0\x80", "\uFFFD\uFFFD"},                         // an overlong NUL
        {"\xC1\xBF", "\uFFFD\uFFFD"},                         // overlong
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},               // overlong three-byte form
        {"\xE0\xA0\x80", "\u0800"},                           // the least three-byte form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},               // a surrogate
        {"\xED\x9F\xBF", "\uD7FF"},                           // just below the surrogates
        {"\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},     // overlong four-byte form
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},     // past U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\U0010FFFF"},                   // the last code point
        {"\xF5\x80", "\uFFFD\uFFFD"},                         // a lead byte that none uses
        {"ab\xE2\x82", "ab\uFFFD\uFFFD"},                     // cut short by the end
        {"\xE2\x82x\xE2\x82\xAC", "\uFFFD\uFFFDx€"},          // cut short by a new character
        {"\xFE\xFF", "\uFFFD\uFFFD"},
        {std::string_view("a\0b", 3), "a"},                  // text ends at its first NUL
        {"", ""},
    };
    for (const TextCase &c : cases) EXPECT_EQ(Repaired(c.input), c.output) << "input " << testing::PrintToString(std::string(c.input));
}

TEST(TextRepair, RepairedTextIsValidAndAFixedPoint) {
    // Every one- and two-byte text, and three-byte texts over bytes that tell sequences apart.
    const uint8_t telling[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                               0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    // The list grows to 256 + 65536 + 6859 = 72651 texts, the last number being 19 telling bytes
    // taken three at a time.
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.push_back(std::string(1, char(a)));
        // The braces build a string from the listed characters, so a zero byte becomes part of the
        // text instead of ending it.
        for (int b = 0; b < 256; ++b) inputs.push_back(std::string{char(a), char(b)});
    }
    for (uint8_t a : telling)
        for (uint8_t b : telling)
            for (uint8_t c : telling) inputs.push_back(std::string{char(a), char(b), char(c)});
    for (const std::string &input : inputs) {
        const std::string once = Repaired(input);
        // Repairing repaired text must change nothing. A difference would mean that the first pass
        // left something invalid or that the replacement character is itself taken for damage.
        ASSERT_EQ(Repaired(once), once) << testing::PrintToString(input);
        // Text in the packed block is read as a C string, so a NUL inside it would hide what
        // follows.
        ASSERT_EQ(once.find('\0'), std::string::npos);
    }
}

TEST(TextConverters, Utf16InEitherOrderWithItsMark) {
    struct Utf16Case {
        std::string_view bytes;
        // The order applies when the text has no byte order mark. A mark overrides it and does not
        // appear in the output.
        ByteOrder order;
        std::string_view output;
    };
    // The literals with a mark before the letter A are split in two because A is a hexadecimal
    // digit and would otherwise be read as part of the escape before it. The pair 3C D8 and B5 DF
    // is the units D83C and DFB5, which together give U+1F3B5.
    const Utf16Case cases[] = {
        {std::string_view("A\0\xE9\0", 4), ByteOrder::LittleEndian, "Aé"},
        {std::string_view("\0A\0\xE9", 4), ByteOrder::BigEndian, "Aé"},
        {std::string_view("\xFF\xFE" "A\0", 4), ByteOrder::BigEndian, "A"},   // the mark wins
        {std::string_view("\xFE\xFF\0A", 4), ByteOrder::LittleEndian, "A"},
        {std::string_view("\x3C\xD8\xB5\xDF", 4), ByteOrder::LittleEndian, "🎵"}, // a pair
        {std::string_view("\x3D\xD8" "A\0", 4), ByteOrder::LittleEndian, "\uFFFDA"}, // lone high
        {std::string_view("\xB5\xDF" "A\0", 4), ByteOrder::LittleEndian, "\uFFFDA"}, // lone low
        {std::string_view("\x3D\xD8", 2), ByteOrder::LittleEndian, "\uFFFD"},      // high at the end
        {std::string_view("A\0B", 3), ByteOrder::LittleEndian, "A"},               // odd last byte
        {std::string_view("A\0\0\0B\0", 6), ByteOrder::LittleEndian, "A"},         // ends at a 0 unit
        {std::string_view("\xFF\xFE", 2), ByteOrder::LittleEndian, ""},
        {std::string_view("", 0), ByteOrder::BigEndian, ""},
    };
    for (const Utf16Case &c : cases) {
        EXPECT_EQ(Converted([&](TextBuffer &out) { return metadata::AppendUtf16(out, Span(c.bytes), c.order); }),
                  c.output)
            << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(TextConverters, SingleByteCharacterSets) {
    // The length of 15 includes the NUL and the x behind it. The x is missing from the result, so
    // this converter ends its text at the first NUL as well. Byte F0 maps to U+F8FF, a code point
    // for private use.
    const std::string_view roman("Caf\x8E \xA9 \xD2\xD3 \xDB \xF0\0x", 15);
    EXPECT_EQ(Converted([&](TextBuffer &out) { return metadata::AppendMacRoman(out, Span(roman)); }),
              "Café © “” € \uF8FF");
    // Latin-1 bytes have the same numbers as their code points, so E9 becomes U+00E9, which takes
    // two bytes in UTF-8. Again the NUL ends the text before the x.
    const std::string_view latin("Caf\xE9 \xA9 \xFF\0x", 10);
    EXPECT_EQ(Converted([&](TextBuffer &out) { return metadata::AppendLatin1(out, Span(latin)); }), "Café © ÿ");
}

TEST(TextConverters, NumbersAsDecimalText) {
    EXPECT_EQ(Converted([](TextBuffer &out) { return metadata::AppendUnsigned(out, 0); }), "0");
    EXPECT_EQ(Converted([](TextBuffer &out) { return metadata::AppendUnsigned(out, UINT64_MAX); }),
              "18446744073709551615");
    // The smallest value has no positive counterpart in 64 signed bits, so a conversion that
    // simply negated its input would overflow here.
    EXPECT_EQ(Converted([](TextBuffer &out) { return metadata::AppendSigned(out, INT64_MIN); }),
              "-9223372036854775808");
    EXPECT_EQ(Converted([](TextBuffer &out) {
                  // Each converter adds to what the buffer already holds, so three calls compose
                  // one text. The first error ends the chain and is returned.
                  int err = metadata::AppendUnsigned(out, 3);
                  if (err == 0) err = metadata::AppendAscii(out, "/");
                  return err != 0 ? err : metadata::AppendSigned(out, 12);
              }),
              "3/12");
}

TEST(HeapBuffer, GrowsAcrossBlocksAndRefusesSizesPast32Bits) {
    CountingAllocator allocator;
    {
        metadata::HeapBuffer buffer(HeapOver(allocator));
        std::string expected;
        // One byte at a time forces the buffer to grow again and again, and the contents must
        // survive each move.
        for (int i = 0; i < 5000; ++i) {
            const char c = static_cast<char>('a' + i % 26);
            ASSERT_EQ(buffer.push(static_cast<uint8_t>(c)), 0);
            expected += c;
        }
        EXPECT_EQ(buffer.view(), expected);
        EXPECT_EQ(allocator.live, 1) << "each growth releases the block it outgrew";
        // Growth by a fixed step would need many more blocks for 5000 bytes.
        EXPECT_LT(allocator.allocations, 16) << "growth doubles";
        EXPECT_EQ(buffer.reserve(0xFFFFFFFFu), metadata::kErrTooLarge);
        EXPECT_EQ(buffer.view(), expected) << "a refused growth keeps the contents";
        // The failing call is counted from the creation of the allocator, so this picks the very
        // next allocation.
        allocator.failAt = allocator.allocations + 1;
        EXPECT_EQ(buffer.reserve(8192), -108);
        EXPECT_EQ(buffer.view(), expected) << "a failed growth keeps the contents";
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(HeapBuffer, NeverGrowsPastItsLimitAndSaysSo) {
    CountingAllocator allocator;
    {
        metadata::HeapBuffer buffer(HeapOver(allocator));
        buffer.setLimit(1000);
        const std::string part(300, 'x');
        // Three parts make 900 bytes and stay below the limit of 1000. A fourth would make 1200.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(buffer.append(part.data(), part.size()), 0);
        EXPECT_FALSE(buffer.overflowed());
        EXPECT_EQ(buffer.append(part.data(), part.size()), 0) << "passing the limit is no error";
        EXPECT_TRUE(buffer.overflowed());
        // The fourth part is dropped whole instead of being cut to the 100 bytes still free, which
        // could split a character.
        EXPECT_EQ(buffer.size(), 900u) << "what would pass the limit is not appended";
        // One more byte would fit below the limit, but an overflowed buffer takes nothing further
        // until it is cleared. Otherwise later text would be joined on after a gap.
        EXPECT_EQ(buffer.push('y'), 0);
        EXPECT_EQ(buffer.size(), 900u) << "nor anything after it";
        // During growth the old and the new block exist together: at most the 1000 bytes allowed
        // plus the 900 in use.
        EXPECT_LE(allocator.peakBytes, 1000u + 900u) << "no block past the limit";
        buffer.clear();
        EXPECT_FALSE(buffer.overflowed());
        // One large append into a buffer without a limit takes just what it needs.
        metadata::HeapBuffer large(HeapOver(allocator));
        const std::string big(100000, 'z');
        ASSERT_EQ(large.append(big.data(), big.size()), 0);
        // The allocator now refuses blocks above 100000 bytes. That the next byte already needs a
        // larger one shows that the large append left no spare room.
        allocator.largestBlock = 100000;
        EXPECT_EQ(large.push('!'), -108) << "the next growth doubles: refused here";
    }
    EXPECT_EQ(allocator.live, 0);
}

// What passes a limit is left out and the rest kept; only the allocator fails.
TEST(MetadataBuilder, ItemsPastTheLimitsAreLeftOutAndTheRestKept) {
    CountingAllocator allocator;
    MediaMetadata *metadata = nullptr;
    {
        MetadataBuilder builder(HeapOver(allocator));
        char name[16];
        // Ten more tags than the limit: each call still returns 0, because leaving an item out is
        // no error.
        for (uint32_t i = 0; i < metadata::kMaxTags + 10; ++i) {
            std::snprintf(name, sizeof name, "n%u", i);
            ASSERT_EQ(builder.addTag(name, "v"), 0);
        }
        const std::string tooLong(metadata::kMaxTagValueBytes + 1, 'x');
        ASSERT_EQ(builder.addTag("long", tooLong), 0);
        // Each invalid byte becomes three: the value as UTF-8 passes the limit.
        const std::string grows(metadata::kMaxTagValueBytes / 3 + 1, '\xFF');
        ASSERT_EQ(builder.addTag("grows", grows), 0);
        for (uint32_t i = 0; i < metadata::kMaxChapters + 10; ++i) ASSERT_EQ(builder.addChapter(i, ""), 0);
        // A caller can ask this first and spare itself the work of reading chapters that would be
        // dropped.
        EXPECT_FALSE(builder.roomForChapter());
        for (uint32_t i = 0; i < metadata::kMaxPictures + 10; ++i) ASSERT_EQ(builder.addPicture("image/png", i, 10), 0);
        ASSERT_EQ(builder.addPicture("image/png", 0, metadata::kMaxPictureBytes + 1), 0);
        // The sum follows the calls above: ten tags, the two long values, ten chapters, and ten
        // pictures over the limit plus the one that is too large.
        EXPECT_EQ(builder.leftOut(), 10u + 2u + 10u + 11u);
        ASSERT_EQ(builder.finish(0, &metadata), 0);
    }
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->tagCount, metadata::kMaxTags);
    EXPECT_STREQ(metadata->tags[0].name, "n0");
    // The names count from 0, so with a limit of 4096 the last one kept is n4095.
    EXPECT_STREQ(metadata->tags[metadata::kMaxTags - 1].name, "n4095");
    EXPECT_EQ(metadata->chapterCount, metadata::kMaxChapters);
    EXPECT_EQ(metadata->pictureCount, metadata::kMaxPictures);
    MediaMetadataDispose(metadata);
    EXPECT_EQ(allocator.live, 0);
}

// For an input of N bytes the block holds at most N / 2 + 64 KiB, chapters at most half of
// it: a long chapter list leaves room for the tags.
TEST(MetadataBuilder, TheBlockIsBoundedByTheInput) {
    constexpr uint64_t kInput = 200000;
    // Half of the input is 100000 bytes, and with the slack of 64 KiB the bound becomes 165536.
    constexpr uint64_t kBound = kInput / 2 + metadata::kPackedSlackBytes;
    CountingAllocator allocator;
    MediaMetadata *metadata = nullptr;
    {
        MetadataBuilder builder(HeapOver(allocator), kInput);
        const std::string title(100, 't');
        // Titles of 100 bytes for 10000 chapters come to about a million bytes, far more than half
        // of the bound, so the share for chapters is certain to be used up.
        for (int i = 0; i < 10000; ++i) ASSERT_EQ(builder.addChapter(i, title), 0);
        // Room depends on the length of the title as well as on the number of chapters, so the
        // size is passed in.
        EXPECT_FALSE(builder.roomForChapter(title.size()));
        const std::string value(1000, 'v');
        char name[16];
        // The values alone come to 200000 bytes, more than the whole bound, so tags have to be
        // left out too.
        for (int i = 0; i < 200; ++i) {
            std::snprintf(name, sizeof name, "n%d", i);
            ASSERT_EQ(builder.addTag(name, value), 0);
        }
        EXPECT_LE(builder.textLimit(), kBound);
        ASSERT_EQ(builder.finish(0, &metadata), 0);
        EXPECT_LE(allocator.peakBytes, 4 * kBound);
    }
    ASSERT_NE(metadata, nullptr);
    EXPECT_GT(metadata->chapterCount, 0u);
    EXPECT_GT(metadata->tagCount, 0u) << "the chapters left room for tags";
    uint64_t chapterBytes = 0, total = 0;
    // Each title takes 100 bytes and its terminator, hence 101.
    for (uint32_t i = 0; i < metadata->chapterCount; ++i) chapterBytes += sizeof(MediaChapter) + 101;
    total = chapterBytes;
    for (uint32_t i = 0; i < metadata->tagCount; ++i)
        total += sizeof(MediaTag) + std::strlen(metadata->tags[i].name) + std::strlen(metadata->tags[i].value) + 2;
    // The chapters were added first and could have taken everything. Their cap of one half is what
    // leaves space for the tags.
    EXPECT_LE(chapterBytes, kBound / 2);
    EXPECT_LE(total, kBound);
    // A tag needs a little over 1000 bytes, so less than two tags' worth of the bound may remain
    // unused.
    EXPECT_GT(total, kBound - 2000) << "the bound is used, not a smaller one";
    MediaMetadataDispose(metadata);
}

// Builds a metadata with enough items that every buffer grows more than once.
int BuildSome(const media::ClientHeap &heap, MediaMetadata **out) {
    // The builder is local, so each early return below releases what it has gathered so far.
    MetadataBuilder builder(heap);
    char name[16];
    for (int i = 0; i < 200; ++i) {
        // The 200 calls use 150 different names, and the last 50 replace values given earlier, so
        // failures during replacement are covered too.
        std::snprintf(name, sizeof name, "name%d", i % 150); // some repeat
        if (int err = builder.addTag(name, "a value long enough to make the pool grow"); err != 0) return err;
        if (i % 4 == 0)
            if (int err = builder.addChapter(i * 100, "chapter"); err != 0) return err;
        if (i % 50 == 0)
            if (int err = builder.addPicture("image/png", i, 10); err != 0) return err;
    }
    // Reached only when each item was taken. On an earlier error the caller's pointer is left
    // untouched.
    return builder.finish(1'000'000, out);
}

TEST(MetadataBuilder, EveryFailedAllocationIsPassedBackAndLeavesNothing) {
    CountingAllocator probe;
    MediaMetadata *metadata = nullptr;
    ASSERT_EQ(BuildSome(HeapOver(probe), &metadata), 0);
    ASSERT_EQ(metadata->tagCount, 150u);
    ASSERT_EQ(metadata->chapterCount, 50u);
    MediaMetadataDispose(metadata);
    // The run without failures gives the number of allocations, and each of them is then made to
    // fail once.
    const long calls = probe.allocations;
    ASSERT_GT(calls, 10);
    for (long failAt = 1; failAt <= calls; ++failAt) {
        CountingAllocator allocator;
        allocator.failAt = failAt;
        allocator.failureCode = -108;
        // Starts as a pointer that is not null, so that the check below can tell whether finish
        // wrote to it.
        MediaMetadata *result = reinterpret_cast<MediaMetadata *>(uintptr_t{1});
        EXPECT_EQ(BuildSome(HeapOver(allocator), &result), -108) << "failing call " << failAt;
        // The last allocation belongs to finish, which has to set the result to null. When an
        // earlier one fails, BuildSome may return before finish is called, so the pointer is not
        // checked then.
        if (failAt == calls) {
            EXPECT_EQ(result, nullptr) << "finish leaves none on failure";
        }
        // Nothing was handed to the caller, so the builder must have returned all its blocks,
        // including one it was about to outgrow.
        EXPECT_EQ(allocator.live, 0) << "failing call " << failAt;
    }
}

} // namespace
