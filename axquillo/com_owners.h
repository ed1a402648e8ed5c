// Owners for COM pointers, BSTRs and VARIANTs, as further kinds of the one handle-owner
// template: every early return releases what was obtained.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "unique_handle.h"

namespace quillo {

namespace traits {

template <typename Interface>
struct ComPointer {
    using type = Interface *;
    static Interface *Invalid() noexcept { return nullptr; }
    static bool IsValid(Interface *p) noexcept { return p != nullptr; }
    static void Close(Interface *p) noexcept { p->Release(); }
};

struct Bstr {
    using type = BSTR;
    static BSTR Invalid() noexcept { return nullptr; }
    static bool IsValid(BSTR b) noexcept { return b != nullptr; }
    static void Close(BSTR b) noexcept { ::SysFreeString(b); }
};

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

template <typename Interface>
using com_ptr = cecompat::unique_any<traits::ComPointer<Interface>>;
using unique_bstr = cecompat::unique_any<traits::Bstr>;
using unique_variant = cecompat::unique_any<traits::Variant>;

// For QueryInterface-style out-parameters: QueryInterface(iid, PutVoid(p)).
template <typename Interface>
void **PutVoid(com_ptr<Interface> &owner) noexcept
{
    return reinterpret_cast<void **>(owner.put());
}

// A new reference to `p`, owned.
template <typename Interface>
com_ptr<Interface> AddRefed(Interface *p) noexcept
{
    if (p != nullptr) p->AddRef();
    return com_ptr<Interface>(p);
}

}  // namespace quillo
