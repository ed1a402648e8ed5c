// COM beside the owners: the VARIANT owner, and QueryInterface into an owner. Header-only;
// for C++ code (the control, the configuration manager's stand-in, the setup host).
#ifndef CECOMPAT_COM_OWNERS_H
#define CECOMPAT_COM_OWNERS_H

#include <windows.h>
#include <oleauto.h>

#include "unique_handle.h"

namespace cecompat {

namespace traits {

// The VARIANT is held by value; clearing a copy frees what the original refers to.
struct Variant {
    using type = VARIANT;
    static VARIANT Invalid() noexcept {
        VARIANT v = {};
        ::VariantInit(&v);
        return v;
    }
    static bool IsValid(const VARIANT &v) noexcept { return v.vt != VT_EMPTY; }
    static void Close(VARIANT v) noexcept { ::VariantClear(&v); }
};

} // namespace traits

using unique_variant = unique_any<traits::Variant>;

// For QueryInterface-style out-parameters: QueryInterface(iid, PutVoid(p)).
template <typename Interface>
void **PutVoid(unique_com<Interface> &owner) noexcept {
    return reinterpret_cast<void **>(owner.put());
}

// `object`'s `Interface`, owned; empty when it has none (or there is no object).
template <typename Interface>
unique_com<Interface> Query(IUnknown *object, REFIID iid) noexcept {
    unique_com<Interface> result;
    if (object != nullptr) object->QueryInterface(iid, PutVoid(result));
    return result;
}

// A new reference to `p`, owned.
template <typename Interface>
unique_com<Interface> AddRefed(Interface *p) noexcept {
    if (p != nullptr) p->AddRef();
    return unique_com<Interface>(p);
}

} // namespace cecompat

#endif // CECOMPAT_COM_OWNERS_H
