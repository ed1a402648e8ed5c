/*
 * Pure text functions that check and build what is needed to start the player: a folder cut from a
 * root path, a test of the URI, and the quoted argument. They share no state and touch no system
 * call. The test and the quoting both stop at the first NUL, so the text that was checked is the
 * text that is passed on.
 */
#include "play_command.h"

#include <algorithm>

#include "ascii_case.h"

namespace quillo {

std::optional<std::u16string> ProductFolderFromRootPath(std::u16string_view rootPath) {
    const size_t slash = rootPath.rfind(u'\\');
    if (slash == std::u16string_view::npos || rootPath.substr(slash) != u"\\bin") return std::nullopt;
    std::u16string folder(rootPath.substr(0, slash + 1));
    // "vx7.exe" and the terminator take 8 characters, so a folder of 252 still fits and one of 253
    // is refused.
    if (folder.size() + std::u16string_view(u"vx7.exe").size() + 1 > kMaxPathChars) return std::nullopt;
    return folder;
}

bool IsPlayableUrl(std::u16string_view uri) {
    uri = uri.substr(0, uri.find(u'\0'));
    const auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    const auto schemeChar = [&letter](char16_t c) {
        return letter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    };
    if (uri.empty() || !letter(uri.front())) return false;
    const size_t end = std::find_if_not(uri.begin() + 1, uri.end(), schemeChar) - uri.begin();
    if (uri.substr(end, 3) != u"://") return false;
    return !text::EqualsIgnoringAsciiCase(uri.substr(0, end), u"file");
}

std::u16string QuotedUriArgument(std::u16string_view uri) {
    uri = uri.substr(0, uri.find(u'\0'));
    size_t quotes = 0;
    for (char16_t c : uri) quotes += c == u'"';
    std::u16string argument;
    argument.reserve(uri.size() + 2 * quotes + 2);
    argument.push_back(u'"');
    for (char16_t c : uri) {
        if (c == u'"') {
            argument.append(u"%22");
        } else {
            argument.push_back(c);
        }
    }
    argument.push_back(u'"');
    return argument;
}

} // namespace quillo
