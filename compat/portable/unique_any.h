// Move-only owners: one template, one small traits record per kind, so that every early
// return releases what was opened. Header-only, without windows.h and free of the C++
// runtime (no exceptions, no allocation): the Win32 kinds (unique_handle.h) and native code
// (the tools' file descriptors) share it, and so does code that has no CRT start-up.
#ifndef CECOMPAT_UNIQUE_ANY_H
#define CECOMPAT_UNIQUE_ANY_H

#include <stdlib.h>
#include <unistd.h>

namespace cecompat {

// Traits: `type`, `Invalid()` (the value an empty owner holds), `IsValid(v)` and `Close(v)`.
template <typename Traits>
class unique_any {
public:
    using pointer = typename Traits::type;

    unique_any() noexcept = default;
    explicit unique_any(pointer value) noexcept : value_(value) {}
    unique_any(const unique_any &) = delete;
    unique_any &operator=(const unique_any &) = delete;
    unique_any(unique_any &&other) noexcept : value_(other.release()) {}
    unique_any &operator=(unique_any &&other) noexcept {
        if (this != &other) { reset(other.release()); }
        return *this;
    }
    ~unique_any() { reset(); }

    [[nodiscard]] pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return Traits::IsValid(value_); }
    // Compares the held value itself (fd == -1), owning or not.
    friend bool operator==(const unique_any &owner, pointer value) noexcept { return owner.value_ == value; }
    // For owners of interface pointers: owner->Method().
    pointer operator->() const noexcept { return value_; }

    // Gives up ownership without closing.
    [[nodiscard]] pointer release() noexcept {
        pointer value = value_;
        value_ = Traits::Invalid();
        return value;
    }

    void reset(pointer value = Traits::Invalid()) noexcept {
        pointer old = value_;
        value_ = value;
        if (Traits::IsValid(old)) { Traits::Close(old); }
    }

    // For out-parameters (RegOpenKeyExW(..., key.put())): closes the current value first.
    [[nodiscard]] pointer *put() noexcept {
        reset();
        return &value_;
    }

private:
    pointer value_ = Traits::Invalid();
};

namespace traits {

// The kinds whose empty value is null: a kind adds only how a value is given back.
template <typename T>
struct NullIsEmpty {
    using type = T;
    static T Invalid() noexcept { return nullptr; }
    static bool IsValid(T value) noexcept { return value != nullptr; }
};

// File descriptors from open(): -1 when there is none.
struct Fd {
    using type = int;
    static int Invalid() noexcept { return -1; }
    static bool IsValid(int fd) noexcept { return fd >= 0; }
    static void Close(int fd) noexcept { ::close(fd); }
};

// Blocks from the C heap (malloc, calloc, realloc).
template <typename T>
struct CHeapBlock : NullIsEmpty<T *> {
    static void Close(T *p) noexcept { ::free(p); }
};

} // namespace traits

using unique_fd = unique_any<traits::Fd>;
template <typename T>
using unique_cheap = unique_any<traits::CHeapBlock<T>>;

} // namespace cecompat

#endif // CECOMPAT_UNIQUE_ANY_H
