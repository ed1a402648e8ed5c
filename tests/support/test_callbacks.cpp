/*
 * Implements the allocation and read callbacks that tests hand to a parser, with the state behind
 * the refcon pointer. Allocation and free keep matching counts through a hidden header before each
 * block; the recording pair adds a log and delegates to the counting pair.
 */
#include "test_callbacks.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {
// Each block carries its size in front so that Free can keep byte counts.
struct BlockHeader {
    uint64_t size;
    // Brings the header to 16 bytes, so the pointer handed out keeps malloc's alignment up to that
    // size.
    uint64_t pad;
};
} // namespace

int CountingAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block) {
    auto *a = static_cast<CountingAllocator *>(allocRefcon);
    // Counted before the checks, so refused calls count too: with failAt 3 the third call fails
    // and the fourth can succeed again.
    ++a->allocations;
    if (a->failAt != 0 && a->allocations == a->failAt) return a->failureCode;
    if (a->largestBlock != 0 && size > a->largestBlock) return a->failureCode;
    auto *raw = static_cast<unsigned char *>(std::malloc(sizeof(BlockHeader) + size));
    if (!raw) return -1;
    auto *header = reinterpret_cast<BlockHeader *>(raw);
    header->size = size;
    void *user = raw + sizeof(BlockHeader);
    if (zeroFill) std::memset(user, 0, size);
    ++a->live;
    a->bytesLive += size;
    if (a->bytesLive > a->peakBytes) a->peakBytes = a->bytesLive;
    *block = user;
    return 0;
}

void CountingFree(void *allocRefcon, void *block) {
    if (!block) return;
    auto *a = static_cast<CountingAllocator *>(allocRefcon);
    auto *raw = static_cast<unsigned char *>(block) - sizeof(BlockHeader);
    a->bytesLive -= reinterpret_cast<BlockHeader *>(raw)->size;
    --a->live;
    std::free(raw);
}

// The flag is logged before the attempt, so refused requests appear in the list as well.
int RecordingAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block) {
    auto *r = static_cast<RecordingAllocator *>(allocRefcon);
    r->zeroFill.push_back(zeroFill);
    return CountingAlloc(&r->counting, zeroFill, size, block);
}

void RecordingFree(void *allocRefcon, void *block) {
    CountingFree(&static_cast<RecordingAllocator *>(allocRefcon)->counting, block);
}

int MemoryRead(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *r = static_cast<MemoryReader *>(readRefcon);
    ++r->reads;
    if (r->failAt != 0 && r->reads == r->failAt) return r->failureCode;
    // Testing offset first keeps the subtraction from wrapping. With 10 bytes, offset 8 and size 3
    // fails since 3 > 2, while offset 10 and size 0 succeeds.
    if (offset > r->bytes.size() || size > r->bytes.size() - offset) return r->pastEndCode;
    if (size) std::memcpy(buffer, r->bytes.data() + offset, size);
    return 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FixturesDir() {
    // A variable that is set but empty counts as unset.
    if (const char *env = std::getenv("VX7_FIXTURES_DIR"); env && *env) return env;
#ifdef VX7_FIXTURES_DIR
    return VX7_FIXTURES_DIR;
#else
    return "fixtures";
#endif
}

} // namespace testsupport
