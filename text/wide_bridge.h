// Win32's wchar_t beside the portable char16_t: both are UTF-16 on Windows, so a view or a
// terminated text of one is the other's without a copy. Only Win32 code includes this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utf.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 only on Windows");

namespace text {

inline std::u16string_view AsUtf16(std::wstring_view wide) {
    return {reinterpret_cast<const char16_t *>(wide.data()), wide.size()};
}
inline const char16_t *AsUtf16(const wchar_t *wide) { return reinterpret_cast<const char16_t *>(wide); }

inline std::wstring_view AsWide(std::u16string_view utf16) {
    return {reinterpret_cast<const wchar_t *>(utf16.data()), utf16.size()};
}
inline const wchar_t *AsWide(const char16_t *utf16) { return reinterpret_cast<const wchar_t *>(utf16); }
// A string's own terminator serves a Win32 call: no copy.
inline const wchar_t *AsWide(const std::u16string &utf16) { return AsWide(utf16.c_str()); }

// A terminated copy of a view, for a Win32 call that takes a terminated name.
inline std::wstring WideCopy(std::u16string_view utf16) { return std::wstring(AsWide(utf16)); }

// The one conversion, for Win32 code that keeps its text in std::wstring.
inline std::wstring WideFromUtf8(std::string_view utf8) { return WideCopy(Utf16FromUtf8(utf8)); }
inline std::string Utf8FromWide(std::wstring_view wide) { return Utf8FromUtf16(AsUtf16(wide)); }

// A char16_t constant as a wchar_t one, made at compile time: text::kWide<kName> is a
// terminated `const wchar_t *` with the same units.
template <size_t N>
struct WideArray {
    wchar_t text[N];
};
template <size_t N>
constexpr WideArray<N> WideArrayOf(const char16_t (&utf16)[N]) {
    WideArray<N> wide{};
    for (size_t i = 0; i < N; ++i) wide.text[i] = static_cast<wchar_t>(utf16[i]);
    return wide;
}
template <const auto &Utf16>
inline constexpr auto kWideArray = WideArrayOf(Utf16);
template <const auto &Utf16>
inline constexpr const wchar_t *kWide = kWideArray<Utf16>.text;

} // namespace text
