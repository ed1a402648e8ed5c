/*
 * Puts calloc, malloc and free behind the callback signatures, ignoring the refcon; *block is
 * written only on success.
 */
#include "heap_callbacks.h"

#include <cstdlib>

#include "mediacallbacks.h"

int HeapAllocProc(void *, int zeroFill, uint32_t size, void **block) {
    const size_t bytes = size ? size : 1;
    void *p = zeroFill ? std::calloc(1, bytes) : std::malloc(bytes);
    if (!p) return kProbeErrNoMemory;
    *block = p;
    return 0;
}

void HeapFreeProc(void *, void *block) { std::free(block); }
