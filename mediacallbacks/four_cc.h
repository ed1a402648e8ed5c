// Four-character codes (atom types, codec formats, handler types) for the parsers, the
// probe and the tools. Internal: not one of the library's installed headers.
#pragma once

#include <cstdint>
#include <string_view>

namespace media {

// The number whose bytes, most significant first, are the four characters: "moov" is 0x6D6F6F76.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Which byte of the number is the first character.
enum class CodeOrder { MostSignificantFirst, LeastSignificantFirst };

struct FourCCText {
    char text[5];   // the four characters and a NUL
    bool printable; // every character is printable ASCII and none of the refused ones
    constexpr std::string_view view() const { return {text, 4}; }
};

// The four characters of `code` in `order`; `refused` lists printable characters that
// still count as unprintable.
constexpr FourCCText FourCCAsText(uint32_t code, CodeOrder order, std::string_view refused = {}) {
    FourCCText out{{}, true};
    for (int i = 0; i < 4; ++i) {
        const int shift = order == CodeOrder::MostSignificantFirst ? 8 * (3 - i) : 8 * i;
        const char c = static_cast<char>(code >> shift & 0xFF);
        out.text[i] = c;
        out.printable = out.printable && c >= 0x20 && c < 0x7F && refused.find(c) == std::string_view::npos;
    }
    out.text[4] = '\0';
    return out;
}

} // namespace media
