// installer.dll inside: the Win32 table of registry operations behind the portable walks of
// the file-type table, and the start of vx7. Each operation is silent; failures skip what
// depends on them.
#pragma once

#include <windows.h>

#include <string_view>

#include "file_types.h"

// Win32's registry calls, made from installer.dll itself (tests replace some of them in its
// import table).
const RegistryOperations &Win32Registry();

// True when `folder` is not empty and leaves room for "\vx7.exe" within MAX_PATH: commands
// and the start of vx7 then name the program where the package put it.
bool HasRoomForProgram(std::wstring_view folder);

// Starts vx7.exe from the install directory, once, with no item.
void StartVx7();
