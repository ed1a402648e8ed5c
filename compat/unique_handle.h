// Move-only owners for Windows handles: one template, one small traits record per kind,
// so that every early return releases what was opened. Header-only and free of the C++
// runtime (no exceptions, no allocation), usable in code that has no CRT start-up.
#ifndef CECOMPAT_UNIQUE_HANDLE_H
#define CECOMPAT_UNIQUE_HANDLE_H

#include <windows.h>

#include "cecompat.h"

namespace cecompat {

// Traits: `type`, `Invalid()` (the value an empty owner holds), `IsValid(v)` and `Close(v)`.
template <typename Traits>
class unique_any {
public:
    using pointer = typename Traits::type;

    unique_any() noexcept = default;
    explicit unique_any(pointer value) noexcept : value_(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~unique_any() { reset(); }

    [[nodiscard]] pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return Traits::IsValid(value_); }
    // For owners of interface pointers: owner->Method().
    pointer operator->() const noexcept { return value_; }

    // Gives up ownership without closing.
    [[nodiscard]] pointer release() noexcept
    {
        pointer value = value_;
        value_ = Traits::Invalid();
        return value;
    }

    void reset(pointer value = Traits::Invalid()) noexcept
    {
        pointer old = value_;
        value_ = value;
        if (Traits::IsValid(old)) {
            Traits::Close(old);
        }
    }

    // For out-parameters (RegOpenKeyExW(..., key.put())): closes the current value first.
    [[nodiscard]] pointer* put() noexcept
    {
        reset();
        return &value_;
    }

private:
    pointer value_ = Traits::Invalid();
};

namespace traits {

// Kernel handles whose failure value is NULL (events, mutexes, mappings, processes, threads).
struct Handle {
    using type = HANDLE;
    static HANDLE Invalid() noexcept { return nullptr; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};

// Files: CreateFileW fails with INVALID_HANDLE_VALUE.
struct FileHandle {
    using type = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};

struct Hkey {
    using type = HKEY;
    static HKEY Invalid() noexcept { return nullptr; }
    static bool IsValid(HKEY h) noexcept { return h != nullptr; }
    static void Close(HKEY h) noexcept { ::RegCloseKey(h); }
};

struct MappedView {
    using type = void*;
    static void* Invalid() noexcept { return nullptr; }
    static bool IsValid(void* p) noexcept { return p != nullptr; }
    static void Close(void* p) noexcept { ::UnmapViewOfFile(p); }
};

// Message queue ends from CreateMsgQueue.
struct MsgQueue {
    using type = HANDLE;
    static HANDLE Invalid() noexcept { return nullptr; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr; }
    static void Close(HANDLE h) noexcept { ::CloseMsgQueue(h); }
};

// COM interface pointers: one reference, given back with Release.
template <typename Interface>
struct ComPointer {
    using type = Interface*;
    static Interface* Invalid() noexcept { return nullptr; }
    static bool IsValid(Interface* p) noexcept { return p != nullptr; }
    static void Close(Interface* p) noexcept { p->Release(); }
};

struct Bstr {
    using type = BSTR;
    static BSTR Invalid() noexcept { return nullptr; }
    static bool IsValid(BSTR s) noexcept { return s != nullptr; }
    static void Close(BSTR s) noexcept { ::SysFreeString(s); }
};

}  // namespace traits

using unique_handle = unique_any<traits::Handle>;
using unique_hfile = unique_any<traits::FileHandle>;
using unique_hkey = unique_any<traits::Hkey>;
using unique_view = unique_any<traits::MappedView>;
using unique_msgqueue = unique_any<traits::MsgQueue>;
template <typename Interface>
using unique_com = unique_any<traits::ComPointer<Interface>>;
using unique_bstr = unique_any<traits::Bstr>;

}  // namespace cecompat

#endif  // CECOMPAT_UNIQUE_HANDLE_H
