// Files and folders for the setup host: wide paths, folder creation level by level,
// temporary folders and text conversion.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace setuphost {

// `text` in `codePage` (UTF-8 unless told) as UTF-16.
std::wstring Wide(std::string_view text, UINT codePage = CP_UTF8);
std::string Utf8(std::wstring_view wide);

// File names compare as the file system does: ordinal, ignoring case.
bool SameName(const std::wstring &a, const std::wstring &b);

// The folder part of a path (without its trailing backslash); empty when there is none.
std::wstring ParentFolder(const std::wstring &path);

// Creates every missing level of `folder`; appends the folders it created, outermost
// first, to `created`. Gives false when a level is missing and cannot be made.
bool CreateFolders(const std::wstring &folder, std::vector<std::wstring> &created);

// A new empty folder under the temporary folder, with a trailing backslash; empty on failure.
std::wstring MakeTemporaryFolder();
void RemoveTree(const std::wstring &folder);

bool ReadWholeFile(const std::wstring &path, std::string &bytes);

// Writes UTF-8 text to standard output or standard error as it is (printf would pass
// wide text through the ANSI code page).
void Say(std::wstring_view text);
void Complain(std::wstring_view text);

} // namespace setuphost
