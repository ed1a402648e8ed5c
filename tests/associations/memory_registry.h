// An in-memory registry behind the association walks' table of operations, for the native
// tests and the fuzzer. It keeps the rules the walks rely on: names ignore ASCII case,
// paths are split at '\', a string is read whole (at most 255 characters up to its first
// zero) or not at all, writes never replace a value of another type, a deleted key's
// handles fail every operation, and buffers that are too small give TooLong. A handle used
// or closed after it was closed aborts.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry_operations.h"

// Keys and values live in the registry's memory resource (kept by every copy inside it).
struct MemoryValue {
    using allocator_type = std::pmr::polymorphic_allocator<>;
    MemoryValue() = default;
    explicit MemoryValue(const allocator_type &memory) : data(memory) {}
    MemoryValue(uint32_t type, std::span<const uint8_t> bytes, const allocator_type &memory = {})
        : type(type), data(bytes.begin(), bytes.end(), memory) {}
    MemoryValue(const MemoryValue &other, const allocator_type &memory) : type(other.type), data(other.data, memory) {}
    MemoryValue(MemoryValue &&other, const allocator_type &memory)
        : type(other.type), data(std::move(other.data), memory) {}
    MemoryValue(const MemoryValue &) = default;
    MemoryValue(MemoryValue &&) = default;
    MemoryValue &operator=(const MemoryValue &) = default;
    MemoryValue &operator=(MemoryValue &&) = default;

    uint32_t type = 0;
    std::pmr::vector<uint8_t> data;
};

struct MemoryKey : std::enable_shared_from_this<MemoryKey> {
    explicit MemoryKey(std::pmr::memory_resource *memory)
        : name(memory), keyClass(memory), values(memory), subkeys(memory) {}

    std::pmr::u16string name;
    std::pmr::u16string keyClass;
    bool deleted = false;
    std::pmr::vector<std::pair<std::pmr::u16string, MemoryValue>> values; // "" is the default value
    std::pmr::vector<std::shared_ptr<MemoryKey>> subkeys;

    MemoryKey *Find(std::u16string_view child) const;
    const MemoryValue *Value(std::u16string_view valueName) const;
};

class MemoryRegistry {
public:
    // Keys, values and handles are made in `memory`, which must outlive the registry: the
    // heap, or (a fuzzer) one block used again for every input.
    explicit MemoryRegistry(std::pmr::memory_resource *memory = std::pmr::new_delete_resource());
    MemoryRegistry(const MemoryRegistry &) = delete;
    MemoryRegistry &operator=(const MemoryRegistry &) = delete;

    // A key of this registry's, with nothing in it.
    std::shared_ptr<MemoryKey> NewKey();

    const RegistryOperations &Operations() const { return operations_; }

    // Test set-up and checks, by path under a root ("a\b"); the key is made when missing.
    MemoryKey &Key(cecompat::RootKey root, std::u16string_view path);
    const MemoryKey *Find(cecompat::RootKey root, std::u16string_view path) const;
    void SetString(cecompat::RootKey root, std::u16string_view path, std::u16string_view valueName,
                   std::u16string_view text);
    void SetValue(cecompat::RootKey root, std::u16string_view path, std::u16string_view valueName, uint32_t type,
                  const std::vector<uint8_t> &data);
    // The default value when `valueName` is empty; none for a missing value or another type.
    std::optional<std::u16string> String(cecompat::RootKey root, std::u16string_view path,
                                         std::u16string_view valueName = {}) const;
    void Remove(cecompat::RootKey root, std::u16string_view path);

    // Every key and value below a root, one line each ("path\" or "path|name"), for
    // comparisons of whole trees.
    std::map<std::u16string, std::string> Snapshot(cecompat::RootKey root) const;

    // Handles opened and not yet closed.
    int OpenHandles() const { return openHandles_; }
    // From this key's enumeration on (its index 1 and after), every enumeration fails: another
    // program deleted it meanwhile.
    void FailEnumerationsOf(cecompat::RootKey root, std::u16string_view path);
    // Called after a key under HKEY_CLASSES_ROOT is opened or made by that name.
    void (*afterOpening)(std::u16string_view name) = nullptr;

    // Table entry points reach these.
    MemoryKey *Resolve(RegistryKey key) const;
    RegistryKey Handle(const std::shared_ptr<MemoryKey> &key);
    void Close(RegistryKey key);
    // The key at `path` below `from`, made (with the keys on the way) when missing and
    // `create`; `made` tells whether the last part was made.
    std::shared_ptr<MemoryKey> Walk(MemoryKey &from, std::u16string_view path, bool create, bool *made = nullptr);
    MemoryKey *RootNode(cecompat::RootKey root) const;
    MemoryKey *failingKey_ = nullptr;

private:
    struct OpenHandle {
        std::shared_ptr<MemoryKey> key;
        bool closed = false;
    };

    std::pmr::memory_resource *memory_;
    std::shared_ptr<MemoryKey> roots_[4];
    // Handles stay until the registry goes, closed ones marked, so that a use after the close
    // is seen rather than reading a freed block.
    std::pmr::deque<OpenHandle> handles_;
    RegistryOperations operations_;
    int openHandles_ = 0;
};
