// SetForegroundWindow as Windows CE defines it: a handle with its lowest bit set brings the
// window forward together with the windows it owns. Desktop Windows knows no such handle.
#include "cecompat.h"

namespace {

struct OwnedWindows {
    HWND owner;
};

BOOL CALLBACK RaiseOwnedWindow(HWND window, LPARAM context) {
    const auto *owned = reinterpret_cast<const OwnedWindows *>(context);
    if (GetWindow(window, GW_OWNER) == owned->owner && IsWindowVisible(window)) {
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return TRUE;
}

} // namespace

extern "C" BOOL WINAPI CeSetForegroundWindow(HWND hWnd) {
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(hWnd);
    if ((value & 1) == 0) return SetForegroundWindow(hWnd);
    HWND window = reinterpret_cast<HWND>(value & ~static_cast<UINT_PTR>(1));
    if (!IsWindow(window)) return FALSE;
    const BOOL result = SetForegroundWindow(window);
    OwnedWindows owned = {window};
    EnumWindows(RaiseOwnedWindow, reinterpret_cast<LPARAM>(&owned));
    return result;
}
