// The one conversion between UTF-8 (items, logs, files) and UTF-16 (the platform's text).
// Invalid input never fails a conversion: an invalid UTF-8 sequence and a lone surrogate
// each become U+FFFD, as the platform converts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace text {

// What the soft forms return for a text they cannot convert (longer than the platform
// converts in one call).
inline constexpr size_t kUnconvertible = SIZE_MAX;

// Soft forms, for callers that must not throw: they never allocate. Each returns the number
// of units the whole text converts to, and writes them only when `out` has room for all of
// them (an empty `out` only measures); no terminator is written.
size_t ConvertUtf8ToUtf16(std::string_view utf8, std::span<char16_t> out) noexcept;
size_t ConvertUtf16ToUtf8(std::u16string_view utf16, std::span<char> out) noexcept;

// Convenient forms: std::bad_alloc when memory runs out; an unconvertible text gives an
// empty string.
std::u16string Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::u16string_view utf16);

} // namespace text
