// The one check of stored UTF-8: where a valid sequence begins and how long it is. Those
// who repair text (the metadata builder, the tools' JSON writer) replace each byte that
// begins none with U+FFFD and copy the rest as it is. Header only, so that the media
// library's objects use it without linking the text library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace text {

// The length (1 to 4) of the valid UTF-8 sequence at the start of `text`, or 0 when none
// begins there: a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a sequence cut short by the end of `text`.
constexpr size_t ValidUtf8SequenceLength(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return length;
}

} // namespace text
