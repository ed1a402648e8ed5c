// Registry fixtures of the Windows suites: keys and values set up, read and checked, a key
// that lives as long as a test, and an extension's record kept as it was. Every helper
// works under HKEY_CLASSES_ROOT, where the association records live, unless told.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace testsupport {

// Creates the key (with `keyClass`) and sets one value when `data` is not null; a failure
// fails the test.
void SetValue(HKEY root, const std::wstring &path, const wchar_t *name, DWORD type, const void *data, DWORD size,
              const wchar_t *keyClass = nullptr);
// A string value (name null: the default value), creating the key.
void SetString(const std::wstring &path, const wchar_t *name, const std::wstring &text, HKEY root = HKEY_CLASSES_ROOT);
// A string value; none when the value is missing or not REG_SZ.
std::optional<std::wstring> ReadString(const std::wstring &path, const wchar_t *name, HKEY root = HKEY_CLASSES_ROOT);
bool KeyExists(const std::wstring &path, HKEY root = HKEY_CLASSES_ROOT);
// Deletes a key with everything below it; a missing key is no failure.
void DeleteKey(const std::wstring &path, HKEY root = HKEY_CLASSES_ROOT);

// A key for one test: whatever was there before goes when the test begins, and the key
// goes with everything below it when the test ends.
class ScopedKey {
public:
    ScopedKey(HKEY root, std::wstring path);
    ~ScopedKey();
    ScopedKey(const ScopedKey &) = delete;
    ScopedKey &operator=(const ScopedKey &) = delete;

    const std::wstring &path() const { return path_; }
    void SetString(const wchar_t *name, const std::wstring &text) const;

private:
    HKEY root_;
    std::wstring path_;
};

// Keeps an extension's key under HKEY_CLASSES_ROOT as it was before a test (default value
// or no key at all).
class ExtensionGuard {
public:
    explicit ExtensionGuard(const wchar_t *extension);
    ~ExtensionGuard();

private:
    std::wstring extension_;
    bool existed_ = false;
    bool hadValue_ = false;
    std::wstring value_;
};

} // namespace testsupport
