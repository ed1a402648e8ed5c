// The convenient forms, on top of the soft ones.
#include "utf.h"

namespace text {

std::u16string Utf16FromUtf8(std::string_view utf8) {
    const size_t units = ConvertUtf8ToUtf16(utf8, {});
    if (units == kUnconvertible) return {};
    std::u16string utf16(units, u'\0');
    ConvertUtf8ToUtf16(utf8, utf16);
    return utf16;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
    const size_t bytes = ConvertUtf16ToUtf8(utf16, {});
    if (bytes == kUnconvertible) return {};
    std::string utf8(bytes, '\0');
    ConvertUtf16ToUtf8(utf16, utf8);
    return utf8;
}

} // namespace text
