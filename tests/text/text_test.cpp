// The text layer: one table of conversions that the native build (written-out conversion)
// and the Windows build (the platform's) must both give, under Wine a comparison of the two
// over every short sequence of telling units, and the ASCII case fold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ascii_case.h"
#include "utf.h"
#include "utf_portable.h"
#include "utf8_sequence.h"

namespace {

std::string Hex(std::u16string_view units) {
    std::string hex;
    char digits[8];
    for (char16_t unit : units) {
        snprintf(digits, sizeof digits, "%04X ", static_cast<unsigned>(unit));
        hex += digits;
    }
    return hex;
}

std::string Hex(std::string_view bytes) {
    std::string hex;
    char digits[8];
    for (char byte : bytes) {
        snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned>(static_cast<unsigned char>(byte)));
        hex += digits;
    }
    return hex;
}

struct Utf8Case {
    const char *name;
    std::string utf8;
    std::u16string utf16;
};

// Valid text converts exactly. Invalid UTF-8 becomes U+FFFD as the platform replaces it:
// a sequence cut short by the end takes all that is left into one U+FFFD; an overlong form,
// a surrogate or a code point above U+10FFFF is known from its second byte, and the lead
// byte with that second byte become one U+FFFD.
const std::vector<Utf8Case> kUtf8Cases = {
    {"empty", "", u""},
    {"ASCII", "C:\\My Documents\\a b.mp3", u"C:\\My Documents\\a b.mp3"},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", u"\u00E9\u20AC\U0001F3B5"},
    {"the last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"an embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
    {"a sequence cut short by the end", "a\xE2\x82", u"a\uFFFD"},
    {"the end takes what is left, ASCII too",
     "\xF0\x9F"
     "AB"
     "\xF4zz",
     u"\uFFFDAB\uFFFD"},
    {"a sequence broken by ASCII", "\xE2\x82zz", u"\uFFFDzz"},
    {"an overlong two-byte form", "\xC0\x80", u"\uFFFD\uFFFD"},
    {"an overlong three-byte form", "\xE0\x80\x80", u"\uFFFD\uFFFD"},
    {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
    {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD"},
    {"the code points around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"lead bytes that never occur", "\xF5\x80\xFE\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
};

TEST(Utf8ToUtf16, GivesTheTableForValidAndInvalidText) {
    for (const Utf8Case &c : kUtf8Cases) {
        const std::u16string converted = text::Utf16FromUtf8(c.utf8);
        EXPECT_EQ(Hex(converted), Hex(c.utf16)) << c.name;
    }
}

TEST(Utf8ToUtf16, TheSoftFormMeasuresThenWritesOnlyWhenAllFits) {
    for (const Utf8Case &c : kUtf8Cases) {
        ASSERT_EQ(text::ConvertUtf8ToUtf16(c.utf8, {}), c.utf16.size()) << c.name;
        std::u16string shortBuffer(c.utf16.size() ? c.utf16.size() - 1 : 0, u'#');
        EXPECT_EQ(text::ConvertUtf8ToUtf16(c.utf8, shortBuffer), c.utf16.size()) << c.name;
        EXPECT_EQ(shortBuffer, std::u16string(shortBuffer.size(), u'#')) << c.name << ": a short buffer is untouched";
        std::u16string buffer(c.utf16.size() + 1, u'#');
        EXPECT_EQ(text::ConvertUtf8ToUtf16(c.utf8, buffer), c.utf16.size()) << c.name;
        EXPECT_EQ(Hex(buffer), Hex(c.utf16 + u'#')) << c.name << ": nothing written past the text";
    }
}

struct Utf16Case {
    const char *name;
    std::u16string utf16;
    std::string utf8;
};

// A lone surrogate, high or low, becomes U+FFFD; a pair becomes its code point.
const std::vector<Utf16Case> kUtf16Cases = {
    {"empty", u"", ""},
    {"ASCII", u"Quillo Play", "Quillo Play"},
    {"two, three and four bytes", u"\u00E9\u20AC\U0001F3B5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
    {"an embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {"a lone high surrogate at the end", u"a\xD83C", "a\xEF\xBF\xBD"},
    {"a lone high surrogate before ASCII", u"\xD83Cz", "\xEF\xBF\xBDz"},
    {"a lone low surrogate", u"\xDFB5z", "\xEF\xBF\xBDz"},
    {"a pair in reverse order", u"\xDFB5\xD83C", "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

TEST(Utf16ToUtf8, GivesTheTableForValidAndInvalidText) {
    for (const Utf16Case &c : kUtf16Cases) EXPECT_EQ(Hex(text::Utf8FromUtf16(c.utf16)), Hex(c.utf8)) << c.name;
}

TEST(Utf16ToUtf8, TheSoftFormMeasuresThenWritesOnlyWhenAllFits) {
    for (const Utf16Case &c : kUtf16Cases) {
        ASSERT_EQ(text::ConvertUtf16ToUtf8(c.utf16, {}), c.utf8.size()) << c.name;
        std::string shortBuffer(c.utf8.size() ? c.utf8.size() - 1 : 0, '#');
        EXPECT_EQ(text::ConvertUtf16ToUtf8(c.utf16, shortBuffer), c.utf8.size()) << c.name;
        EXPECT_EQ(shortBuffer, std::string(shortBuffer.size(), '#')) << c.name;
        std::string buffer(c.utf8.size() + 1, '#');
        EXPECT_EQ(text::ConvertUtf16ToUtf8(c.utf16, buffer), c.utf8.size()) << c.name;
        EXPECT_EQ(Hex(buffer), Hex(c.utf8 + '#')) << c.name;
    }
}

#ifdef _WIN32
// Converts every sequence of up to four units drawn from `values` (the values that tell
// the rules apart) with the platform and with the written-out conversion; reports the
// first few that differ and gives how many did.
template <typename In, typename Out, size_t N>
size_t Disagreements(const In (&values)[N], size_t (*platform)(std::basic_string_view<In>, std::span<Out>) noexcept,
                     size_t (*portable)(std::basic_string_view<In>, std::span<Out>) noexcept) {
    size_t differing = 0;
    std::basic_string<In> sequence;
    for (size_t length = 1; length <= 4; ++length) {
        size_t total = 1;
        for (size_t i = 0; i < length; ++i) total *= N;
        for (size_t index = 0; index < total; ++index) {
            sequence.clear();
            for (size_t i = 0, rest = index; i < length; ++i, rest /= N) sequence.push_back(values[rest % N]);
            Out byPlatform[16], byPortable[16];
            const size_t size = platform(sequence, std::span<Out>(byPlatform));
            const std::basic_string_view<Out> expected(byPlatform, size);
            if (portable(sequence, std::span<Out>(byPortable)) == size &&
                std::basic_string_view<Out>(byPortable, size) == expected)
                continue;
            if (++differing <= 5) ADD_FAILURE() << Hex(std::basic_string_view<In>(sequence)) << "-> " << Hex(expected);
        }
    }
    return differing;
}

TEST(Utf8ToUtf16, ThePlatformAndTheWrittenOutConversionAgree) {
    // ASCII, each range boundary of the continuation bytes, every kind of lead byte.
    static constexpr char kBytes[] = {'\x41', '\x80', '\x8F', '\x90', '\x9F', '\xA0', '\xBF', '\xC0', '\xC1',
                                      '\xC2', '\xDF', '\xE0', '\xE1', '\xED', '\xEE', '\xEF', '\xF0', '\xF1',
                                      '\xF3', '\xF4', '\xF5', '\xF7', '\xF8', '\xFB', '\xFC', '\xFE', '\xFF'};
    EXPECT_EQ(Disagreements(kBytes, text::ConvertUtf8ToUtf16, text::portable::ConvertUtf8ToUtf16), 0u);
}

TEST(Utf16ToUtf8, ThePlatformAndTheWrittenOutConversionAgree) {
    // Each encoded length's bounds, the surrogates' bounds, the last units of the plane.
    static constexpr char16_t kUnits[] = {0x41,   0x80,   0x7FF,  0x800,  0xD7FF, 0xD800,
                                          0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    EXPECT_EQ(Disagreements(kUnits, text::ConvertUtf16ToUtf8, text::portable::ConvertUtf16ToUtf8), 0u);
}
#endif

struct SequenceCase {
    const char *name;
    std::string_view bytes;
    size_t length;
};

TEST(Utf8Sequence, KnowsEveryFormThatIsNotUtf8) {
    static constexpr SequenceCase kCases[] = {
        {"ASCII", "A\x80", 1},
        {"two bytes", "\xC3\xA9", 2},
        {"three bytes", "\xE2\x82\xAC", 3},
        {"four bytes", "\xF0\x9F\x98\x80", 4},
        {"U+FFFF", "\xEF\xBF\xBF", 3},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
        {"followed by more", "\xC3\xA9\xC3\xA9", 2},
        {"nothing", "", 0},
        {"stray continuation", "\x80", 0},
        {"overlong two bytes", "\xC1\xBF", 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"no such lead", "\xF5\x80\x80\x80", 0},
        {"cut short", "\xE2\x82", 0},
        {"ASCII where a continuation belongs",
         "\xF0\x9F\x98"
         "A",
         0},
    };
    for (const SequenceCase &c : kCases)
        EXPECT_EQ(text::ValidUtf8SequenceLength(c.bytes), c.length) << c.name << ": " << Hex(c.bytes);
}

// The check and the written-out conversion agree on every sequence of up to four telling
// bytes: a valid sequence converts to one code point without U+FFFD and back to itself, and
// where none begins the conversion's first code point is U+FFFD.
TEST(Utf8Sequence, AgreesWithTheConversionOnEveryShortSequence) {
    static constexpr unsigned char kBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                               0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    constexpr size_t n = sizeof kBytes;
    size_t disagreements = 0;
    for (size_t length = 1; length <= 4; ++length) {
        size_t combinations = 1;
        for (size_t i = 0; i < length; ++i) combinations *= n;
        for (size_t k = 0; k < combinations; ++k) {
            std::string bytes;
            for (size_t i = 0, rest = k; i < length; ++i, rest /= n) bytes += static_cast<char>(kBytes[rest % n]);
            const size_t valid = text::ValidUtf8SequenceLength(bytes);
            bool agrees;
            if (valid != 0) {
                const std::string sequence = bytes.substr(0, valid);
                char16_t units[2];
                const size_t count = text::portable::ConvertUtf8ToUtf16(sequence, units);
                char back[4];
                agrees = count <= 2 && units[0] != 0xFFFD &&
                         text::portable::ConvertUtf16ToUtf8({units, count}, back) == valid &&
                         std::string_view(back, valid) == sequence;
            } else {
                char16_t units[4];
                const size_t count = text::portable::ConvertUtf8ToUtf16(bytes, units);
                agrees = count >= 1 && count <= 4 && units[0] == 0xFFFD;
            }
            if (!agrees && ++disagreements <= 10) ADD_FAILURE() << Hex(bytes) << "valid for " << valid;
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

TEST(AsciiCase, FoldsOnlyAsciiLettersForEveryTextType) {
    static_assert(text::EqualsIgnoringAsciiCase(".MP3", ".mp3"));
    static_assert(text::EqualsIgnoringAsciiCase(u"HKEY_Classes_Root", u"hkey_classes_ROOT"));
    static_assert(text::EqualsIgnoringAsciiCase(L"VX7.EXE", L"vx7.exe"));
    static_assert(!text::EqualsIgnoringAsciiCase(".mp3", ".mp"));
    // '@' and '[' border 'A'..'Z'; '`' and '{' border 'a'..'z'.
    static_assert(!text::EqualsIgnoringAsciiCase("@[", "`{"));
    EXPECT_FALSE(text::EqualsIgnoringAsciiCase(u"\u00C9", u"\u00E9")) << "no letter beyond ASCII folds";
    EXPECT_FALSE(text::EqualsIgnoringAsciiCase(L"\u212A", L"k")) << "not even the Kelvin sign";
    EXPECT_TRUE(text::EqualsIgnoringAsciiCase(std::u16string_view(), u""));
}

} // namespace
