// Name buffers are sized from the key's own report of its longest names, so nothing is
// read cut.
#include "registry_copy.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace {

constexpr uint32_t kMaxNameChars = 260;  // key names, key class strings, value names
constexpr uint32_t kMaxDataBytes = 4096; // value data

// Room for the longest name the key reports (and never less than the copy's own limit),
// with its terminator.
std::vector<char16_t> NameBlock(uint32_t reported) {
    return std::vector<char16_t>(std::max(reported, kMaxNameChars) + 1);
}

// The same for a value's name, where the usual names fit in the buffer's own array, so that
// copying a key's values costs no allocation (values are copied in a frame of their own,
// outside the recursion over subkeys).
class ValueNameBuffer {
public:
    explicit ValueNameBuffer(uint32_t reported) {
        if (reported > kMaxNameChars) long_ = NameBlock(reported);
    }
    ValueNameBuffer(const ValueNameBuffer &) = delete;
    ValueNameBuffer &operator=(const ValueNameBuffer &) = delete;
    std::span<char16_t> span() { return long_.empty() ? std::span<char16_t>(short_) : std::span<char16_t>(long_); }
    char16_t *data() { return span().data(); }

private:
    std::array<char16_t, kMaxNameChars + 1> short_;
    std::vector<char16_t> long_;
};

bool CopyRegistrySubkeys(const RegistryOperations &registry, RegistryKey source, RegistryKey target) {
    KeySizes sizes;
    if (!registry.querySizes(registry.context, source, &sizes)) return false;
    if (sizes.subkeys == 0) return true; // most keys copied are leaves: no buffers for them
    std::vector<char16_t> name = NameBlock(sizes.longestSubkeyName);
    std::vector<char16_t> keyClass = NameBlock(sizes.longestClass);
    for (uint32_t index = 0;; ++index) {
        uint32_t nameLength = 0, classLength = 0;
        Enumerated step =
            registry.enumerateKey(registry.context, source, index, name, &nameLength, keyClass, &classLength);
        const char16_t *copiedClass = keyClass.data();
        if (step == Enumerated::TooLong) {
            // A class string too long for the buffer: the copy goes without it.
            step = registry.enumerateKey(registry.context, source, index, name, &nameLength, {}, nullptr);
            copiedClass = nullptr;
        }
        if (step == Enumerated::End) return true;
        if (step == Enumerated::TooLong) continue; // a name that grew past the buffer: skipped, never cut
        // Any other failure (the source deleted by another program, say) ends the copy: the
        // name length is then not the name's, and the index would run on for ever.
        if (step != Enumerated::Item) return false;
        if (nameLength > kMaxNameChars) continue; // skipped, never cut
        if (copiedClass != nullptr && (classLength > kMaxNameChars || classLength == 0)) copiedClass = nullptr;

        if (!CreateKey(registry, target, name.data(), KeyAccess::All, copiedClass)) return false;
        if (!CopyRegistryKey(registry, source, name.data(), target, name.data())) return false;
    }
}

bool CopyRegistryValues(const RegistryOperations &registry, RegistryKey source, RegistryKey target) {
    KeySizes sizes;
    if (!registry.querySizes(registry.context, source, &sizes)) return false;
    if (sizes.values == 0) return true;
    ValueNameBuffer name(sizes.longestValueName);
    // Larger values are skipped, so the limit is all the buffer needs: the read of one
    // is TooLong. Only the bytes a read reports are used.
    std::array<uint8_t, kMaxDataBytes> data;
    for (uint32_t index = 0;; ++index) {
        uint32_t nameLength = 0, type = 0, dataSize = 0;
        const Enumerated step =
            registry.enumerateValue(registry.context, source, index, name.span(), &nameLength, &type, data, &dataSize);
        if (step == Enumerated::End) return true;
        if (step == Enumerated::TooLong) continue; // grew since the sizes were asked: skipped
        if (step != Enumerated::Item) return false;
        if (nameLength > kMaxNameChars || dataSize > kMaxDataBytes) continue;
        if (!registry.setValue(registry.context, target, name.data(), type,
                               std::span<const uint8_t>(data.data(), dataSize)))
            return false;
    }
}

} // namespace

unique_table_key OpenKey(const RegistryOperations &registry, RegistryKey parent, const char16_t *name,
                         KeyAccess access) {
    OpenedKey key{&registry, nullptr};
    if (!registry.openKey(registry.context, parent, name, access, &key.handle)) key.handle = nullptr;
    return unique_table_key(key);
}

unique_table_key CreateKey(const RegistryOperations &registry, RegistryKey parent, const char16_t *name,
                           KeyAccess access, const char16_t *keyClass) {
    OpenedKey key{&registry, nullptr};
    if (!registry.createKey(registry.context, parent, name, keyClass, access, &key.handle)) key.handle = nullptr;
    return unique_table_key(key);
}

bool CopyRegistryKey(const RegistryOperations &registry, RegistryKey sourceParent, const char16_t *sourceName,
                     RegistryKey targetParent, const char16_t *targetName) {
    unique_table_key source = OpenKey(registry, sourceParent, sourceName, KeyAccess::Read);
    if (!source) return false;
    // An existing target (a subkey just made with its class string) is opened, not created
    // again: Wine's RegCreateKeyExW would clear the class string of an existing key.
    unique_table_key target = OpenKey(registry, targetParent, targetName, KeyAccess::Write);
    if (!target) target = CreateKey(registry, targetParent, targetName, KeyAccess::Write);
    if (!target) return false;
    return CopyRegistrySubkeys(registry, source.key(), target.key()) &&
           CopyRegistryValues(registry, source.key(), target.key());
}
