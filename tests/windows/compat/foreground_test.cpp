// SetForegroundWindow's device form: hwnd | 1 brings the window and the windows it owns
// forward, where the desktop call refuses such a handle.
#include <windows.h>

#include <gtest/gtest.h>

#include "cecompat.h"

namespace {

HWND TopLevel(const wchar_t *title, HWND owner) {
    return CreateWindowExW(0, L"STATIC", title, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

HWND DeviceForm(HWND window) { return reinterpret_cast<HWND>(reinterpret_cast<UINT_PTR>(window) | 1); }

TEST(CeSetForegroundWindow, LowBitBringsTheWindowAndItsOwnedWindowsForward) {
    HWND main = TopLevel(L"main", nullptr);
    HWND owned = TopLevel(L"owned", main);
    HWND other = TopLevel(L"other", nullptr);
    ASSERT_TRUE(main && owned && other);
    ASSERT_TRUE(CeSetForegroundWindow(other));
    EXPECT_EQ(GetForegroundWindow(), other);

    EXPECT_FALSE(SetForegroundWindow(DeviceForm(main))) << "the desktop call knows no such handle";
    EXPECT_TRUE(CeSetForegroundWindow(DeviceForm(main)));
    EXPECT_EQ(GetForegroundWindow(), main);
    // the owned window is above its owner and above the window that was in front
    bool ownedFirst = false;
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == owned) ownedFirst = true;
        if (w == main || w == other) break;
    }
    EXPECT_TRUE(ownedFirst);

    DestroyWindow(owned);
    DestroyWindow(main);
    DestroyWindow(other);
}

TEST(CeSetForegroundWindow, LowBitOnAnInvalidHandleFails) {
    EXPECT_FALSE(CeSetForegroundWindow(DeviceForm(reinterpret_cast<HWND>(0x12340))));
    EXPECT_FALSE(CeSetForegroundWindow(reinterpret_cast<HWND>(1)));
}

} // namespace
