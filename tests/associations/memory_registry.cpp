/*
 * Keeps a registry in memory as a tree of MemoryKey nodes under fixed roots and serves it through
 * a table of functions. Each table function gets the registry back from its context pointer,
 * resolves the key handle to a node, then reads or changes that node. The methods at the end let a
 * test prepare and inspect the same tree by root and path, without handles. Handles share
 * ownership of their nodes, so a deleted key stays in memory while open, but operations on it
 * fail. Using a handle after closing it aborts.
 */
#include "memory_registry.h"

#include <algorithm>
#include <cstring>

#include "ascii_case.h"
#include "utf.h"

namespace {

using cecompat::RootKey;

// The context must be the registry whose constructor filled the table, since it is cast back
// unchecked.
MemoryRegistry &Self(void *context) { return *static_cast<MemoryRegistry *>(context); }

// EqualsIgnoringAsciiCase, written out here: every step of every walk compares names, and
// the shared template may come from a translation unit built with the fuzzer's comparison
// tracing, which would make the double, not the code under test, the fuzzer's main cost.
bool SameName(std::u16string_view a, std::u16string_view b) {
    // Equal lengths let one index run over both names below.
    if (a.size() != b.size()) return false;
    const char16_t *p = a.data(), *q = b.data();
    for (size_t i = 0, n = a.size(); i < n; ++i)
        if (p[i] != q[i] && text::AsciiLower(p[i]) != text::AsciiLower(q[i])) return false;
    return true;
}

// A null name and an empty one both mean the value with the empty name; a view must not be built
// from a null pointer.
std::u16string_view Name(const char16_t *name) { return name ? std::u16string_view(name) : std::u16string_view(); }

MemoryValue *FindValue(MemoryKey &key, std::u16string_view valueName) {
    // The key itself is not const here, so taking const off its value is allowed.
    return const_cast<MemoryValue *>(key.Value(valueName));
}

void Store(MemoryKey &key, std::u16string_view valueName, uint32_t type, std::span<const uint8_t> data) {
    // Replacing a value in place keeps its position, which is the index EnumerateValue counts by.
    if (MemoryValue *value = FindValue(key, valueName)) {
        value->type = type;
        value->data.assign(data.begin(), data.end());
        return;
    }
    key.values.emplace_back(std::piecewise_construct, std::forward_as_tuple(valueName),
                            std::forward_as_tuple(type, data));
}

// The text with its terminator, as the registry keeps a string.
void StoreString(MemoryKey &key, std::u16string_view valueName, std::u16string_view text) {
    MemoryValue *value = FindValue(key, valueName);
    if (!value)
        value = &key.values
                     .emplace_back(std::piecewise_construct, std::forward_as_tuple(valueName), std::forward_as_tuple())
                     .second;
    value->type = kStringType;
    // Zeroing one unit more than the text leaves the terminator in place after the copy: "Run"
    // takes 8 bytes, the last two zero.
    value->data.assign((text.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(value->data.data(), text.data(), text.size() * sizeof(char16_t));
}

// Goes through the whole subtree because a handle may be open on any key in it, and Resolve looks
// only at the flag of the handle's own node.
void MarkDeleted(MemoryKey &key) {
    key.deleted = true;
    for (const auto &subkey : key.subkeys) MarkDeleted(*subkey);
}

// The table's entry points: each resolves its handle, and a deleted key fails.
RegistryKey Root(void *context, RootKey root) { return Self(context).RootNode(root); }

// Common part of opening and creating. `key` is written only on success, and each success adds a
// handle that the caller has to close.
bool Open(MemoryRegistry &registry, RegistryKey parent, const char16_t *name, bool create, const char16_t *keyClass,
          RegistryKey *key) {
    MemoryKey *from = registry.Resolve(parent);
    // An empty name passes: Walk then returns the parent itself, and the caller gets another
    // handle to it.
    if (!from || !name) return false;
    bool made = false;
    std::shared_ptr<MemoryKey> found = registry.Walk(*from, name, create, &made);
    if (!found) return false;
    // Only a last key made by this call takes the class. Creating "a\\b" anew gives it to "b", not
    // to "a"; a key that already existed keeps its own.
    if (made && keyClass) found->keyClass = keyClass;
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
    // An absent value and a key that no longer resolves are both reported as missing.
    if (!value) return StoredString::Missing;
    if (value->type != kStringType) return StoredString::Unreadable;
    // Stored strings need not be terminated: the text ends at the first zero or the data's end.
    const size_t stored = value->data.size() / sizeof(char16_t);
    // The division above drops an odd last byte, so 5 stored bytes count as 2 units.
    size_t units = 0;
    for (; units < stored; ++units) {
        char16_t unit;
        // The data is a plain byte buffer, so each unit is copied out rather than read through a
        // cast pointer.
        std::memcpy(&unit, value->data.data() + units * sizeof(char16_t), sizeof(unit));
        if (unit == u'\0') break;
        // One unit stays reserved for the terminator: a buffer of N takes at most N - 1 units. On
        // a longer text the start has already been written, but `length` has not.
        if (units + 1 >= text.size()) return StoredString::Unreadable;
        text[units] = unit;
    }
    text[units] = u'\0';
    *length = units;
    return StoredString::Read;
}

// The key a write may go to: open, and holding no value of that name of another type when
// `type` must match.
MemoryKey *Writable(void *context, RegistryKey key, const char16_t *valueName, uint32_t type, bool sameTypeOnly) {
    MemoryKey *node = Self(context).Resolve(key);
    if (!node) return nullptr;
    const MemoryValue *existing = node->Value(Name(valueName));
    // SetString and SetNumber refuse to change a value's type, so a number written over a string
    // fails and the string stays. SetValue passes false and replaces the type too.
    if (sameTypeOnly && existing && existing->type != type) return nullptr;
    return node;
}

bool SetString(void *context, RegistryKey key, const char16_t *valueName, const char16_t *text) {
    // Null text skips the lookup and fails like a key that cannot be written.
    MemoryKey *node = text ? Writable(context, key, valueName, kStringType, true) : nullptr;
    if (node) StoreString(*node, Name(valueName), text);
    return node != nullptr;
}

bool SetNumber(void *context, RegistryKey key, const char16_t *valueName, uint32_t number) {
    uint8_t data[sizeof(number)];
    // The bytes keep the machine's own order: 1 becomes 01 00 00 00 on a little-endian one.
    std::memcpy(data, &number, sizeof(number));
    MemoryKey *node = Writable(context, key, valueName, kNumberType, true);
    if (node) Store(*node, Name(valueName), kNumberType, data);
    return node != nullptr;
}

bool SetValue(void *context, RegistryKey key, const char16_t *valueName, uint32_t type, std::span<const uint8_t> data) {
    MemoryKey *node = Writable(context, key, valueName, type, false);
    if (node) Store(*node, Name(valueName), type, data);
    return node != nullptr;
}

bool DeleteValue(void *context, RegistryKey key, const char16_t *valueName) {
    MemoryKey *node = Self(context).Resolve(key);
    if (!node) return false;
    const std::u16string_view name = Name(valueName);
    // True only if something was removed, so deleting an absent value reports failure.
    return std::erase_if(node->values, [&](const auto &entry) {
               return SameName(entry.first, name);
           }) > 0;
}

bool DeleteTree(void *context, RegistryKey parent, const char16_t *name) {
    MemoryRegistry &registry = Self(context);
    MemoryKey *from = registry.Resolve(parent);
    // Walk would turn an empty name into the parent itself, which would then be marked deleted
    // while still linked in the tree.
    if (!from || !name || !*name) return false;
    std::shared_ptr<MemoryKey> key = registry.Walk(*from, name, false);
    if (!key) return false;
    const std::u16string_view path(name);
    const size_t last = path.find_last_of(u'\\');
    // Finds the key whose list holds the target: for "a\\b\\c" that is "a\\b", for "c" the parent
    // handle's key. The shorter walk cannot fail, as the full path was just found.
    MemoryKey *owner =
        last == std::u16string_view::npos ? from : registry.Walk(*from, path.substr(0, last), false).get();
    MarkDeleted(*key);
    // Matches by pointer, not by name. Later subkeys move down one index, which matters to a
    // caller that deletes while enumerating. `key` keeps the node alive until the return.
    std::erase(owner->subkeys, key);
    return true;
}

bool QuerySizes(void *context, RegistryKey key, KeySizes *sizes) {
    MemoryKey *node = Self(context).Resolve(key);
    if (!node) return false;
    *sizes = {};
    sizes->subkeys = static_cast<uint32_t>(node->subkeys.size());
    sizes->values = static_cast<uint32_t>(node->values.size());
    // Lengths are in UTF-16 units without the terminator: subkeys "ab" and "abcd" give 4, and Fill
    // then needs a buffer of 5.
    for (const auto &subkey : node->subkeys) {
        sizes->longestSubkeyName = std::max(sizes->longestSubkeyName, static_cast<uint32_t>(subkey->name.size()));
        sizes->longestClass = std::max(sizes->longestClass, static_cast<uint32_t>(subkey->keyClass.size()));
    }
    for (const auto &[name, value] : node->values)
        sizes->longestValueName = std::max(sizes->longestValueName, static_cast<uint32_t>(name.size()));
    return true;
}

// Copies `text` with its terminator when it fits `buffer`.
bool Fill(std::span<char16_t> buffer, std::u16string_view text, uint32_t *length) {
    // Nothing is written on failure, neither text nor length.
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
    // The key chosen by FailEnumerationsOf still yields its first item, so the failure comes in
    // the middle of an enumeration. With none chosen the pointer is null and matches no resolved
    // node.
    if (!node || (node == registry.failingKey_ && index > 0)) return Enumerated::Failed;
    if (index >= node->subkeys.size()) return Enumerated::End;
    const MemoryKey &subkey = *node->subkeys[index];
    if (!Fill(name, subkey.name, nameLength)) return Enumerated::TooLong;
    // An empty span means the caller does not want the class; `classLength` is then left alone.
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
    // A null `dataSize` asks for the name only, and `type` is not written either.
    if (dataSize) {
        // Data is copied whole or not at all, though the name has already been filled in by now.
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
        if (SameName(subkey->name, child)) return subkey.get();
    return nullptr;
}

// The result points into `values`, so adding or removing a value of this key can invalidate it.
const MemoryValue *MemoryKey::Value(std::u16string_view valueName) const {
    for (const auto &[name, value] : values)
        if (SameName(name, valueName)) return &value;
    return nullptr;
}

// The table is filled by position, and its first entry is this object's address, so it serves only
// this object at this address. The `::` picks the free functions where a member has the same name.
MemoryRegistry::MemoryRegistry(std::pmr::memory_resource *memory)
    : memory_(memory), handles_(memory),
      operations_{this,         ::Root,       ::OpenMemoryKey, ::CreateMemoryKey, ::CloseKey,
                  ::ReadString, ::SetString,  ::SetNumber,     ::SetValue,        ::DeleteValue,
                  ::DeleteTree, ::QuerySizes, ::EnumerateKey,  ::EnumerateValue} {
    for (auto &root : roots_) root = NewKey();
}

std::shared_ptr<MemoryKey> MemoryRegistry::NewKey() {
    // The node comes from `memory_` and is handed it as well, so that resource must outlive every
    // key, including those held by handles.
    return std::allocate_shared<MemoryKey>(std::pmr::polymorphic_allocator<MemoryKey>(memory_), memory_);
}

MemoryKey *MemoryRegistry::RootNode(RootKey root) const { return roots_[static_cast<int>(root)].get(); }

// A RegistryKey is either a root node's address or that of an OpenHandle. Roots are compared
// first, because a root cast to OpenHandle would be misread.
MemoryKey *MemoryRegistry::Resolve(RegistryKey key) const {
    if (!key) return nullptr;
    for (const auto &root : roots_)
        if (key == root.get()) return root.get();
    const auto *handle = static_cast<const OpenHandle *>(key);
    if (handle->closed) std::abort(); // used after it was closed
    MemoryKey *node = handle->key.get();
    return node->deleted ? nullptr : node;
}

// The element's address is the handle, so `handles_` must not move its elements as it grows.
// Closed entries stay in it, which is how later use is noticed.
RegistryKey MemoryRegistry::Handle(const std::shared_ptr<MemoryKey> &key) {
    handles_.push_back({key});
    ++openHandles_;
    return &handles_.back();
}

void MemoryRegistry::Close(RegistryKey key) {
    // Roots are not counted in `openHandles_`, so closing one does nothing.
    for (const auto &root : roots_)
        if (key == root.get()) return;
    auto *handle = static_cast<OpenHandle *>(key);
    if (handle->closed) std::abort(); // closed twice
    handle->closed = true;
    // Gives up this handle's share: a key already deleted from the tree is freed once its last
    // owner lets go.
    handle->key.reset();
    --openHandles_;
}

std::shared_ptr<MemoryKey> MemoryRegistry::Walk(MemoryKey &from, std::u16string_view path, bool create, bool *made) {
    // Plain pointers on the way down: the tree holds every key it passes.
    MemoryKey *key = &from;
    if (made) *made = false;
    const char16_t *units = path.data();
    // An empty path skips the loop and yields `from`. For "a\\b" the first pass takes "a" and
    // moves `start` to 2; the second takes "b", reaches the end and stops.
    for (size_t start = 0; !path.empty();) {
        size_t end = start;
        while (end < path.size() && units[end] != u'\\') ++end;
        const std::u16string_view part = path.substr(start, end - start);
        if (part.empty()) return nullptr; // "a\\b", a leading or a trailing '\\'
        MemoryKey *child = key->Find(part);
        if (!child) {
            if (!create) return nullptr;
            key->subkeys.push_back(NewKey());
            key->subkeys.back()->name = part;
            child = key->subkeys.back().get();
            // Set for the last part alone, so newly made parents on the way do not count.
            if (made && end == path.size()) *made = true;
        }
        key = child;
        if (end == path.size()) break;
        start = end + 1;
    }
    // Works because NewKey puts each node under a shared pointer; the result shares that
    // ownership, which Handle relies on.
    return key->shared_from_this();
}

// Creates what is missing along the path. The path must have no empty part, since Walk returns
// null for one and the result is dereferenced.
MemoryKey &MemoryRegistry::Key(RootKey root, std::u16string_view path) { return *Walk(*RootNode(root), path, true); }

const MemoryKey *MemoryRegistry::Find(RootKey root, std::u16string_view path) const {
    // Without `create` Walk changes nothing, so dropping const is harmless. The tree keeps the
    // node after the temporary pointer is gone, until the key is removed.
    return const_cast<MemoryRegistry *>(this)->Walk(*RootNode(root), path, false).get();
}

void MemoryRegistry::SetString(RootKey root, std::u16string_view path, std::u16string_view valueName,
                               std::u16string_view text) {
    // Goes past Writable, so a test can replace a value of another type and need not create the
    // key first.
    StoreString(Key(root, path), valueName, text);
}

void MemoryRegistry::SetValue(RootKey root, std::u16string_view path, std::u16string_view valueName, uint32_t type,
                              const std::vector<uint8_t> &data) {
    // Bytes are stored as given, which lets a test set up a string without a terminator.
    Store(Key(root, path), valueName, type, data);
}

std::optional<std::u16string> MemoryRegistry::String(RootKey root, std::u16string_view path,
                                                     std::u16string_view valueName) const {
    const MemoryKey *key = Find(root, path);
    const MemoryValue *value = key ? key->Value(valueName) : nullptr;
    if (!value || value->type != kStringType) return std::nullopt;
    std::u16string text(value->data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * sizeof(char16_t));
    // With no zero in the data, find returns npos and the whole text is kept.
    return text.substr(0, text.find(u'\0'));
}

void MemoryRegistry::Remove(RootKey root, std::u16string_view path) {
    // DeleteTree needs a terminated string, which a view does not promise.
    const std::u16string name(path);
    DeleteTree(this, RootNode(root), name.c_str());
}

void MemoryRegistry::FailEnumerationsOf(RootKey root, std::u16string_view path) {
    // Stores the node, not the path. A path that is not found gives null, which turns the failure
    // off.
    failingKey_ = Walk(*RootNode(root), path, false).get();
}

namespace {

std::u16string Joined(std::u16string_view path, char16_t separator, std::u16string_view name) {
    std::u16string joined(path);
    joined += separator;
    joined += name;
    return joined;
}

void Describe(const MemoryKey &key, const std::u16string &path, std::map<std::u16string, std::string> &lines) {
    // Keys end in a backslash and values follow a '|', so key "a" with value "v" gives the entries
    // "a\\" and "a|v" and the two kinds stay apart.
    lines[path + u"\\"] = "class=" + text::Utf8FromUtf16(key.keyClass);
    for (const auto &[name, value] : key.values) {
        std::string line = "type=" + std::to_string(value.type) + " ";
        static constexpr char kHex[] = "0123456789abcdef";
        // High half first: byte 42 is written as "2a", from indexes 2 and 10.
        for (uint8_t byte : value.data) line += {kHex[byte >> 4], kHex[byte & 15]};
        lines[Joined(path, u'|', name)] = line;
    }
    for (const auto &subkey : key.subkeys) Describe(*subkey, Joined(path, u'\\', subkey->name), lines);
}

} // namespace

// The map sorts by path, so the order in which keys and values were added does not affect a
// comparison of two snapshots. Values set directly on the root are left out.
std::map<std::u16string, std::string> MemoryRegistry::Snapshot(RootKey root) const {
    std::map<std::u16string, std::string> lines;
    for (const auto &subkey : RootNode(root)->subkeys) Describe(*subkey, std::u16string(subkey->name), lines);
    return lines;
}
