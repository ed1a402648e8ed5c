// Baseline for the hand-off benchmark: a trivial Windows program that looks a window up
// once, as vx7 must at least do.
#include <windows.h>

#include "product_contract_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    return FindWindowW(nullptr, contract::win::kPlayerMainTitle) ? 0 : 1;
}
