#include "memory_registry.h"

#include <algorithm>
#include <cstring>

#include "ascii_case.h"
#include "utf.h"

namespace {

using cecompat::RootKey;
using text::EqualsIgnoringAsciiCase;

struct OpenHandle {
    std::shared_ptr<MemoryKey> key;
};

MemoryRegistry &Self(void *context) { return *static_cast<MemoryRegistry *>(context); }

std::u16string_view Name(const char16_t *name) { return name ? std::u16string_view(name) : std::u16string_view(); }

MemoryValue *FindValue(MemoryKey &key, std::u16string_view valueName) {
    return const_cast<MemoryValue *>(key.Value(valueName));
}

void Store(MemoryKey &key, std::u16string_view valueName, uint32_t type, std::vector<uint8_t> data) {
    if (MemoryValue *value = FindValue(key, valueName)) {
        *value = {type, std::move(data)};
        return;
    }
    key.values.emplace_back(std::u16string(valueName), MemoryValue{type, std::move(data)});
}

std::vector<uint8_t> StringBytes(std::u16string_view text) {
    std::vector<uint8_t> data((text.size() + 1) * sizeof(char16_t));
    std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
    return data;
}

void MarkDeleted(MemoryKey &key) {
    key.deleted = true;
    for (const auto &subkey : key.subkeys) MarkDeleted(*subkey);
}

// The table's entry points: each resolves its handle, and a deleted key fails.
RegistryKey Root(void *context, RootKey root) { return Self(context).RootNode(root); }

bool Open(MemoryRegistry &registry, RegistryKey parent, const char16_t *name, bool create, const char16_t *keyClass,
          RegistryKey *key) {
    MemoryKey *from = registry.Resolve(parent);
    if (!from || !name) return false;
    const bool existed = registry.Walk(*from, name, false) != nullptr;
    std::shared_ptr<MemoryKey> found = registry.Walk(*from, name, create);
    if (!found) return false;
    if (!existed && keyClass) found->keyClass = keyClass;
    *key = registry.Handle(found);
    // Last, like the Win32 call it stands for: the walk's next step is the caller's.
    if (from == registry.RootNode(RootKey::ClassesRoot) && registry.afterOpening) registry.afterOpening(name);
    return true;
}

bool OpenMemoryKey(void *context, RegistryKey parent, const char16_t *name, KeyAccess, RegistryKey *key) {
    return Open(Self(context), parent, name, false, nullptr, key);
}

bool CreateMemoryKey(void *context, RegistryKey parent, const char16_t *name, const char16_t *keyClass, KeyAccess,
                     RegistryKey *key) {
    return Open(Self(context), parent, name, true, keyClass, key);
}

void CloseKey(void *context, RegistryKey key) { Self(context).Close(key); }

StoredString ReadString(void *context, RegistryKey key, const char16_t *valueName,
                        std::span<char16_t, contract::kRegistryStringChars> text, size_t *length) {
    MemoryKey *node = Self(context).Resolve(key);
    const MemoryValue *value = node ? node->Value(Name(valueName)) : nullptr;
    if (!value) return StoredString::Missing;
    if (value->type != kStringType) return StoredString::Unreadable;
    // Stored strings need not be terminated: the text ends at the first zero or the data's end.
    const size_t stored = value->data.size() / sizeof(char16_t);
    size_t units = 0;
    for (; units < stored; ++units) {
        char16_t unit;
        std::memcpy(&unit, value->data.data() + units * sizeof(char16_t), sizeof(unit));
        if (unit == u'\0') break;
        if (units + 1 >= text.size()) return StoredString::Unreadable;
        text[units] = unit;
    }
    text[units] = u'\0';
    *length = units;
    return StoredString::Read;
}

bool Set(void *context, RegistryKey key, const char16_t *valueName, uint32_t type, std::vector<uint8_t> data,
         bool sameTypeOnly) {
    MemoryKey *node = Self(context).Resolve(key);
    if (!node) return false;
    const MemoryValue *existing = node->Value(Name(valueName));
    if (sameTypeOnly && existing && existing->type != type) return false;
    Store(*node, Name(valueName), type, std::move(data));
    return true;
}

bool SetString(void *context, RegistryKey key, const char16_t *valueName, const char16_t *text) {
    return text && Set(context, key, valueName, kStringType, StringBytes(text), true);
}

bool SetNumber(void *context, RegistryKey key, const char16_t *valueName, uint32_t number) {
    std::vector<uint8_t> data(sizeof(number));
    std::memcpy(data.data(), &number, sizeof(number));
    return Set(context, key, valueName, kNumberType, std::move(data), true);
}

bool SetValue(void *context, RegistryKey key, const char16_t *valueName, uint32_t type, std::span<const uint8_t> data) {
    return Set(context, key, valueName, type, std::vector<uint8_t>(data.begin(), data.end()), false);
}

bool DeleteValue(void *context, RegistryKey key, const char16_t *valueName) {
    MemoryKey *node = Self(context).Resolve(key);
    if (!node) return false;
    const std::u16string_view name = Name(valueName);
    return std::erase_if(node->values, [&](const auto &entry) {
               return EqualsIgnoringAsciiCase(std::u16string_view(entry.first), name);
           }) > 0;
}

bool DeleteTree(void *context, RegistryKey parent, const char16_t *name) {
    MemoryRegistry &registry = Self(context);
    MemoryKey *from = registry.Resolve(parent);
    if (!from || !name || !*name) return false;
    std::shared_ptr<MemoryKey> key = registry.Walk(*from, name, false);
    if (!key) return false;
    const std::u16string_view path(name);
    const size_t last = path.find_last_of(u'\\');
    MemoryKey *owner =
        last == std::u16string_view::npos ? from : registry.Walk(*from, path.substr(0, last), false).get();
    MarkDeleted(*key);
    std::erase(owner->subkeys, key);
    return true;
}

bool QuerySizes(void *context, RegistryKey key, KeySizes *sizes) {
    MemoryKey *node = Self(context).Resolve(key);
    if (!node) return false;
    *sizes = {};
    sizes->subkeys = static_cast<uint32_t>(node->subkeys.size());
    sizes->values = static_cast<uint32_t>(node->values.size());
    for (const auto &subkey : node->subkeys) {
        sizes->longestSubkeyName = std::max(sizes->longestSubkeyName, static_cast<uint32_t>(subkey->name.size()));
        sizes->longestClass = std::max(sizes->longestClass, static_cast<uint32_t>(subkey->keyClass.size()));
    }
    for (const auto &[name, value] : node->values)
        sizes->longestValueName = std::max(sizes->longestValueName, static_cast<uint32_t>(name.size()));
    return true;
}

// Copies `text` with its terminator when it fits `buffer`.
bool Fill(std::span<char16_t> buffer, const std::u16string &text, uint32_t *length) {
    if (text.size() + 1 > buffer.size()) return false;
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = u'\0';
    *length = static_cast<uint32_t>(text.size());
    return true;
}

Enumerated EnumerateKey(void *context, RegistryKey key, uint32_t index, std::span<char16_t> name, uint32_t *nameLength,
                        std::span<char16_t> keyClass, uint32_t *classLength) {
    MemoryRegistry &registry = Self(context);
    MemoryKey *node = registry.Resolve(key);
    if (!node || (node == registry.failingKey_ && index > 0)) return Enumerated::Failed;
    if (index >= node->subkeys.size()) return Enumerated::End;
    const MemoryKey &subkey = *node->subkeys[index];
    if (!Fill(name, subkey.name, nameLength)) return Enumerated::TooLong;
    if (!keyClass.empty() && !Fill(keyClass, subkey.keyClass, classLength)) return Enumerated::TooLong;
    return Enumerated::Item;
}

Enumerated EnumerateValue(void *context, RegistryKey key, uint32_t index, std::span<char16_t> name,
                          uint32_t *nameLength, uint32_t *type, std::span<uint8_t> data, uint32_t *dataSize) {
    MemoryRegistry &registry = Self(context);
    MemoryKey *node = registry.Resolve(key);
    if (!node || (node == registry.failingKey_ && index > 0)) return Enumerated::Failed;
    if (index >= node->values.size()) return Enumerated::End;
    const auto &[valueName, value] = node->values[index];
    if (!Fill(name, valueName, nameLength)) return Enumerated::TooLong;
    if (dataSize) {
        if (value.data.size() > data.size()) return Enumerated::TooLong;
        std::copy(value.data.begin(), value.data.end(), data.begin());
        *type = value.type;
        *dataSize = static_cast<uint32_t>(value.data.size());
    }
    return Enumerated::Item;
}

} // namespace

