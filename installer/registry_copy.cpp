// Copying a former class's DefaultIcon and shellex keys, values of every type and subkeys
// at any depth. Name buffers are sized from RegQueryInfoKeyW, so nothing is read cut.
#include <algorithm>
#include <vector>

#include "installer.h"
#include "unique_handle.h"

namespace {

using cecompat::unique_hkey;

constexpr DWORD kMaxNameChars = 260;  // key names, key class strings, value names
constexpr DWORD kMaxDataBytes = 4096; // value data

struct KeySizes {
    DWORD longestSubkeyName = 0;
    DWORD longestClass = 0;
    DWORD longestValueName = 0;
};

bool QuerySizes(HKEY key, KeySizes &sizes) {
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &sizes.longestSubkeyName, &sizes.longestClass,
                            nullptr, &sizes.longestValueName, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Room for the longest name the key reports (and never less than the copy's own limit),
// with its terminator.
std::vector<wchar_t> NameBuffer(DWORD reported) { return std::vector<wchar_t>(std::max(reported, kMaxNameChars) + 1); }

bool CopyRegistrySubkeys(HKEY source, HKEY target) {
    KeySizes sizes;
    if (!QuerySizes(source, sizes)) return false;
    std::vector<wchar_t> name = NameBuffer(sizes.longestSubkeyName);
    std::vector<wchar_t> keyClass = NameBuffer(sizes.longestClass);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD classLength = static_cast<DWORD>(keyClass.size());
        LONG status = RegEnumKeyExW(source, index, name.data(), &nameLength, nullptr, keyClass.data(), &classLength,
                                    nullptr);
        const wchar_t *copiedClass = keyClass.data();
        if (status == ERROR_MORE_DATA) {
            // A class string too long for the buffer: the copy goes without it.
            nameLength = static_cast<DWORD>(name.size());
            status = RegEnumKeyExW(source, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
            copiedClass = nullptr;
        }
        if (status == ERROR_NO_MORE_ITEMS) return true;
        if (status == ERROR_MORE_DATA) continue; // a name that grew past the buffer: skipped, never cut
        // Any other failure (the source deleted by another program, say) ends the copy: the
        // name length is then not the name's, and the index would run on for ever.
        if (status != ERROR_SUCCESS) return false;
        if (nameLength > kMaxNameChars) continue; // skipped, never cut
        if (copiedClass != nullptr && (classLength > kMaxNameChars || classLength == 0)) copiedClass = nullptr;

        unique_hkey created;
        if (RegCreateKeyExW(target, name.data(), 0, const_cast<wchar_t *>(copiedClass), 0, KEY_ALL_ACCESS, nullptr,
                            created.put(), nullptr) != ERROR_SUCCESS)
            return false;
        created.reset();
        if (!CopyRegistryKey(source, name.data(), target, name.data())) return false;
    }
}

bool CopyRegistryValues(HKEY source, HKEY target) {
    KeySizes sizes;
    if (!QuerySizes(source, sizes)) return false;
    std::vector<wchar_t> name = NameBuffer(sizes.longestValueName);
    // Larger values are skipped, so the limit is all the buffer needs: the read of one
    // gives ERROR_MORE_DATA.
    std::vector<BYTE> data(kMaxDataBytes);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        LONG status = RegEnumValueW(source, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) return true;
        if (status == ERROR_MORE_DATA) continue; // grew since the sizes were asked: skipped
        if (status != ERROR_SUCCESS) return false;
        if (nameLength > kMaxNameChars || dataSize > kMaxDataBytes) continue;
        if (RegSetValueExW(target, name.data(), 0, type, data.data(), dataSize) != ERROR_SUCCESS) return false;
    }
}

} // namespace

bool CopyRegistryKey(HKEY sourceParent, const wchar_t *sourceName, HKEY targetParent, const wchar_t *targetName) {
    unique_hkey source;
    if (RegOpenKeyExW(sourceParent, sourceName, 0, KEY_READ, source.put()) != ERROR_SUCCESS) return false;
    // An existing target (a subkey just made with its class string) is opened, not created
    // again: Wine's RegCreateKeyExW would clear the class string of an existing key.
    unique_hkey target;
    if (RegOpenKeyExW(targetParent, targetName, 0, KEY_WRITE, target.put()) != ERROR_SUCCESS &&
        RegCreateKeyExW(targetParent, targetName, 0, nullptr, 0, KEY_WRITE, nullptr, target.put(), nullptr) !=
            ERROR_SUCCESS)
        return false;
    return CopyRegistrySubkeys(source.get(), target.get()) && CopyRegistryValues(source.get(), target.get());
}
