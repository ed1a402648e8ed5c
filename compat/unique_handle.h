// One move-only owner per Win32 resource kind, built from one template, so that every
// early return closes what was opened.
#pragma once

#include <windows.h>

#include <utility>

namespace compat {

// Traits: `type`, `static void close(type)`, `static bool valid(type)`.
template <typename Traits>
class unique_any {
    using T = typename Traits::type;

public:
    unique_any() = default;
    explicit unique_any(T value) : value_(value) {}
    unique_any(const unique_any &) = delete;
    unique_any &operator=(const unique_any &) = delete;
    unique_any(unique_any &&other) noexcept : value_(std::exchange(other.value_, T{})) {}
    unique_any &operator=(unique_any &&other) noexcept {
        if (this != &other) reset(std::exchange(other.value_, T{}));
        return *this;
    }
    ~unique_any() { reset(); }

    static bool valid(T value) { return Traits::valid(value); }
    explicit operator bool() const { return valid(value_); }
    T get() const { return value_; }
    // For out-parameters: releases the current value first.
    T *put() {
        reset();
        return &value_;
    }
    T release() { return std::exchange(value_, T{}); }
    void reset(T value = T{}) {
        T old = std::exchange(value_, value);
        if (valid(old)) Traits::close(old);
    }

private:
    T value_{};
};

// Both null and INVALID_HANDLE_VALUE mean "none": CreateFile and the rest disagree.
struct KernelHandleTraits {
    using type = HANDLE;
    static void close(HANDLE h) { ::CloseHandle(h); }
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};
struct RegistryKeyTraits {
    using type = HKEY;
    static void close(HKEY k) { ::RegCloseKey(k); }
    static bool valid(HKEY k) { return k != nullptr; }
};

using unique_handle = unique_any<KernelHandleTraits>;
using unique_hkey = unique_any<RegistryKeyTraits>;

} // namespace compat