MemoryKey *MemoryKey::Find(std::u16string_view child) const {
    for (const auto &subkey : subkeys)
        if (EqualsIgnoringAsciiCase(std::u16string_view(subkey->name), child)) return subkey.get();
    return nullptr;
}

const MemoryValue *MemoryKey::Value(std::u16string_view valueName) const {
    for (const auto &[name, value] : values)
        if (EqualsIgnoringAsciiCase(std::u16string_view(name), valueName)) return &value;
    return nullptr;
}

MemoryRegistry::MemoryRegistry()
    : operations_{this,         ::Root,       ::OpenMemoryKey, ::CreateMemoryKey, ::CloseKey,
                  ::ReadString, ::SetString,  ::SetNumber,     ::SetValue,        ::DeleteValue,
                  ::DeleteTree, ::QuerySizes, ::EnumerateKey,  ::EnumerateValue} {
    for (auto &root : roots_) root = std::make_shared<MemoryKey>();
}

MemoryKey *MemoryRegistry::RootNode(RootKey root) const { return roots_[static_cast<int>(root)].get(); }

MemoryKey *MemoryRegistry::Resolve(RegistryKey key) const {
    if (!key) return nullptr;
    for (const auto &root : roots_)
        if (key == root.get()) return root.get();
    MemoryKey *node = static_cast<OpenHandle *>(key)->key.get();
    return node->deleted ? nullptr : node;
}

