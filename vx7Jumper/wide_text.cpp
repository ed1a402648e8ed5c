/*
 * Converts text between UTF-8 and UTF-16 in two passes: the first call measures, the second fills
 * a buffer of that size.
 */
#include "wide_text.h"

#include <cstdlib>

std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    // With an explicit length no terminator is counted; std::wstring keeps its own behind the
    // text.
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

char *NewUtf8FromWide(const wchar_t *wide) {
    // Once to learn the size (terminator included), once to convert.
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    // `size` is in bytes, not characters: "é" takes 3, two plus the terminator.
    auto *utf8 = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
    if (!utf8) return nullptr;
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, nullptr, nullptr) <= 0) {
        std::free(utf8);
        return nullptr;
    }
    utf8[size - 1] = '\0';
    return utf8;
}
