// The whole decision over arbitrary bytes: sniff, ASF, movie and the FLV walk. A read
// outside the input or a lost block aborts; the verdict must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mediaprobe.h"
#include "test_callbacks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    testsupport::MemoryReader reader;
    reader.bytes = {data, size};
    // Claimed sizes of gigabytes would exhaust the fuzzer's memory; no block of a parse is
    // much larger than the file.
    testsupport::CountingAllocator heap;
    heap.largestBlock = size * 4 + 4096;
    ProbeVerdict verdict;
    if (ProbeDecide(testsupport::MemoryRead, &reader, size, testsupport::CountingAlloc, testsupport::CountingFree,
                    &heap, &verdict) != 0)
        std::abort();
    if (heap.live != 0) std::abort();
    if (verdict.playable != 0 && verdict.playable != 1) std::abort();
    if (verdict.container < kProbeContainerNone || verdict.container > kProbeContainerFLV) std::abort();
    if (std::memchr(verdict.reason, 0, sizeof verdict.reason) == nullptr) std::abort();
    if ((verdict.reason[0] != 0) == (verdict.playable != 0)) std::abort();
    return 0;
}
