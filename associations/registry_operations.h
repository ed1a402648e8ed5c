// The registry as the association records' walks reach it: a table of operations, one per
// Win32 call they make, that installer.dll fills with the real calls and a test or fuzzer
// with an in-memory registry. Portable: text is UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "product_contract.h"
#include "registry_roots.h"
#include "unique_any.h"

// An opened key, or a root; null: none.
using RegistryKey = void *;

enum class KeyAccess { Read, Write, ReadWrite, All };

// A string value read whole: a string (the registry's type 1) whose text, up to its first
// zero, fits the buffer with a terminator. One that exists otherwise (longer, another type)
// is Unreadable, never cut.
enum class StoredString { Missing, Read, Unreadable };

// One step of an enumeration: an item, an item whose name (or data) does not fit the
// buffers, the end, or a failure (the key deleted meanwhile, say).
enum class Enumerated { Item, TooLong, End, Failed };

// What a key holds, and its longest names in characters without a terminator.
struct KeySizes {
    uint32_t subkeys = 0, values = 0;
    uint32_t longestSubkeyName = 0, longestClass = 0, longestValueName = 0;
};

// The registry's value types the walks write themselves; copies keep any type.
inline constexpr uint32_t kStringType = 1;
inline constexpr uint32_t kNumberType = 4;

// Names are terminated, so that the Win32 table hands them on without a copy (a copy could
// fail for memory where the walks' own failure points are); a null value name is the key's
// default value. Operations never throw.
struct RegistryOperations {
    void *context;
    RegistryKey (*root)(void *context, cecompat::RootKey root);
    bool (*openKey)(void *context, RegistryKey parent, const char16_t *name, KeyAccess access, RegistryKey *key);
    // `keyClass` (or null) is given to a key that is made, not to one that exists.
    bool (*createKey)(void *context, RegistryKey parent, const char16_t *name, const char16_t *keyClass,
                      KeyAccess access, RegistryKey *key);
    void (*closeKey)(void *context, RegistryKey key);
    // `length` is set only for Read; `text` is then terminated.
    StoredString (*readString)(void *context, RegistryKey key, const char16_t *valueName,
                               std::span<char16_t, contract::kRegistryStringChars> text, size_t *length);
    // The two writes never replace a value of another type.
    bool (*setString)(void *context, RegistryKey key, const char16_t *valueName, const char16_t *text);
    bool (*setNumber)(void *context, RegistryKey key, const char16_t *valueName, uint32_t number);
    bool (*setValue)(void *context, RegistryKey key, const char16_t *valueName, uint32_t type,
                     std::span<const uint8_t> data);
    bool (*deleteValue)(void *context, RegistryKey key, const char16_t *valueName);
    // The device's meaning: the key goes with everything below it.
    bool (*deleteTree)(void *context, RegistryKey parent, const char16_t *name);
    bool (*querySizes)(void *context, RegistryKey key, KeySizes *sizes);
    // Buffers in characters, terminator included. An empty `keyClass` asks for no class
    // string; `nameLength` and `classLength` come back without the terminator.
    Enumerated (*enumerateKey)(void *context, RegistryKey key, uint32_t index, std::span<char16_t> name,
                               uint32_t *nameLength, std::span<char16_t> keyClass, uint32_t *classLength);
    // With `type` and `dataSize` null, the value's name only.
    Enumerated (*enumerateValue)(void *context, RegistryKey key, uint32_t index, std::span<char16_t> name,
                                 uint32_t *nameLength, uint32_t *type, std::span<uint8_t> data, uint32_t *dataSize);
};

// A key opened through a table, closed through the same table.
struct OpenedKey {
    const RegistryOperations *registry = nullptr;
    RegistryKey handle = nullptr;
};

// The owner template's traits for such a key.
struct TableKeyTraits {
    using type = OpenedKey;
    static OpenedKey Invalid() noexcept { return {}; }
    static bool IsValid(OpenedKey key) noexcept { return key.handle != nullptr; }
    static void Close(OpenedKey key) noexcept { key.registry->closeKey(key.registry->context, key.handle); }
};

class unique_table_key : public cecompat::unique_any<TableKeyTraits> {
public:
    using unique_any::unique_any;
    RegistryKey key() const noexcept { return get().handle; }
};

// Empty when the key could not be opened (or made).
unique_table_key OpenKey(const RegistryOperations &registry, RegistryKey parent, const char16_t *name,
                         KeyAccess access);
unique_table_key CreateKey(const RegistryOperations &registry, RegistryKey parent, const char16_t *name,
                           KeyAccess access, const char16_t *keyClass = nullptr);
