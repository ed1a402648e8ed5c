/*
 * Stores and reloads the list of what was installed for a package, under one key of
 * HKEY_LOCAL_MACHINE. ReadPackageRecord opens that key and rebuilds the lists from value names.
 * WritePackageRecord first reads the existing record, merges the new one into it and writes the
 * result back. The lists are kept as value names with empty data, apart from the written registry
 * values, which are grouped by key path into multi-strings.
 */
#include "package_record.h"

#include <windows.h>

#include <algorithm>

#include "unique_handle.h"

namespace setuphost {
namespace {

using cecompat::unique_hkey;

// A missing subkey gives an empty list, the same as a subkey without values.
std::vector<std::wstring> ValueNames(HKEY parent, const wchar_t *subkey) {
    std::vector<std::wstring> names;
    unique_hkey key;
    if (RegOpenKeyExW(parent, subkey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return names;
    DWORD longest = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    // The longest length is reported without the terminator, for which RegEnumValueW needs room.
    std::wstring name(longest + 1, L'\0');
    for (DWORD i = 0;; ++i) {
        // Set again on each round: RegEnumValueW overwrites it with the length of the name found,
        // so a short name would leave too little room for a longer one after it.
        DWORD length = longest + 1;
        if (RegEnumValueW(key.get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return names;
        names.emplace_back(name.data(), length);
    }
}

std::wstring ReadString(HKEY key, const wchar_t *subkey, const wchar_t *name, DWORD type = RRF_RT_REG_SZ) {
    DWORD bytes = 0;
    if (RegGetValueW(key, subkey, name, type, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, subkey, name, type, nullptr, text.data(), &bytes) != ERROR_SUCCESS) return {};
    // The second call gives the bytes really stored. Trimming the closing NULs then turns
    // `a\0b\0\0` into `a\0b` and keeps the NUL between the names.
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

bool SetString(HKEY key, const wchar_t *name, const std::wstring &text, DWORD type = REG_SZ) {
    // The extra character is the terminator that c_str() supplies. For a multi-string it is the
    // second closing NUL: the names `a` and `b` arrive as 4 characters and 5 are stored.
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool ListNames(HKEY record, const wchar_t *subkey, const std::vector<std::wstring> &names) {
    unique_hkey key;
    if (RegCreateKeyExW(record, subkey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    bool written = true;
    // SetString stands before `&& written`, so one failure does not keep the remaining names from
    // being written.
    for (const auto &name : names) written = SetString(key.get(), name.c_str(), L"") && written;
    return written;
}

template <typename T>
void AppendMissing(std::vector<T> &to, const std::vector<T> &from) {
    for (const auto &item : from)
        if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
}

} // namespace

std::wstring PackageRecordKey(const std::wstring &package) { return L"Software\\Apps\\" + package; }

bool ReadPackageRecord(const std::wstring &package, PackageRecord &record) {
    unique_hkey key;
    // When the key is missing, the caller's `record` is left as it was.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PackageRecordKey(package).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    record = {};
    record.installDir = ReadString(key.get(), nullptr, L"InstallDir");
    record.setupLibrary = ReadString(key.get(), nullptr, L"SetupLibrary");
    record.files = ValueNames(key.get(), L"Files");
    record.folders = ValueNames(key.get(), L"Folders");
    record.keys = ValueNames(key.get(), L"Keys");
    for (const auto &keyPath : ValueNames(key.get(), L"Values")) {
        // REG_MULTI_SZ: names separated by NULs.
        std::wstring list = ReadString(key.get(), L"Values", keyPath.c_str(), RRF_RT_REG_MULTI_SZ);
        for (size_t start = 0; start < list.size();) {
            size_t end = list.find(L'\0', start);
            // The last name has no NUL after it, since ReadString has trimmed the end.
            if (end == std::wstring::npos) end = list.size();
            record.values.push_back({keyPath, list.substr(start, end - start)});
            start = end + 1;
        }
    }
    return true;
}

bool WritePackageRecord(const std::wstring &package, const PackageRecord &record) {
    PackageRecord merged;
    if (!ReadPackageRecord(package, merged)) merged = {};
    // The newest folder wins, an empty setupLibrary keeps the earlier one, and the lists only
    // grow, so removal still finds what an earlier installation added.
    merged.installDir = record.installDir;
    if (!record.setupLibrary.empty()) merged.setupLibrary = record.setupLibrary;
    AppendMissing(merged.files, record.files);
    AppendMissing(merged.folders, record.folders);
    AppendMissing(merged.keys, record.keys);
    AppendMissing(merged.values, record.values);

    unique_hkey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, PackageRecordKey(package).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    bool written = SetString(key.get(), L"InstallDir", merged.installDir);
    if (!merged.setupLibrary.empty()) written = SetString(key.get(), L"SetupLibrary", merged.setupLibrary) && written;
    written = ListNames(key.get(), L"Files", merged.files) && written;
    written = ListNames(key.get(), L"Folders", merged.folders) && written;
    written = ListNames(key.get(), L"Keys", merged.keys) && written;
    unique_hkey values;
    if (RegCreateKeyExW(key.get(), L"Values", 0, nullptr, 0, KEY_WRITE, nullptr, values.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    std::vector<std::wstring> keyPaths;
    // Collects the distinct key paths in the order first met, so that each gets a single
    // multi-string.
    for (const auto &value : merged.values) AppendMissing(keyPaths, {value.keyPath});
    for (const auto &keyPath : keyPaths) {
        std::wstring list;
        for (const auto &value : merged.values)
            if (value.keyPath == keyPath) list += value.name + L'\0';
        written = SetString(values.get(), keyPath.c_str(), list, REG_MULTI_SZ) && written;
    }
    return written;
}

// The name must not be empty, or the path would stop at `Software\Apps\` instead of one package's
// key. RemovePackage refuses an empty name before it gets here.
bool DeletePackageRecord(const std::wstring &package) {
    // With a subkey named, the tree goes together with the key itself.
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, PackageRecordKey(package).c_str()) == ERROR_SUCCESS;
}

} // namespace setuphost
