#include "arena_heap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX7_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VX7_ARENA_ASAN 1
#endif

#ifdef VX7_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define VX7_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define VX7_NO_ASAN
#endif

namespace testsupport {

namespace {

constexpr size_t kAlign = 16;
constexpr uint64_t kLive = 0x6c6976652d626c6bu;  // "live-blk"
constexpr uint64_t kFreed = 0x66726565642d626cu; // "freed-bl"
// The sanitizer's own malloc fills the first 4 KiB of a block with 0xbe; so does this heap,
// so that a parse that reads what it never wrote behaves the same from run to run.
constexpr size_t kFillLimit = 4096;
constexpr uint8_t kFillByte = 0xbe;

// In front of every block, inside its left gap: only this file reads it.
struct Header {
    uint64_t size;
    uint64_t state;
};
static_assert(sizeof(Header) == kAlign);

uint8_t *gRegion = nullptr;
size_t gUsed = 0; // bytes of the region that the current heap has carved
bool gActive = false;

uint8_t *Region() {
    if (!gRegion) {
        void *p = mmap(nullptr, ArenaHeap::kRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (p == MAP_FAILED) {
            std::fputs("arena heap: no region\n", stderr);
            std::abort();
        }
        gRegion = static_cast<uint8_t *>(p);
    }
    return gRegion;
}

bool InRegion(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    return gRegion && b >= gRegion && b < gRegion + ArenaHeap::kRegionSize;
}

constexpr size_t RoundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// The gap behind a block grows with it, as the sanitizer's redzones do.
constexpr size_t RightGap(size_t size) { return std::clamp(RoundUp(size / 8), size_t{32}, size_t{2048}); }

VX7_NO_ASAN Header ReadHeader(const uint8_t *block) {
    Header h;
    std::memcpy(&h, block - sizeof(Header), sizeof h);
    return h;
}

VX7_NO_ASAN void WriteHeader(uint8_t *block, Header h) { std::memcpy(block - sizeof(Header), &h, sizeof h); }

[[noreturn]] void BadFree(const void *block) {
    std::fprintf(stderr, "arena heap: free of %p, which is no live block (freed twice?)\n", block);
    std::abort();
}

} // namespace

ArenaHeap::ArenaHeap() {
    if (gActive) {
        std::fputs("arena heap: a second heap while one is in use\n", stderr);
        std::abort();
    }
    Region();
    gActive = true;
    gUsed = 0;
}

ArenaHeap::~ArenaHeap() {
    // Everything carved becomes unaddressable again, for the next heap's gaps.
    ASAN_POISON_MEMORY_REGION(gRegion, gUsed);
    gUsed = 0;
    gActive = false;
}

int ArenaAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block) {
    ArenaHeap &heap = *static_cast<ArenaHeap *>(allocRefcon);
    CountingAllocator &a = heap.counting;
    if (heap.reportAbove != 0 && size > heap.reportAbove) {
        std::fprintf(stderr, "arena heap: a block of %u bytes asked for, more than the input allows (%llu)\n", size,
                     static_cast<unsigned long long>(heap.reportAbove));
        std::abort();
    }
    ++a.allocations;
    if (a.failAt != 0 && a.allocations == a.failAt) return a.failureCode;
    if (a.largestBlock != 0 && size > a.largestBlock) return a.failureCode;

    const size_t start = gUsed + sizeof(Header);
    const size_t end = RoundUp(start + size) + RightGap(size);
    uint8_t *user = nullptr;
    if (end <= ArenaHeap::kRegionSize) {
        user = gRegion + start;
        ASAN_POISON_MEMORY_REGION(gRegion + gUsed, end - gUsed);
        WriteHeader(user, {size, kLive});
        ASAN_UNPOISON_MEMORY_REGION(user, size);
        gUsed = end;
    } else {
        // The sanitizer's own block, with the header in front of it made unaddressable.
        auto *raw = static_cast<uint8_t *>(std::malloc(sizeof(Header) + size));
        if (!raw) return -1;
        user = raw + sizeof(Header);
        WriteHeader(user, {size, kLive});
        ASAN_POISON_MEMORY_REGION(raw, sizeof(Header));
    }
    if (zeroFill) std::memset(user, 0, size);
    else std::memset(user, kFillByte, std::min<size_t>(size, kFillLimit));
    ++a.live;
    a.bytesLive += size;
    a.peakBytes = std::max(a.peakBytes, a.bytesLive);
    *block = user;
    return 0;
}

void ArenaFree(void *allocRefcon, void *block) {
    if (!block) return;
    CountingAllocator &a = static_cast<ArenaHeap *>(allocRefcon)->counting;
    auto *user = static_cast<uint8_t *>(block);
    uint64_t size = 0;
    if (InRegion(block)) {
        const size_t offset = static_cast<size_t>(user - gRegion);
        if (offset < sizeof(Header) || offset > gUsed || offset % kAlign != 0) BadFree(block);
        Header h = ReadHeader(user);
        if (h.state != kLive) BadFree(block);
        size = h.size;
        h.state = kFreed;
        WriteHeader(user, h);
        ASAN_POISON_MEMORY_REGION(user, size); // a use after the release is reported
    } else {
        // The sanitizer checks that this is a block of its own, freed once.
        const Header h = ReadHeader(user);
        if (h.state != kLive) BadFree(block);
        size = h.size;
        ASAN_UNPOISON_MEMORY_REGION(user - sizeof(Header), sizeof(Header));
        std::free(user - sizeof(Header));
    }
    a.bytesLive -= size;
    --a.live;
}

} // namespace testsupport
