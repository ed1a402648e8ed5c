// Owners used by the setup host: COM pointers and BSTRs from the compatibility layer, and
// loaded modules, all on the one handle-owner template.
#pragma once

#include <windows.h>

#include "unique_handle.h"

namespace setuphost {

using cecompat::unique_bstr;
using cecompat::unique_com;

struct ModuleTraits {
    using type = HMODULE;
    static HMODULE Invalid() noexcept { return nullptr; }
    static bool IsValid(HMODULE h) noexcept { return h != nullptr; }
    static void Close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
using unique_module = cecompat::unique_any<ModuleTraits>;

} // namespace setuphost
