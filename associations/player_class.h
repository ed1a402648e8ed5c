// The player's own classes and what they record, shared by the installer (which takes types
// over and gives them back) and vx7 (which hands a file of the player's type to its former
// handler).
#pragma once

#include <string_view>

// True when an extension's default value marks the type as the player's: it begins with
// exactly "vx7" (case-sensitive).
constexpr bool NamesPlayerClass(std::wstring_view className) { return className.starts_with(L"vx7"); }

// The value of a player's class that names the class its extension had before.
inline constexpr wchar_t kFormerClass[] = L"QuilloPrev";
