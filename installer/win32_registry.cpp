// The registry operations of the file-type walks as Win32 calls, one call (or the shell's
// helper) per operation, as the walks made them when they were Win32 code.
#include "cecompat.h"
#include "installer.h"
#include "registry_root_handle.h"
#include "wide_bridge.h"

namespace {

using text::AsWide;

HKEY Key(RegistryKey key) { return static_cast<HKEY>(key); }

// The return after the switch covers a number that is no enumerator, and then asks for the least,
// read access.
REGSAM Access(KeyAccess access) {
    switch (access) {
    case KeyAccess::Read: return KEY_READ;
    case KeyAccess::Write: return KEY_WRITE;
    case KeyAccess::ReadWrite: return KEY_READ | KEY_WRITE;
    case KeyAccess::All: return KEY_ALL_ACCESS;
    }
    return KEY_READ;
}

// Keeps an item that did not fit apart from a real failure, so a walk can pass over the first and
// still stop at the second or at the end.
Enumerated Step(LONG status) {
    switch (status) {
    case ERROR_SUCCESS: return Enumerated::Item;
    case ERROR_MORE_DATA: return Enumerated::TooLong;
    case ERROR_NO_MORE_ITEMS: return Enumerated::End;
    default: return Enumerated::Failed;
    }
}

// The unnamed first parameter, here and in the operations below, is there to fit the table's
// signature; none of them uses it.
RegistryKey Root(void *, cecompat::RootKey root) { return cecompat::RootHandle(root); }

// `*key` is written only on success, and the handle then belongs to the caller, who gives it back
// through CloseKey.
bool OpenKey(void *, RegistryKey parent, const char16_t *name, KeyAccess access, RegistryKey *key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(Key(parent), AsWide(name), 0, Access(access), &opened) != ERROR_SUCCESS) return false;
    *key = opened;
    return true;
}

// A key that already exists is opened and also counts as success; no disposition is asked for, so
// the caller cannot tell the two apart.
bool CreateKey(void *, RegistryKey parent, const char16_t *name, const char16_t *keyClass, KeyAccess access,
               RegistryKey *key) {
    HKEY created = nullptr;
    if (RegCreateKeyExW(Key(parent), AsWide(name), 0, const_cast<wchar_t *>(AsWide(keyClass)), 0, Access(access),
                        nullptr, &created, nullptr) != ERROR_SUCCESS)
        return false;
    *key = created;
    return true;
}

void CloseKey(void *, RegistryKey key) { RegCloseKey(Key(key)); }

