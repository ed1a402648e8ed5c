// The registration-script language of self-registering COM servers: keys with default
// values, named string values ("val"), the NoRemove and ForceRemove marks, quoted names with
// doubled quotes, and %NAME% replacement. Portable: text is UTF-16 (char16_t), and the
// registry is reached through a table of operations that the Win32 shell (or a test) fills.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry_roots.h"

namespace rgs {

enum class ScriptError {
    None,
    UnknownVariable,   // %NAME% with no replacement, or a lone '%'
    UnterminatedQuote, // a quoted name or text without its closing quote
    UnbalancedBraces,  // a '{' without its '}', or a '}' without its '{'
    UnknownWord,       // a root key, value type or keyword that the language lacks
    UnexpectedToken,   // a token out of place ("=" without a name, "val" without "=", ...)
    TooDeep,           // nesting beyond kMaxDepth
};

const char *ScriptErrorName(ScriptError error);

struct Replacement {
    std::u16string_view name; // matched without regard to ASCII case
    std::u16string_view value;
};

// Replaces each %NAME% by its value and "%%" by "%".
ScriptError ExpandVariables(std::u16string_view text, std::span<const Replacement> replacements,
                            std::u16string &expanded);

using RootKey = cecompat::RootKey;

struct NamedValue {
    std::u16string name;
    std::u16string text;
};

struct Key {
    std::u16string name;
    bool noRemove = false;
    bool forceRemove = false;
    bool hasDefault = false;
    std::u16string defaultText;
    std::vector<NamedValue> values;
    std::vector<Key> subkeys;
};

struct RootBlock {
    RootKey root;
    std::vector<Key> keys;
};

struct Script {
    std::vector<RootBlock> roots;
};

constexpr int kMaxDepth = 32;

ScriptError ParseScript(std::u16string_view text, Script &script);

// The registry as the script runner sees it: paths are relative to the root, parts joined by
// '\'. Results are Win32 status codes (0 = success).
struct RegistryOperations {
    void *context;
    long (*createKey)(void *context, RootKey root, std::u16string_view path);
    // value name empty: the key's default value
    long (*setString)(void *context, RootKey root, std::u16string_view path, std::u16string_view valueName,
                      std::u16string_view text);
    long (*deleteValue)(void *context, RootKey root, std::u16string_view path, std::u16string_view valueName);
    // Deletes the key with everything below it; a missing key is no error.
    long (*deleteTree)(void *context, RootKey root, std::u16string_view path);
    // Deletes the key only when it has no subkeys; a missing key or one with subkeys is no error.
    long (*deleteKeyIfLeaf)(void *context, RootKey root, std::u16string_view path);
    bool (*keyExists)(void *context, RootKey root, std::u16string_view path);
};

// Writes the script. When a step fails, what the script wrote is removed again (as by
// UnregisterScript) and that step's status is returned.
long RegisterScript(const Script &script, const RegistryOperations &registry);

// Removal as the marks express it: ForceRemove keys go with everything below them; other
// keys lose the values the script names and their listed subkeys, and go themselves once
// nothing is left below them; NoRemove keys stay. Returns the first failing status, but
// carries on past it.
long UnregisterScript(const Script &script, const RegistryOperations &registry);

} // namespace rgs
