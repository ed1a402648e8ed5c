// installer.dll inside: the file-type registration and restoration, the registry copy and
// the start of vx7. Each operation is silent; failures skip what depends on them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "file_type_table.h"

// No exception leaves an entry point, and none leaves one row of the table for the next.
template <typename Step>
void Quietly(Step step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// Each row is registered or restored whatever became of the rows before it.
void RegisterAllFileTypes() noexcept;
void RestoreAllFileTypes() noexcept;

// The install directory as the commands name it: "InstallDir" of the product key, read in
// at most 256 characters, forward slashes turned into backslashes. Empty when it cannot be
// read.
std::wstring InstallFolder();

// True when `folder` is not empty and leaves room for "\vx7.exe" within MAX_PATH: commands
// and the start of vx7 then name the program where the package put it.
bool HasRoomForProgram(std::wstring_view folder);

// Copies a key with all its values and subkeys. Names, key class strings and value names
// of more than 260 characters, or value data of more than 4096 bytes, are never cut: such
// a value or subkey is skipped (an over-long class string is dropped) and the copy goes on.
bool CopyRegistryKey(HKEY sourceParent, const wchar_t *sourceName, HKEY targetParent, const wchar_t *targetName);

// Starts vx7.exe from the install directory, once, with no item.
void StartVx7();
