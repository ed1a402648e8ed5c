// Owners for COM pointers, BSTRs (both from compat) and VARIANTs, as kinds of the one
// handle-owner template: every early return releases what was obtained.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "unique_handle.h"

namespace quillo {

namespace traits {

// The VARIANT is held by value; clearing a copy frees what the original refers to.
struct Variant {
    using type = VARIANT;
    static VARIANT Invalid() noexcept
    {
        VARIANT v = {};
        ::VariantInit(&v);
        return v;
    }
    static bool IsValid(const VARIANT &v) noexcept { return v.vt != VT_EMPTY; }
    static void Close(VARIANT v) noexcept { ::VariantClear(&v); }
};

}  // namespace traits

using cecompat::unique_bstr;
using cecompat::unique_com;
using unique_variant = cecompat::unique_any<traits::Variant>;

// For QueryInterface-style out-parameters: QueryInterface(iid, PutVoid(p)).
template <typename Interface>
void **PutVoid(unique_com<Interface> &owner) noexcept
{
    return reinterpret_cast<void **>(owner.put());
}

// `object`'s `Interface`, owned; empty when it has none (or there is no object).
template <typename Interface>
unique_com<Interface> Query(IUnknown *object, REFIID iid) noexcept
{
    unique_com<Interface> result;
    if (object != nullptr) object->QueryInterface(iid, PutVoid(result));
    return result;
}

// A new reference to `p`, owned.
template <typename Interface>
unique_com<Interface> AddRefed(Interface *p) noexcept
{
    if (p != nullptr) p->AddRef();
    return unique_com<Interface>(p);
}

}  // namespace quillo
