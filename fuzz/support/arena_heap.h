// A client heap for fuzz targets whose parsers take many blocks per input. Blocks are carved
// one after the other from one region of memory that every input uses again, each between
// gaps that the address sanitizer is told to treat as unaddressable, and unaddressable
// again once freed (until the heap ends). So an access outside a live block or after its
// release is still reported, and a double free aborts, but no block costs the sanitizer's
// own allocator a fresh page: its quarantine, which keeps freed memory out of use for
// hundreds of megabytes, made each block of a parse a page fault.
//
// What it counts and refuses is a CountingAllocator's (`live`, `failAt`, `largestBlock`).
// One heap at a time: a heap ends before the next begins (one per input).
#pragma once

#include <cstddef>
#include <cstdint>

#include "test_callbacks.h"

namespace testsupport {

class ArenaHeap {
public:
    ArenaHeap();
    ~ArenaHeap();
    ArenaHeap(const ArenaHeap &) = delete;
    ArenaHeap &operator=(const ArenaHeap &) = delete;

    CountingAllocator counting;

    // Nonzero: a request for a larger block is a finding, reported on stderr and ended with
    // an abort (a parser that asks for more than its input backs), not a failure to hand back.
    uint64_t reportAbove = 0;

    // Bytes the region holds; a block that does not fit comes from malloc.
    static constexpr size_t kRegionSize = size_t{128} << 20;
};

// AllocProc/FreeProc over an ArenaHeap (the refcon).
int ArenaAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block);
void ArenaFree(void *allocRefcon, void *block);

} // namespace testsupport
