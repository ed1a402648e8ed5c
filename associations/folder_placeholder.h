// Folder placeholders in the installer's verb values ("[[INSTALLDIR]]\vx7.exe",
// "[[MUSIC]]"): only the first placeholder of a value is replaced. Portable: the folders
// themselves come from the caller.
#pragma once

#include <string>
#include <string_view>

enum class FolderPlaceholder { Pictures, Music, Video, InstallDir, Documents };

// Gives the folder for a placeholder, or an empty text when there is none.
using FolderLookup = std::u16string (*)(FolderPlaceholder placeholder);

// The text before the first "[[", the folder, and the text after the first "]]" behind
// it; the value unchanged when either is missing. "PICTURES]]", "MUSIC]]", "VIDEO]]" and
// "INSTALLDIR]]" are recognised by prefix, case-sensitive; "DOCS", any other name and any
// folder that came out empty give My Documents.
std::u16string ExpandFolderPlaceholderWith(std::u16string_view value, FolderLookup folderOf);
