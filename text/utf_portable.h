// The UTF-8/UTF-16 conversion written out, with the platform's rules for invalid input.
// The native builds convert with it; on Windows the platform converts, and a test compares
// the two.
#pragma once

#include "utf.h"

namespace text::portable {

size_t ConvertUtf8ToUtf16(std::string_view utf8, std::span<char16_t> out) noexcept;
size_t ConvertUtf16ToUtf8(std::u16string_view utf16, std::span<char> out) noexcept;

} // namespace text::portable