RegistryKey MemoryRegistry::Handle(const std::shared_ptr<MemoryKey> &key) {
    auto *handle = new OpenHandle{key};
    ++openHandles_;
    return handle;
}

void MemoryRegistry::Close(RegistryKey key) {
    for (const auto &root : roots_)
        if (key == root.get()) return;
    delete static_cast<OpenHandle *>(key);
    --openHandles_;
}

std::shared_ptr<MemoryKey> MemoryRegistry::Walk(MemoryKey &from, std::u16string_view path, bool create) {
    std::shared_ptr<MemoryKey> key = from.shared_from_this();
    if (path.empty()) return key;
    for (size_t start = 0;;) {
        const size_t end = std::min(path.find(u'\\', start), path.size());
        const std::u16string_view part = path.substr(start, end - start);
        if (part.empty()) return nullptr; // "a\\b", a leading or a trailing '\\'
        MemoryKey *child = key->Find(part);
        if (!child) {
            if (!create) return nullptr;
            key->subkeys.push_back(std::make_shared<MemoryKey>());
            key->subkeys.back()->name = part;
            child = key->subkeys.back().get();
        }
        key = child->shared_from_this();
        if (end == path.size()) return key;
        start = end + 1;
    }
}

MemoryKey &MemoryRegistry::Key(RootKey root, std::u16string_view path) { return *Walk(*RootNode(root), path, true); }

const MemoryKey *MemoryRegistry::Find(RootKey root, std::u16string_view path) const {
    return const_cast<MemoryRegistry *>(this)->Walk(*RootNode(root), path, false).get();
}

void MemoryRegistry::SetString(RootKey root, std::u16string_view path, std::u16string_view valueName,
                               std::u16string_view text) {
    Store(Key(root, path), valueName, kStringType, StringBytes(text));
}

void MemoryRegistry::SetValue(RootKey root, std::u16string_view path, std::u16string_view valueName, uint32_t type,
                              std::vector<uint8_t> data) {
    Store(Key(root, path), valueName, type, std::move(data));
}

std::optional<std::u16string> MemoryRegistry::String(RootKey root, std::u16string_view path,
                                                     std::u16string_view valueName) const {
    const MemoryKey *key = Find(root, path);
    const MemoryValue *value = key ? key->Value(valueName) : nullptr;
    if (!value || value->type != kStringType) return std::nullopt;
    std::u16string text(value->data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * sizeof(char16_t));
    return text.substr(0, text.find(u'\0'));
}

void MemoryRegistry::Remove(RootKey root, std::u16string_view path) {
    const std::u16string name(path);
    DeleteTree(this, RootNode(root), name.c_str());
}

void MemoryRegistry::FailEnumerationsOf(RootKey root, std::u16string_view path) {
    failingKey_ = Walk(*RootNode(root), path, false).get();
}

namespace {

void Describe(const MemoryKey &key, const std::u16string &path, std::map<std::u16string, std::string> &lines) {
    lines[path + u"\\"] = "class=" + text::Utf8FromUtf16(key.keyClass);
    for (const auto &[name, value] : key.values) {
        std::string line = "type=" + std::to_string(value.type) + " ";
        static constexpr char kHex[] = "0123456789abcdef";
        for (uint8_t byte : value.data) line += {kHex[byte >> 4], kHex[byte & 15]};
        lines[path + u"|" + name] = line;
    }
    for (const auto &subkey : key.subkeys) Describe(*subkey, path + u"\\" + subkey->name, lines);
}

} // namespace

std::map<std::u16string, std::string> MemoryRegistry::Snapshot(RootKey root) const {
    std::map<std::u16string, std::string> lines;
    for (const auto &subkey : RootNode(root)->subkeys) Describe(*subkey, subkey->name, lines);
    return lines;
}
