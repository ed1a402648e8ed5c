// Real files (made by ffmpeg) and one crafted file with every object ffmpeg does not write:
// they parse, and every failing allocation or read along the way gives the documented
// result and leaves no block behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "parsed.h"

namespace asftest {
namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The iterator takes an error_code, so a missing directory gives an empty loop instead of an
// exception, and the crafted file is then the sole input. The fault-injection tests would run on
// it alone without complaint; the size check in EveryFileParses is what reports the missing
// fixtures.
std::vector<Input> Inputs() {
    std::vector<Input> inputs;
    const std::filesystem::path dir = std::filesystem::path(testsupport::FixturesDir()) / "asf";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) {
            inputs.push_back({entry.path().filename().string(), testsupport::ReadFileBytes(entry.path().string())});
        }
    }
    // Directory order is unspecified, so sorting keeps the order of runs and failure messages
    // stable. The crafted file is added afterwards and stays last.
    std::sort(inputs.begin(), inputs.end(), [](const Input &a, const Input &b) { return a.name < b.name; });
    inputs.push_back({"crafted", RichCraftedFile()});
    return inputs;
}

TEST(AsfHeaderFixtures, EveryFileParses) {
    const auto inputs = Inputs();
    // The crafted file is in the list regardless, so 6 asks for at least five files from the
    // directory.
    ASSERT_GE(inputs.size(), 6u) << "ffmpeg fixtures missing from " << testsupport::FixturesDir();
    for (const Input &in : inputs) {
        SCOPED_TRACE(in.name);
        Parsed p(in.bytes);
        // Fatal, because the checks below dereference the demuxer, which is expected to be null
        // after a failed parse.
        ASSERT_EQ(p.result, 0);
        EXPECT_NE(p.demuxer->streams, nullptr);
        EXPECT_NE(p.demuxer->firstPacketOffset, 0u);
        EXPECT_NE(p.demuxer->maxDataPacketSize, 0u);
    }
}

