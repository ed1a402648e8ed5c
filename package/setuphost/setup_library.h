// The package's setup library and its four entry points.
#pragma once

#include <string>

#include "cesetup.h"
#include "unique_handle.h"

namespace setuphost {

struct SetupLibrary {
    cecompat::unique_module module;
    pfnINSTALL_INIT installInit = nullptr;
    pfnINSTALL_EXIT installExit = nullptr;
    pfnUNINSTALL_INIT uninstallInit = nullptr;
    pfnUNINSTALL_EXIT uninstallExit = nullptr;
};

// Loads the library and finds all four entry points by name; false with a reason otherwise.
bool LoadSetupLibrary(const std::wstring &path, SetupLibrary &library, std::wstring &problem);

} // namespace setuphost
