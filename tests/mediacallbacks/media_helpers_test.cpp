// Four-character codes as numbers and as text, and the C-heap callback pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "four_cc.h"
#include "heap_callbacks.h"

namespace {

// The first character lands in the most significant byte, 'm' being 0x6D. As a static_assert this
// also requires FourCC to work in constant expressions.
static_assert(media::FourCC("moov") == 0x6D6F6F76);
// The hex escape ends at 'n', which is no hex digit, so the literal holds four characters: 0xA9,
// 'n', 'a', 'm'.
static_assert(media::FourCC("\xA9nam") == 0xA96E616D);

// `refused` names characters that make a code unprintable although they are printable ASCII.
// `text` is a view with its own length, so zero bytes in it take part in the comparison.
struct TextCase {
    uint32_t code;
    media::CodeOrder order;
    std::string_view refused;
    std::string_view text;
    bool printable;
};

constexpr auto kMsb = media::CodeOrder::MostSignificantFirst;
constexpr auto kLsb = media::CodeOrder::LeastSignificantFirst;

// 0x33564D57 holds the bytes 33 56 4D 57: read from the top they give "3VMW", from the bottom
// "WMV3". The text is expected in full even where `printable` is false.
const TextCase kTextCases[] = {
    {0x736F756E, kMsb, {}, "soun", true},
    {0x33564D57, kLsb, {}, "WMV3", true}, // a compression field, read little-endian
    {0x33564D57, kMsb, {}, "3VMW", true},
    {0x20202020, kMsb, {}, "    ", true}, // blanks count as printable
    {0x7E7E7E7E, kMsb, {}, "~~~~", true},
    {0x61622263, kMsb, {}, "ab\"c", true}, // a quote is printable unless refused
    {0x61622263, kMsb, "\"\\", "ab\"c", false},
    {0x61625C63, kLsb, "\"\\", "c\\ba", false},
    {0x6162637F, kMsb, {}, "abc\x7F", false}, // DEL
    {0x1F626364,
     kMsb,
     {},
     "\x1F"
     "bcd",
     false},                                  // a control character
    {0xA96E616D, kMsb, {}, "\xA9nam", false}, // outside ASCII, with char signed or not
    {0x00000000, kLsb, {}, std::string_view("\0\0\0\0", 4), false},
};

TEST(FourCCText, GivesTheCharactersInTheAskedOrderAndWhetherAllArePrintable) {
    for (const TextCase &c : kTextCases) {
        const media::FourCCText text = media::FourCCAsText(c.code, c.order, c.refused);
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(text.view(), c.text);
        // The view covers four characters; the fifth is a terminator, so the array also serves as
        // a C string.
        EXPECT_EQ(text.text[4], '\0');
        EXPECT_EQ(text.printable, c.printable);
    }
}

TEST(HeapCallbacks, ZeroFillsOnRequestAndGivesBlocksForZeroSizes) {
    void *block = nullptr;
    ASSERT_EQ(media::HeapAllocProc(nullptr, 1, 64, &block), 0);
    const auto *bytes = static_cast<const unsigned char *>(block);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    media::HeapFreeProc(nullptr, block);
    block = nullptr;
    // C lets malloc(0) return null, so a non-null block here is a promise the callback makes
    // itself.
    ASSERT_EQ(media::HeapAllocProc(nullptr, 0, 0, &block), 0);
    EXPECT_NE(block, nullptr);
    media::HeapFreeProc(nullptr, block);
    media::HeapFreeProc(nullptr, nullptr);
}

} // namespace
