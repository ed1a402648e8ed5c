// Owners for COM interface pointers and BSTRs, built on the one handle-owner template.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "unique_handle.h"

namespace setuphost {

// Close gives up one reference, so an owner must be handed a pointer whose reference is its own to
// release.
template <typename Interface>
struct ComTraits {
    using type = Interface *;
    static Interface *Invalid() noexcept { return nullptr; }
    static bool IsValid(Interface *p) noexcept { return p != nullptr; }
    static void Close(Interface *p) noexcept { p->Release(); }
};
template <typename Interface>
using unique_com = cecompat::unique_any<ComTraits<Interface>>;

// Null counts as holding nothing here, though by COM convention a null BSTR also stands for an
// empty string.
struct BstrTraits {
    using type = BSTR;
    static BSTR Invalid() noexcept { return nullptr; }
    static bool IsValid(BSTR b) noexcept { return b != nullptr; }
    static void Close(BSTR b) noexcept { ::SysFreeString(b); }
};
using unique_bstr = cecompat::unique_any<BstrTraits>;

// Closing drops one load of the module. Once the last is gone, function pointers taken from it are
// dead.
struct ModuleTraits {
    using type = HMODULE;
    static HMODULE Invalid() noexcept { return nullptr; }
    static bool IsValid(HMODULE h) noexcept { return h != nullptr; }
    static void Close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
using unique_module = cecompat::unique_any<ModuleTraits>;

} // namespace setuphost