// The shell helper's rules: a string of at most 255 characters, read whole or not at all.
StoredString ReadString(void *, RegistryKey key, const char16_t *valueName,
                        std::span<char16_t, contract::kRegistryStringChars> text, size_t *length) {
    auto *buffer = const_cast<wchar_t *>(AsWide(text.data()));
    // The null subkey makes the helper read from `key` itself. The length counts up to the first
    // NUL, without it, and is left alone when the read fails.
    if (SUCCEEDED(RegistryGetString(Key(key), nullptr, AsWide(valueName), buffer, static_cast<UINT>(text.size())))) {
        *length = std::wstring_view(buffer).size();
        return StoredString::Read;
    }
    // Asking for neither type nor data succeeds for a value of any type or size, which tells a
    // present value from an absent one. A string of 300 characters fails the read above but passes
    // here, giving Unreadable; a name that is not there gives Missing, as does any other failure
    // of this query.
    return RegQueryValueExW(Key(key), AsWide(valueName), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS
               ? StoredString::Unreadable
               : StoredString::Missing;
}

bool SetString(void *, RegistryKey key, const char16_t *valueName, const char16_t *text) {
    return SUCCEEDED(RegistrySetString(Key(key), nullptr, AsWide(valueName), AsWide(text)));
}

bool SetNumber(void *, RegistryKey key, const char16_t *valueName, uint32_t number) {
    return SUCCEEDED(RegistrySetDWORD(Key(key), nullptr, AsWide(valueName), number));
}

// The bytes are stored as given, so string data must bring its own terminator, counted in the
// size.
bool SetValue(void *, RegistryKey key, const char16_t *valueName, uint32_t type, std::span<const uint8_t> data) {
    return RegSetValueExW(Key(key), AsWide(valueName), 0, type, data.data(), static_cast<DWORD>(data.size())) ==
           ERROR_SUCCESS;
}

bool DeleteValue(void *, RegistryKey key, const char16_t *valueName) {
    return RegDeleteValueW(Key(key), AsWide(valueName)) == ERROR_SUCCESS;
}

bool DeleteTree(void *, RegistryKey parent, const char16_t *name) {
    return DeviceRegDeleteKey(Key(parent), AsWide(name)) == ERROR_SUCCESS;
}

// Lengths are in characters without the terminator, so a buffer needs one more. `*sizes` stays as
// it was on failure.
bool QuerySizes(void *, RegistryKey key, KeySizes *sizes) {
    DWORD subkeys = 0, longestSubkeyName = 0, longestClass = 0, values = 0, longestValueName = 0;
    if (RegQueryInfoKeyW(Key(key), nullptr, nullptr, nullptr, &subkeys, &longestSubkeyName, &longestClass, &values,
                         &longestValueName, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    *sizes = {subkeys, values, longestSubkeyName, longestClass, longestValueName};
    return true;
}

// The length passed in is the buffer's room with the terminator, the one handed back is without
// it: a buffer of 261 and a key named "shell" give 5. Use the lengths only after Item, since
// otherwise they need not describe a name.
Enumerated EnumerateKey(void *, RegistryKey key, uint32_t index, std::span<char16_t> name, uint32_t *nameLength,
                        std::span<char16_t> keyClass, uint32_t *classLength) {
    DWORD nameChars = static_cast<DWORD>(name.size());
    DWORD classChars = static_cast<DWORD>(keyClass.size());
    // An empty class span leaves the class out and `classLength` untouched. TooLong can come from
    // either buffer, so asking again without the class shows whether the name was the one that did
    // not fit.
    const bool withClass = !keyClass.empty();
    const Enumerated step =
        Step(RegEnumKeyExW(Key(key), index, const_cast<wchar_t *>(AsWide(name.data())), &nameChars, nullptr,
                           withClass ? const_cast<wchar_t *>(AsWide(keyClass.data())) : nullptr,
                           withClass ? &classChars : nullptr, nullptr));
    *nameLength = nameChars;
    if (withClass) *classLength = classChars;
    return step;
}

Enumerated EnumerateValue(void *, RegistryKey key, uint32_t index, std::span<char16_t> name, uint32_t *nameLength,
                          uint32_t *type, std::span<uint8_t> data, uint32_t *dataSize) {
    DWORD nameChars = static_cast<DWORD>(name.size());
    DWORD valueType = REG_NONE;
    DWORD dataBytes = static_cast<DWORD>(data.size());
    // A null `dataSize` asks for the name alone, and `type` and `data` are then ignored; otherwise
    // `type` must not be null.
    const bool withData = dataSize != nullptr;
    const Enumerated step = Step(RegEnumValueW(Key(key), index, const_cast<wchar_t *>(AsWide(name.data())), &nameChars,
                                               nullptr, withData ? &valueType : nullptr,
                                               withData ? data.data() : nullptr, withData ? &dataBytes : nullptr));
    *nameLength = nameChars;
    if (withData) {
        *type = valueType;
        *dataSize = dataBytes;
    }
    return step;
}

// The entries go by position, so their order must be that of the struct's members. DeleteValue and
// DeleteTree have the same signature: swapping them would still compile.
constexpr RegistryOperations kWin32Registry = {
    nullptr,   Root,     OpenKey,     CreateKey,  CloseKey,   ReadString,   SetString,
    SetNumber, SetValue, DeleteValue, DeleteTree, QuerySizes, EnumerateKey, EnumerateValue,
};

} // namespace

const RegistryOperations &Win32Registry() { return kWin32Registry; }
