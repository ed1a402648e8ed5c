/*
 * Writes, reads and deletes registry keys for tests, and undoes changes when a fixture goes out of
 * scope. SetString goes through SetValue, and both guard classes are built on the free functions:
 * ScopedKey deletes its key at both ends of its life, while ExtensionGuard records the state first
 * and acts on it in its destructor.
 */
#include "registry_fixtures.h"

#include <gtest/gtest.h>

#include <utility>

#include "unique_handle.h"

namespace testsupport {

void SetValue(HKEY root, const std::wstring &path, const wchar_t *name, DWORD type, const void *data, DWORD size,
              const wchar_t *keyClass) {
    cecompat::unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, const_cast<wchar_t *>(keyClass), 0, KEY_WRITE, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    if (data) {
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    }
}

void SetString(const std::wstring &path, const wchar_t *name, const std::wstring &text, HKEY root) {
    // The size is in bytes and counts the terminator: "abc" is stored as 4 * 2 = 8 bytes.
    SetValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::optional<std::wstring> ReadString(const std::wstring &path, const wchar_t *name, HKEY root) {
    wchar_t text[1024] = {};
    // Offers 2046 of the 2048 bytes, so the last character stays zero. A longer string does not
    // fit and reads as none.
    DWORD size = sizeof(text) - sizeof(wchar_t), type = 0;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, &type, text, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    return std::wstring(text);
}

bool KeyExists(const std::wstring &path, HKEY root) {
    cecompat::unique_hkey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void DeleteKey(const std::wstring &path, HKEY root) { RegDeleteTreeW(root, path.c_str()); }

ScopedKey::ScopedKey(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) {
    DeleteKey(path_, root_);
    cecompat::unique_hkey key;
    RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr);
}

ScopedKey::~ScopedKey() { DeleteKey(path_, root_); }

void ScopedKey::SetString(const wchar_t *name, const std::wstring &text) const {
    // Qualified because the member of the same name hides the free function.
    testsupport::SetString(path_, name, text, root_);
}

ExtensionGuard::ExtensionGuard(const wchar_t *extension) : extension_(extension) {
    wchar_t value[512] = {};
    // RegQueryValueExW does not promise a terminator, so the zeroed buffer keeps one character
    // back for it.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    cecompat::unique_hkey key;
    existed_ = RegOpenKeyExW(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    if (existed_) {
        hadValue_ = RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size) ==
                    ERROR_SUCCESS;
        value_ = value;
    }
}

ExtensionGuard::~ExtensionGuard() {
    // A key that was absent is deleted with all the test put in it; one that had a default value
    // gets that value written back as REG_SZ.
    if (!existed_) {
        DeleteKey(extension_);
    } else if (hadValue_) {
        SetString(extension_, nullptr, value_);
    }
}

} // namespace testsupport
