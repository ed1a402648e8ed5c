// Replaces and parses arbitrary text as a registration script, then registers and removes
// it against a registry that accepts everything: no crash, no overrun, nothing leaked.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "registration_script.h"

namespace {

long Accept(void *, rgs::RootKey, std::u16string_view) { return 0; }
long AcceptValue(void *, rgs::RootKey, std::u16string_view, std::u16string_view) { return 0; }
long AcceptString(void *, rgs::RootKey, std::u16string_view, std::u16string_view, std::u16string_view) { return 0; }
bool Exists(void *, rgs::RootKey, std::u16string_view) { return true; }

constexpr rgs::RegistryOperations kRegistry = {nullptr, Accept, AcceptString, AcceptValue, Accept, Accept, Exists};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::u16string text(data, data + size); // bytes as Latin-1, like the ANSI resource
    const rgs::Replacement replacements[] = {{u"Module", u"C:\\a''b.dll"}, {u"APPID", u""}, {u"OLEMISC", u"131473"}};
    std::u16string expanded;
    if (rgs::ExpandVariables(text, replacements, expanded) != rgs::ScriptError::None) return 0;
    rgs::Script script;
    if (rgs::ParseScript(expanded, script) != rgs::ScriptError::None) {
        if (!script.roots.empty()) std::abort();
        return 0;
    }
    if (rgs::RegisterScript(script, kRegistry) != 0) std::abort();
    rgs::UnregisterScript(script, kRegistry);
    return 0;
}
