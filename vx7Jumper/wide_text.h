// Items stay in UTF-8 inside vx7 and become UTF-16 at each platform call.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "unique_handle.h"

// UTF-16 copy of a UTF-8 item (invalid sequences become U+FFFD, as the platform converts).
std::wstring WideFromUtf8(std::string_view utf8);

// Heap (malloc) copy in UTF-8 of a NUL-terminated UTF-16 text, with its terminator;
// null when memory or the conversion fails. The last byte is always NUL.
char *NewUtf8FromWide(const wchar_t *wide);

using Utf8Text = cecompat::unique_cheap<char>;
