// Counting, failure-injecting ReadProc/AllocProc/FreeProc for parser tests.
// Every block is a separate malloc of exactly the requested size, so the
// sanitizers catch any access outside it; `live` proves nothing is leaked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mediacallbacks.h"

namespace testsupport {

struct CountingAllocator {
    long live = 0;             // blocks handed out and not yet freed
    long allocations = 0;      // calls to Alloc so far
    long failAt = 0;           // 1-based call number that fails; 0 = never
    int failureCode = -108;    // what a failing call returns
    uint64_t largestBlock = 0; // larger requests fail with failureCode; 0 = no limit
    uint64_t bytesLive = 0;
    uint64_t peakBytes = 0;
};

int CountingAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block);
void CountingFree(void *allocRefcon, void *block);

// A CountingAllocator that also remembers, per call, whether a zero-filled block was asked for.
struct RecordingAllocator {
    CountingAllocator counting;
    std::vector<int> zeroFill;
};

int RecordingAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block);
void RecordingFree(void *allocRefcon, void *block);

// Serves reads from memory; a read past the end answers -49, as the probe's does.
struct MemoryReader {
    std::span<const uint8_t> bytes;
    long reads = 0;  // calls so far
    long failAt = 0; // 1-based call number that fails; 0 = never
    int failureCode = -36;
    int pastEndCode = -49;
};

int MemoryRead(void *readRefcon, void *buffer, uint64_t offset, uint32_t size);

// Whole file into memory; empty on failure.
std::vector<uint8_t> ReadFileBytes(const std::string &path);

// Folder of media fixtures made by scripts/fixtures (VX7_FIXTURES_DIR at build time,
// overridden by the environment variable of the same name).
std::string FixturesDir();

} // namespace testsupport
