/*
 * Flattens a registry tree into a sorted map of text entries and prints such a map for messages.
 * Snapshot records a key's class, then its values, then calls itself for each subkey, extending
 * the real path and the shown path in step; Describe shortens long entries for display only.
 */
#include "registry_snapshot.h"

#include <vector>

#include "double_log.h"
#include "unique_handle.h"

namespace testsupport {

void Snapshot(HKEY root, const std::wstring &path, RegistrySnapshot &out, const std::wstring &shownAs) {
    cecompat::unique_hkey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, largestData = 0, classLength = 0;
    // The first query only asks for counts and longest lengths, from which the buffers below are
    // sized.
    RegQueryInfoKeyW(key.get(), nullptr, &classLength, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                     &longestName, &largestData, nullptr, nullptr);
    std::vector<wchar_t> keyClass(classLength + 2);
    classLength = static_cast<DWORD>(keyClass.size());
    RegQueryInfoKeyW(key.get(), keyClass.data(), &classLength, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    // The ending tells keys from values: key A gives "A\", its value V gives "A|V" and its default
    // value "A|".
    out[shownAs + L"\\"] = "key class=" + text::Utf8FromWide(std::wstring(keyClass.data(), classLength));

    std::vector<wchar_t> name(longestName + 2);
    std::vector<BYTE> data(largestData + 2);
    for (DWORD i = 0; i < values; ++i) {
        // Set anew on each round, because the call overwrites the capacities with the lengths it
        // found.
        DWORD nameLength = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            continue;
        out[shownAs + L"|" + std::wstring(name.data(), nameLength)] =
            "type=" + std::to_string(type) + " " + Hex(data.data(), size);
    }
    // Name lengths are reported without the terminator, so the buffer needs room beyond the
    // longest.
    std::vector<wchar_t> subkey(longestSubkey + 2);
    std::vector<std::wstring> names;
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD length = static_cast<DWORD>(subkey.size());
        if (RegEnumKeyExW(key.get(), i, subkey.data(), &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            names.emplace_back(subkey.data(), length);
    }
    for (const std::wstring &n : names) Snapshot(root, path + L"\\" + n, out, shownAs + L"\\" + n);
}

std::string Describe(const RegistrySnapshot &snapshot) {
    std::string text;
    for (const auto &[path, entry] : snapshot) {
        // An entry of 200 characters is shown as its first 120 and "...". The snapshot itself
        // keeps it whole, so comparisons are not affected.
        std::string shown = entry.size() > 120 ? entry.substr(0, 120) + "..." : entry;
        text +=
            "  " + text::Utf8FromWide(path.size() > 120 ? path.substr(0, 120) + L"..." : path) + " = " + shown + "\n";
    }
    return text;
}

} // namespace testsupport
