// The Windows Mobile shell's registry helpers: one value read or written per call,
// HRESULT results, and no change on failure (a read leaves the caller's buffer as it was;
// a write never replaces a value of another type).
#include "cecompat.h"

#include <cstddef>
#include <cstdint>

#include "unique_handle.h"

namespace {

using cecompat::unique_hkey;

constexpr HRESULT FromWin32(LSTATUS status) {
    return status <= 0 ? static_cast<HRESULT>(status)
                       : static_cast<HRESULT>((static_cast<uint32_t>(status) & 0xFFFFu) |
                                              (static_cast<uint32_t>(FACILITY_WIN32) << 16) | 0x80000000u);
}

constexpr HRESULT kDatatypeMismatch = FromWin32(ERROR_DATATYPE_MISMATCH);
constexpr HRESULT kInsufficientBuffer = FromWin32(ERROR_INSUFFICIENT_BUFFER);

// Longest string accepted for writing, in characters without the terminator: its byte count
// with the terminator must fit a DWORD (the strsafe limit is lower still).
constexpr size_t kMaxWriteChars = 0x7FFFFFFEu;

using cecompat::unique_heap_block;

// The key that holds the value: hkey itself when there is no subkey (borrowed), or the
// opened subkey (owned by `owner`). A missing subkey is never created: the helpers fail
// on it, writes included, and change nothing.
LSTATUS OpenValueKey(HKEY hkey, LPCWSTR subKey, REGSAM access, unique_hkey &owner, HKEY &key) {
    if (subKey == nullptr) {
        key = hkey;
        return ERROR_SUCCESS;
    }
    const LSTATUS status = ::RegOpenKeyExW(hkey, subKey, 0, access, owner.put());
    key = owner.get();
    return status;
}

// A value that exists with another type is not replaced.
bool HoldsOtherType(HKEY key, LPCWSTR valueName, DWORD expected) {
    DWORD type = 0;
    return ::RegQueryValueExW(key, valueName, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS && type != expected;
}

HRESULT SetValue(HKEY hkey, LPCWSTR subKey, LPCWSTR valueName, DWORD type, const void *data, DWORD size) {
    unique_hkey owner;
    HKEY key = nullptr;
    LSTATUS status = OpenValueKey(hkey, subKey, KEY_QUERY_VALUE | KEY_SET_VALUE, owner, key);
    if (status != ERROR_SUCCESS) { return FromWin32(status); }
    if (HoldsOtherType(key, valueName, type)) { return kDatatypeMismatch; }
    status = ::RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE *>(data), size);
    return FromWin32(status);
}

} // namespace

extern "C" HRESULT WINAPI RegistryGetString(HKEY hkey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPWSTR pszData,
                                            UINT cchData) {
    if (hkey == nullptr || pszData == nullptr) { return E_INVALIDARG; }
    unique_hkey owner;
    HKEY key = nullptr;
    LSTATUS status = OpenValueKey(hkey, pszSubKey, KEY_QUERY_VALUE, owner, key);
    if (status != ERROR_SUCCESS) { return FromWin32(status); }

    // Read into a block of our own, so that the caller's buffer changes only on success.
    // The value may change between the size query and the read: retry a few times.
    unique_heap_block block;
    DWORD bytes = 0;
    for (int attempt = 0;; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        status = ::RegQueryValueExW(key, pszValueName, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) { return FromWin32(status); }
        if (type != REG_SZ) { return kDatatypeMismatch; }
        block.reset(::HeapAlloc(::GetProcessHeap(), 0, static_cast<SIZE_T>(size) + sizeof(WCHAR)));
        if (!block) { return E_OUTOFMEMORY; }
        bytes = size;
        status = ::RegQueryValueExW(key, pszValueName, nullptr, &type, static_cast<BYTE *>(block.get()), &bytes);
        if (status == ERROR_MORE_DATA && attempt < 3) { continue; }
        if (status != ERROR_SUCCESS) { return FromWin32(status); }
        if (type != REG_SZ) { return kDatatypeMismatch; }
        break;
    }

    // Stored strings need not be terminated (nor hold whole characters): the text ends at
    // the first zero or at the end of the data.
    const auto *text = static_cast<const WCHAR *>(block.get());
    const size_t stored = bytes / sizeof(WCHAR);
    size_t length = 0;
    while (length < stored && text[length] != L'\0') { ++length; }
    if (length >= cchData) { return kInsufficientBuffer; }
    for (size_t i = 0; i < length; ++i) { pszData[i] = text[i]; }
    pszData[length] = L'\0';
    return S_OK;
}

extern "C" HRESULT WINAPI RegistrySetString(HKEY hkey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPCWSTR pszData) {
    if (hkey == nullptr || pszData == nullptr) { return E_INVALIDARG; }
    size_t length = 0;
    while (pszData[length] != L'\0') {
        if (++length > kMaxWriteChars) { return E_INVALIDARG; }
    }
    return SetValue(hkey, pszSubKey, pszValueName, REG_SZ, pszData, static_cast<DWORD>((length + 1) * sizeof(WCHAR)));
}

extern "C" HRESULT WINAPI RegistrySetDWORD(HKEY hkey, LPCWSTR pszSubKey, LPCWSTR pszValueName, DWORD dwData) {
    if (hkey == nullptr) { return E_INVALIDARG; }
    return SetValue(hkey, pszSubKey, pszValueName, REG_DWORD, &dwData, sizeof(dwData));
}
