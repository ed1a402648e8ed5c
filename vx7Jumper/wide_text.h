// Items stay in UTF-8 inside vx7 and become UTF-16 at each platform call.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

// UTF-16 copy of a UTF-8 item (invalid sequences become U+FFFD, as the platform converts).
std::wstring WideFromUtf8(std::string_view utf8);

// Heap (malloc) copy in UTF-8 of a NUL-terminated UTF-16 text, with its terminator;
// null when memory or the conversion fails. The last byte is always NUL.
char *NewUtf8FromWide(const wchar_t *wide);

// Owner of a block from the C runtime heap (malloc/calloc).
struct FreeBlock {
    void operator()(void *block) const { std::free(block); }
};
using Utf8Text = std::unique_ptr<char, FreeBlock>;
