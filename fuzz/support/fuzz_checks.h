// What the fuzz targets share to check what the code under test gives them.
#pragma once

#include <cstddef>
#include <cstdlib>

// The targets' own checks are left out of the coverage instrumentation: they run for every
// sample, block and key that a parse gives, where tracing their comparisons costs more than
// the code under test, and their branches would give the fuzzer features of the checker
// rather than of that code.
#define VX7_CHECKER __attribute__((no_sanitize("coverage")))

namespace testsupport {

// Ends the run when a promise of the code under test is broken.
VX7_CHECKER inline void Check(bool holds) {
    if (!holds) std::abort();
}

// Reads [p, p + n) as a client may: a byte outside a live block is reported by the address
// sanitizer as a read of that byte. One check for the whole range rather than one per byte.
void TouchBytes(const void *p, size_t n);

} // namespace testsupport