TEST(AsfHeaderFixtures, CraftedFileCarriesEveryObjectKind) {
    Parsed p(RichCraftedFile());
    ASSERT_EQ(p.result, 0);
    const ASFDemuxerRecord &d = *p.demuxer;
    // The comparison is order-sensitive: stream 2 has to come before stream 1.
    EXPECT_EQ(p.streamNumbers(), (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(p.stream(1)->encrypted, 1);
    EXPECT_EQ(p.stream(2)->encrypted, 0);
    ASSERT_NE(p.stream(2)->extension, nullptr);
    // The unit is 100 ns, so 400000 is 40 ms a frame, or 25 frames a second.
    EXPECT_EQ(p.stream(2)->extension->averageTimePerFrame, 400000u);
    ASSERT_NE(p.stream(1)->extension, nullptr);
    EXPECT_EQ(d.title, nullptr);
    EXPECT_EQ(Ascii(d.author), "Author");
    EXPECT_EQ(Ascii(d.description), "Description");
    EXPECT_EQ(d.contentDescriptorCount, 3);
    EXPECT_EQ(d.metadataDescriptorCount, 2);
    EXPECT_EQ(d.libraryDescriptorCount, 2);
    ASSERT_NE(d.exclusions, nullptr);
    ASSERT_NE(d.exclusions->next, nullptr);
    EXPECT_NE(d.simpleIndexOffset, 0u);
    EXPECT_NE(d.indexObjectOffset, 0u);
}

// The clean run's string presence, to tell an optional string copy from the rest.
struct Strings {
    bool present[5];
    explicit Strings(const ASFDemuxerRecord &d)
        : present{d.title != nullptr, d.author != nullptr, d.copyright != nullptr, d.description != nullptr,
                  d.rating != nullptr} {}
    // Counts strings the clean run had and this record lacks. A string absent from both adds
    // nothing: the crafted file has no title even in a clean run, so its null title is not taken
    // for a lost copy.
    int missingComparedTo(const Strings &clean) const {
        int missing = 0;
        for (int i = 0; i < 5; ++i) missing += clean.present[i] && !present[i];
        return missing;
    }
};

// A clean run counts the allocations, then the file is parsed once more for each of them with that
// one failing. This relies on the parse being deterministic, so that allocation k is the same
// request in every run.
TEST(AsfHeaderFixtures, FailedAllocationIsTheResultUnlessOnlyAStringCopyFailed) {
    for (const Input &in : Inputs()) {
        long allocations = 0;
        std::optional<Strings> clean;
        {
            Parsed p(in.bytes);
            ASSERT_EQ(p.result, 0) << in.name;
            allocations = p.alloc.allocations;
            // Strings keeps five flags and no pointers, so it stays usable after the closing brace
            // destroys p. It has no default constructor, hence the optional declared outside the
            // block.
            clean.emplace(*p.demuxer);
        }
        for (long k = 1; k <= allocations; ++k) {
            SCOPED_TRACE(in.name + ": allocation " + std::to_string(k) + " fails");
            testsupport::CountingAllocator alloc;
            alloc.failAt = k;
            testsupport::MemoryReader reader{in.bytes};
            ASFDemuxerRecord *d = nullptr;
            const int result = ASFDemuxerNew(&d, in.bytes.size(), testsupport::MemoryRead, &reader,
                                             testsupport::CountingAlloc, testsupport::CountingFree, &alloc);
            if (result == 0) {
                ASSERT_NE(d, nullptr);
                // Exactly 1: a count of 0 would mean that some other failed allocation was
                // swallowed, and 2 or more that one failed copy cost further strings.
                EXPECT_EQ(Strings(*d).missingComparedTo(*clean), 1) << "success only when a string copy failed";
            } else {
                // The allocator's own code has to come back unchanged, not translated into a
                // parser error.
                EXPECT_EQ(result, alloc.failureCode);
                EXPECT_EQ(d, nullptr);
            }
            // Runs on both paths, so after a failure it is handed the null record.
            ASFDemuxerDispose(d);
            EXPECT_EQ(alloc.live, 0);
        }
    }
}

// Same scheme as for allocations, but without the exception for strings: whichever read fails, its
// code is the result and no record is returned, so there is nothing to dispose of before the live
// count is checked.
TEST(AsfHeaderFixtures, FailedReadIsTheResult) {
    for (const Input &in : Inputs()) {
        long reads = 0;
        {
            Parsed p(in.bytes);
            ASSERT_EQ(p.result, 0) << in.name;
            reads = p.reader.reads;
        }
        for (long k = 1; k <= reads; ++k) {
            SCOPED_TRACE(in.name + ": read " + std::to_string(k) + " fails");
            testsupport::CountingAllocator alloc;
            testsupport::MemoryReader reader{in.bytes};
            reader.failAt = k;
            ASFDemuxerRecord *d = nullptr;
            const int result = ASFDemuxerNew(&d, in.bytes.size(), testsupport::MemoryRead, &reader,
                                             testsupport::CountingAlloc, testsupport::CountingFree, &alloc);
            EXPECT_EQ(result, reader.failureCode);
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(alloc.live, 0);
        }
    }
}

// -4142 from a callback inside the walk ends it as a success; only the first read and the
// record's own allocation come before the walk.
TEST(AsfHeaderFixtures, EndOfInputFromAnyCallbackInsideTheWalkIsAccepted) {
    for (const Input &in : Inputs()) {
        long reads = 0, allocations = 0;
        {
            Parsed p(in.bytes);
            reads = p.reader.reads;
            allocations = p.alloc.allocations;
        }
        // One loop covers both callbacks: the first k values fail reads, the rest fail
        // allocations. With 10 reads and 4 allocations, k = 10 is read 10 and k = 11 is allocation
        // 1.
        for (long k = 1; k <= reads + allocations; ++k) {
            const bool failRead = k <= reads;
            const long at = failRead ? k : k - reads;
            SCOPED_TRACE(in.name + (failRead ? ": read " : ": allocation ") + std::to_string(at) + " ends input");
            testsupport::CountingAllocator alloc;
            testsupport::MemoryReader reader{in.bytes};
            (failRead ? reader.failAt : alloc.failAt) = at;
            // Both codes are set, but only the callback whose failAt was assigned above is meant
            // to use its own.
            reader.failureCode = alloc.failureCode = errEndOfInput;
            ASFDemuxerRecord *d = nullptr;
            const int result = ASFDemuxerNew(&d, in.bytes.size(), testsupport::MemoryRead, &reader,
                                             testsupport::CountingAlloc, testsupport::CountingFree, &alloc);
            // True twice per input, at k = 1 for the first read and at k = reads + 1 for the first
            // allocation.
            if (at == 1) {
                EXPECT_EQ(result, errEndOfInput);
                EXPECT_EQ(d, nullptr);
            } else {
                EXPECT_EQ(result, 0);
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->stopWalk, 1);
                // Ending the walk early must not leave queued extensions behind in a record that
                // is handed out as a success.
                EXPECT_EQ(d->pendingExtensions, nullptr);
            }
            ASFDemuxerDispose(d);
            EXPECT_EQ(alloc.live, 0);
        }
    }
}

} // namespace
} // namespace asftest
