// The conversion written out: the native builds' conversion, and under Wine the reference
// that the platform's is compared with.
// Invalid UTF-8 becomes U+FFFD as the platform replaces it: a sequence cut short by the end
// of the text is one U+FFFD for all that is left; otherwise one U+FFFD covers the lead byte
// and every continuation byte read before the sequence proved invalid, and an overlong
// form, a surrogate or a code point above U+10FFFF is known from the first two bytes.
#include "utf_portable.h"

namespace text::portable {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one code point at `utf8[at]` and moves `at` past what it covers.
char32_t DecodeUtf8(std::string_view utf8, size_t &at) {
    const auto lead = static_cast<unsigned char>(utf8[at++]);
    if (lead < 0x80) return lead;
    const size_t continuations = lead >= 0xC2 && lead <= 0xDF   ? 1
                                 : lead >= 0xE0 && lead <= 0xEF ? 2
                                 : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                                : 0;
    if (continuations == 0) return kReplacement;
    if (utf8.size() - at < continuations) {
        at = utf8.size();
        return kReplacement;
    }
    char32_t code = lead & (0x7F >> (continuations + 1));
    for (size_t i = 0; i < continuations; ++i) {
        const auto next = static_cast<unsigned char>(utf8[at]);
        if (!IsContinuation(next)) return kReplacement;
        code = code << 6 | (next & 0x3F);
        ++at;
        // After the second byte the code point's range is known.
        if (i == 0) {
            const bool valid = continuations == 1   ? true
                               : continuations == 2 ? code >= 0x20 && !(code >= 0x360 && code < 0x380)
                                                    : code >= 0x10 && code < 0x110;
            if (!valid) return kReplacement;
        }
    }
    return code;
}

} // namespace

size_t ConvertUtf8ToUtf16(std::string_view utf8, std::span<char16_t> out) noexcept {
    size_t units = 0;
    for (size_t at = 0; at < utf8.size();) units += DecodeUtf8(utf8, at) > 0xFFFF ? 2 : 1;
    if (out.size() < units) return units;
    size_t written = 0;
    for (size_t at = 0; at < utf8.size();) {
        const char32_t code = DecodeUtf8(utf8, at);
        if (code > 0xFFFF) {
            out[written++] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out[written++] = static_cast<char16_t>(code);
        }
    }
    return units;
}

namespace {

// Decodes one code point at `utf16[at]` and moves `at` past it; a lone surrogate is U+FFFD.
char32_t DecodeUtf16(std::u16string_view utf16, size_t &at) {
    const char16_t unit = utf16[at++];
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    if (unit <= 0xDBFF && at < utf16.size() && utf16[at] >= 0xDC00 && utf16[at] <= 0xDFFF)
        return 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (utf16[at++] - 0xDC00);
    return kReplacement;
}

constexpr size_t Utf8Bytes(char32_t code) { return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4; }

} // namespace

size_t ConvertUtf16ToUtf8(std::u16string_view utf16, std::span<char> out) noexcept {
    size_t bytes = 0;
    for (size_t at = 0; at < utf16.size();) bytes += Utf8Bytes(DecodeUtf16(utf16, at));
    if (out.size() < bytes) return bytes;
    size_t written = 0;
    for (size_t at = 0; at < utf16.size();) {
        const char32_t code = DecodeUtf16(utf16, at);
        const size_t length = Utf8Bytes(code);
        static constexpr unsigned char kLeadMarks[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
        for (size_t i = length; i-- > 1;)
            out[written + i] = static_cast<char>(0x80 | ((code >> (6 * (length - 1 - i))) & 0x3F));
        out[written] = static_cast<char>(kLeadMarks[length] | (code >> (6 * (length - 1))));
        written += length;
    }
    return bytes;
}

} // namespace text::portable

#ifndef _WIN32
namespace text {

size_t ConvertUtf8ToUtf16(std::string_view utf8, std::span<char16_t> out) noexcept {
    return portable::ConvertUtf8ToUtf16(utf8, out);
}

size_t ConvertUtf16ToUtf8(std::u16string_view utf16, std::span<char> out) noexcept {
    return portable::ConvertUtf16ToUtf8(utf16, out);
}

} // namespace text
#endif
