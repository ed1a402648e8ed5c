// The Win32 side of the root-key table (registry_roots.h): each root's predefined handle.
#ifndef CECOMPAT_REGISTRY_ROOT_HANDLE_H
#define CECOMPAT_REGISTRY_ROOT_HANDLE_H

#include <windows.h>

#include "registry_roots.h"

namespace cecompat {

inline HKEY RootHandle(RootKey root) noexcept {
    switch (root) {
    case RootKey::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RootKey::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RootKey::CurrentUser: return HKEY_CURRENT_USER;
    case RootKey::Users: return HKEY_USERS;
    }
    return HKEY_CLASSES_ROOT;
}

} // namespace cecompat

#endif // CECOMPAT_REGISTRY_ROOT_HANDLE_H
