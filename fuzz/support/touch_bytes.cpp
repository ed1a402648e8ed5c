#include <cstdint>

#include "fuzz_checks.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX7_TOUCH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VX7_TOUCH_ASAN 1
#endif

#ifdef VX7_TOUCH_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace testsupport {

namespace {
volatile uint8_t gSink;
}

void TouchBytes(const void *p, size_t n) {
    if (n == 0) return;
    const auto *bytes = static_cast<const uint8_t *>(p);
#ifdef VX7_TOUCH_ASAN
    // The first byte that may not be read, read: the sanitizer's report names it and its block.
    if (const void *bad = __asan_region_is_poisoned(const_cast<uint8_t *>(bytes), n))
        gSink = *static_cast<const volatile uint8_t *>(bad);
#else
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    gSink = sum;
#endif
}

} // namespace testsupport
