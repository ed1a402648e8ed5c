// The whole decision over arbitrary bytes: sniff, ASF, movie and the FLV walk. A read
// outside the input or a lost block aborts; the verdict must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mediaprobe.h"
#include "test_callbacks.h"

namespace {

struct Heap {
    testsupport::CountingAllocator counting;
    uint64_t cap = 0;
};

// Claimed sizes of gigabytes would exhaust the fuzzer's memory; no block of a parse is
// much larger than the file.
int CappedAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    auto *heap = static_cast<Heap *>(refcon);
    if (size > heap->cap) return -108;
    return testsupport::CountingAlloc(&heap->counting, zeroFill, size, block);
}

void Free(void *refcon, void *block) { testsupport::CountingFree(&static_cast<Heap *>(refcon)->counting, block); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    testsupport::MemoryReader reader;
    reader.bytes = {data, size};
    Heap heap;
    heap.cap = size * 4 + 4096;
    ProbeVerdict verdict;
    if (ProbeDecide(testsupport::MemoryRead, &reader, size, CappedAlloc, Free, &heap, &verdict) != 0) std::abort();
    if (heap.counting.live != 0) std::abort();
    if (verdict.playable != 0 && verdict.playable != 1) std::abort();
    if (verdict.container < kProbeContainerNone || verdict.container > kProbeContainerFLV) std::abort();
    if (std::memchr(verdict.reason, 0, sizeof verdict.reason) == nullptr) std::abort();
    if ((verdict.reason[0] != 0) == (verdict.playable != 0)) std::abort();
    return 0;
}
