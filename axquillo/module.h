// The COM server around QuilloCtl: the module's lock count, its instance handle, the shared
// type information and the control window's class.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace quillo {

constexpr DWORD kOleMiscStatus =
    131473; // RECOMPOSEONRESIZE|CANTLINKINSIDE|INSIDEOUT|ACTIVATEWHENVISIBLE|SETCLIENTSITEFIRST

void LockModule() noexcept;
void UnlockModule() noexcept;
HINSTANCE ModuleInstance() noexcept;

enum class SharedTypeInfo { Interface, Class };
// Loaded from the registered type library on first use and kept until the module unloads;
// the caller's locale first, then the library's own (script engines ask with locale 0).
// Gives no reference: the module keeps it.
HRESULT GetSharedTypeInfo(SharedTypeInfo which, LCID lcid, ITypeInfo **info) noexcept;

// The control window's class, registered once per module; null atom when that failed.
ATOM ControlWindowClass(WNDPROC procedure) noexcept;

// Instance creation for the class object: plain or aggregated by whether `outer` is given.
HRESULT CreateQuilloCtl(IUnknown *outer, REFIID iid, void **object) noexcept;

} // namespace quillo
