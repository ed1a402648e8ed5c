// On Windows the platform itself converts: what the device does with invalid input is
// what vx7, the installer and the control have always done.
#include <windows.h>

#include <climits>

#include "utf.h"

namespace text {

size_t ConvertUtf8ToUtf16(std::string_view utf8, std::span<char16_t> out) noexcept {
    if (utf8.empty()) return 0;
    if (utf8.size() > INT_MAX) return kUnconvertible;
    const int length = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (units <= 0) return kUnconvertible;
    if (out.size() >= static_cast<size_t>(units))
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, reinterpret_cast<wchar_t *>(out.data()), units);
    return static_cast<size_t>(units);
}

size_t ConvertUtf16ToUtf8(std::u16string_view utf16, std::span<char> out) noexcept {
    if (utf16.empty()) return 0;
    if (utf16.size() > INT_MAX) return kUnconvertible;
    const auto *wide = reinterpret_cast<const wchar_t *>(utf16.data());
    const int length = static_cast<int>(utf16.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return kUnconvertible;
    if (out.size() >= static_cast<size_t>(bytes))
        WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), bytes, nullptr, nullptr);
    return static_cast<size_t>(bytes);
}

} // namespace text
