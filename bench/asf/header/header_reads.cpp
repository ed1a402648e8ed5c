// What ASFDemuxerNew reads of a file: read calls and bytes against the file's size.
// usage: asf_header_reads [FILE...]   (default: every file of the ASF fixtures)
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "asfdemuxer.h"
#include "test_callbacks.h"

namespace {

// Runs ASFDemuxerNew on one file after another, each loaded into memory first, and prints a table
// row for each. CountedRead tallies the demuxer's requests in Counted and lets the wrapped memory
// reader serve them. Reader and allocator are made anew for each file, so no count carries over to
// the next row.
struct Counted {
    testsupport::MemoryReader inner;
    uint64_t bytes = 0;
    uint64_t furthest = 0;
};

// The tally comes before the read, so a failing request counts with its full size too.
int CountedRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *c = static_cast<Counted *>(refcon);
    c->bytes += size;
    c->furthest = std::max(c->furthest, offset + size);
    return testsupport::MemoryRead(&c->inner, buffer, offset, size);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) {
        const auto dir = std::filesystem::path(testsupport::FixturesDir()) / "asf";
        std::error_code ec;
        // Given an error code, a missing directory yields no entries instead of an exception, and
        // only the table's heading appears.
        for (const auto &e : std::filesystem::directory_iterator(dir, ec)) files.push_back(e.path().string());
        // Directory order is unspecified; sorting keeps the rows comparable between runs.
        std::sort(files.begin(), files.end());
    }
    std::printf("%-40s %12s %8s %12s %8s %12s %10s\n", "file", "size", "reads", "bytes read", "% read", "furthest",
                "allocs");
    for (const std::string &path : files) {
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
        Counted reader;
        reader.inner.bytes = bytes;
        testsupport::CountingAllocator alloc;
        ASFDemuxerRecord *d = nullptr;
        const int err = ASFDemuxerNew(&d, bytes.size(), CountedRead, &reader, testsupport::CountingAlloc,
                                      testsupport::CountingFree, &alloc);
        ASFDemuxerDispose(d);
        // Bytes read twice count twice, so the percentage can pass 100; an empty file shows 0
        // rather than dividing by zero.
        std::printf("%-40s %12zu %8ld %12" PRIu64 " %7.2f%% %12" PRIu64 " %10ld%s\n",
                    std::filesystem::path(path).filename().string().c_str(), bytes.size(), reader.inner.reads,
                    reader.bytes, bytes.empty() ? 0.0 : 100.0 * static_cast<double>(reader.bytes) / bytes.size(),
                    reader.furthest, alloc.allocations, err != 0 ? (" error " + std::to_string(err)).c_str() : "");
    }
    return 0;
}
