// What Play hands to ShellExecuteEx: the program and folder derived from the product's
// "rootPath", and the URI as one double-quoted argument, once the URI is known to be a
// network URL. Portable (UTF-16 as char16_t).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo {

constexpr size_t kMaxPathChars = 260; // terminator included

// The product folder (with its trailing backslash) of a rootPath whose last component is
// exactly "\bin"; none for any other rootPath, and none when the folder plus "vx7.exe" would
// not fit kMaxPathChars.
std::optional<std::u16string> ProductFolderFromRootPath(std::u16string_view rootPath);

// Whether Play may hand the URI on: up to its first NUL, a scheme (an ASCII letter, then
// ASCII letters, digits, "+", "-" or ".") followed at once by "://", the scheme not "file" in
// any case. Anything else (an empty text, a path, a share, a device or pipe name, "://" only
// later) would reach vx7 as a local file, which its probe opens and reads: a page must not
// make the device open what it names.
bool IsPlayableUrl(std::u16string_view uri);

// The URI up to its first NUL, with every double quote percent-encoded as %22 (a quote would
// end the argument and let the page add items of its own), between double quotes.
std::u16string QuotedUriArgument(std::u16string_view uri);

} // namespace quillo
