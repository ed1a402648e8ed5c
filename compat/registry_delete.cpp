// Key deletion with the device's meaning: the whole tree under the key.
#include "cecompat.h"

extern "C" LONG WINAPI DeviceRegDeleteKey(HKEY hKey, LPCWSTR lpSubKey) {
    // RegDeleteTreeW with no subkey would empty hKey itself and keep it.
    if (hKey == nullptr || lpSubKey == nullptr || lpSubKey[0] == L'\0') { return ERROR_INVALID_PARAMETER; }
    return ::RegDeleteTreeW(hKey, lpSubKey);
}
