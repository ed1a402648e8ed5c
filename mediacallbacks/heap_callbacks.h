// The one AllocProc/FreeProc pair on the C heap, for the tools, vx7's probe shell, the
// benchmarks and the tests. Internal: not one of the library's installed headers (the
// plain C clients of the installed library keep a pair of their own).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "mediacallbacks.h"

namespace media {

// Stores the block (none on failure) and answers 0, or kProbeErrNoMemory (-1). A request
// for no bytes still gets a block of its own, not "no memory".
inline int HeapAllocProc(void *, int zeroFill, uint32_t size, void **block) {
    const size_t bytes = size ? size : 1;
    *block = zeroFill ? std::calloc(1, bytes) : std::malloc(bytes);
    return *block ? kMediaNoError : kProbeErrNoMemory;
}

// Accepts none.
inline void HeapFreeProc(void *, void *block) { std::free(block); }

} // namespace media
