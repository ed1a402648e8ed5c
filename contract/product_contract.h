// What the player, vx7, the installer and the control agree on: the product's registry key
// and values, the player's windows and queue, the mark of the player's file classes and
// what those classes record. UTF-16 for portable code; Win32 code names the same texts as
// wchar_t through product_contract_win.h.
#pragma once

#include <string_view>

namespace contract {

// The product's key under HKEY_LOCAL_MACHINE, written by the player's package.
inline constexpr char16_t kProductKey[] = u"Software\\Quillo\\Player 5";
// Its values: the install directory (the installer's commands and its start of vx7), the
// product folder as the control reads it, and the player's version.
inline constexpr char16_t kInstallDirValue[] = u"InstallDir";
inline constexpr char16_t kRootPathValue[] = u"rootPath";
inline constexpr char16_t kVersionValue[] = u"version";

// Registry strings read back (former classes and commands, "InstallDir") in at most this
// many characters, terminator included; a longer one is refused whole, never cut.
inline constexpr unsigned kRegistryStringChars = 256;

// The player's main window has one of two titles, by build; its utility window's class.
inline constexpr char16_t kPlayerMainTitle[] = u"Quillo Play";
inline constexpr char16_t kPlayerAlternateTitle[] = u"Quillo Sorvane";
inline constexpr char16_t kPlayerUtilityClass[] = u"lumivale-utils";
// Items reach a running player through this registered message and this queue.
inline constexpr char16_t kOpenFilesMessage[] = u"ZemOpenFiles";
inline constexpr char16_t kOpenFilesQueue[] = u"vx7.openFiles.queue";
// Relative to the folder of vx7.exe.
inline constexpr char16_t kPlayerExecutable[] = u"bin\\quillo.exe";
inline constexpr char16_t kPlayerFolder[] = u"bin";

// The player's file classes begin with this mark, exactly (case-sensitive).
inline constexpr char16_t kPlayerClassMark[] = u"vx7";
// The values of a player's class that name the class its extension (and a second
// extension of the same type) had before.
inline constexpr char16_t kFormerClass[] = u"QuilloPrev";
inline constexpr char16_t kFormerSecondClass[] = u"QuilloPrev2";

template <typename Char>
constexpr bool StartsWithPlayerClassMark(std::basic_string_view<Char> className) {
    constexpr std::u16string_view mark = kPlayerClassMark;
    if (className.size() < mark.size()) return false;
    for (size_t i = 0; i < mark.size(); ++i)
        if (static_cast<char32_t>(className[i]) != mark[i]) return false;
    return true;
}

// True when an extension's default value marks the type as the player's.
constexpr bool NamesPlayerClass(std::u16string_view className) { return StartsWithPlayerClassMark(className); }
// The same for names kept in wchar_t (Win32 buffers, tables written in wchar_t).
constexpr bool NamesPlayerClass(std::wstring_view className) { return StartsWithPlayerClassMark(className); }

} // namespace contract
