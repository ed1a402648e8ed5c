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

// Starts vx7.exe from the install directory, once, with no item.
void StartVx7();
