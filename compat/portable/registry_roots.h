// The registry's root keys by name, for every reader of a key path (the control's
// registration script, the setup document). Portable: the Win32 handle of each root is in
// registry_root_handle.h.
#ifndef CECOMPAT_REGISTRY_ROOTS_H
#define CECOMPAT_REGISTRY_ROOTS_H

#include <string_view>

namespace cecompat {

enum class RootKey { ClassesRoot, LocalMachine, CurrentUser, Users };

struct RootName {
    std::u16string_view shortName; // "HKLM"
    std::u16string_view longName;  // "HKEY_LOCAL_MACHINE"
    RootKey root;
};

inline constexpr RootName kRootNames[] = {
    {u"HKCR", u"HKEY_CLASSES_ROOT", RootKey::ClassesRoot},
    {u"HKLM", u"HKEY_LOCAL_MACHINE", RootKey::LocalMachine},
    {u"HKCU", u"HKEY_CURRENT_USER", RootKey::CurrentUser},
    {u"HKU", u"HKEY_USERS", RootKey::Users},
};

} // namespace cecompat

#endif // CECOMPAT_REGISTRY_ROOTS_H
