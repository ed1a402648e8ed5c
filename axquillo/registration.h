// Self-registration: the registration script carried as REGISTRY 101 and the type library
// carried as TYPELIB 1.
#pragma once

#include <windows.h>

namespace quillo {

// Writes the script; on a failing step removes what it wrote and returns that failure.
HRESULT RegisterControlScript() noexcept;
// Removes what the script's marks express (NoRemove keys stay).
HRESULT UnregisterControlScript() noexcept;
HRESULT RegisterControlTypeLibrary() noexcept;
HRESULT UnregisterControlTypeLibrary() noexcept;

} // namespace quillo
