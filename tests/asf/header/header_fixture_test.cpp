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

// Everything ffmpeg does not write, in one header.
Bytes RichCraftedFile() {
    Bytes guidValue;
    guidValue.guid(asf::kVideoMedia);
    const Bytes embedded = StreamProperties(asf::kVideoMedia, 2, VideoFormat(32, 24, "WMV2", Bytes{1, 2, 3, 4}));
    const Bytes header = HeaderObject({
        FileProperties({.fileSize = 0, .packets = 1, .playDuration = 40'000'000, .preroll = 1000}),
        StreamProperties(asf::kAudioMedia, 0x8001, WaveFormat(0x161, 2, 44100, Bytes{0, 1, 2, 3, 4, 5})),
        Object(kUnknownObject, Bytes().zeros(13)),
        ContentDescription(Utf16(""), Utf16("Author"), Utf16("Copyright"), Utf16("Description", false),
                           Utf16("Rating")),
        ExtendedContentDescription({{0, Utf16("WM/IsVBR"), 2, Bytes{1, 0, 0, 0}},
                                    {0, Utf16("WM/Track"), 3, Bytes{7, 0, 0, 0}},
                                    {0, Utf16("WM/AlbumTitle"), 0, Utf16("Album")}}),
        Exclusion(asf::kBitrateMutualExclusionObject, asf::kMutexBitrate, {1, 2}),
        HeaderExtension({
            ExtendedStreamProperties(1, 128000, 0, {{0, "Main"}}, {Bytes{5, 6}}),
            ExtendedStreamProperties(2, 256000, 400000, {}, {}, embedded),
            Metadata(asf::kMetadataObject, {{2, Utf16("AspectRatioX"), 3, Bytes{1, 0, 0, 0}},
                                            {1, Utf16("IsVBR"), 2, Bytes{1, 0}}}),
            Metadata(asf::kMetadataLibraryObject, {{1, Utf16("WM/Picture"), 1, Bytes{1, 2, 3}},
                                                   {2, Utf16("WM/Count"), 5, Bytes{3, 0}}}),
            Exclusion(asf::kAdvancedMutualExclusionObject, kMutexLanguage, {1, 2}),
        }),
    });
    return Concat({header, DataObject(), SimpleIndex(10'000'000, 3), Object(asf::kIndexObject, Bytes().zeros(30))});
}

std::vector<Input> Inputs() {
    std::vector<Input> inputs;
    const std::filesystem::path dir = std::filesystem::path(testsupport::FixturesDir()) / "asf";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) {
            inputs.push_back({entry.path().filename().string(), testsupport::ReadFileBytes(entry.path().string())});
        }
    }
    std::sort(inputs.begin(), inputs.end(), [](const Input &a, const Input &b) { return a.name < b.name; });
    inputs.push_back({"crafted", RichCraftedFile()});
    return inputs;
}

TEST(AsfHeaderFixtures, EveryFileParses) {
    const auto inputs = Inputs();
    ASSERT_GE(inputs.size(), 6u) << "ffmpeg fixtures missing from " << testsupport::FixturesDir();
    for (const Input &in : inputs) {
        SCOPED_TRACE(in.name);
        Parsed p(in.bytes);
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
    EXPECT_EQ(p.streamNumbers(), (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(p.stream(1)->encrypted, 1);
    EXPECT_EQ(p.stream(2)->encrypted, 0);
    ASSERT_NE(p.stream(2)->extension, nullptr);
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
    int missingComparedTo(const Strings &clean) const {
        int missing = 0;
        for (int i = 0; i < 5; ++i) missing += clean.present[i] && !present[i];
        return missing;
    }
};

TEST(AsfHeaderFixtures, FailedAllocationIsTheResultUnlessOnlyAStringCopyFailed) {
    for (const Input &in : Inputs()) {
        long allocations = 0;
        std::optional<Strings> clean;
        {
            Parsed p(in.bytes);
            ASSERT_EQ(p.result, 0) << in.name;
            allocations = p.alloc.allocations;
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
                EXPECT_EQ(Strings(*d).missingComparedTo(*clean), 1) << "success only when a string copy failed";
            } else {
                EXPECT_EQ(result, alloc.failureCode);
                EXPECT_EQ(d, nullptr);
            }
            ASFDemuxerDispose(d);
            EXPECT_EQ(alloc.live, 0);
        }
    }
}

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
        for (long k = 1; k <= reads + allocations; ++k) {
            const bool failRead = k <= reads;
            const long at = failRead ? k : k - reads;
            SCOPED_TRACE(in.name + (failRead ? ": read " : ": allocation ") + std::to_string(at) + " ends input");
            testsupport::CountingAllocator alloc;
            testsupport::MemoryReader reader{in.bytes};
            (failRead ? reader.failAt : alloc.failAt) = at;
            reader.failureCode = alloc.failureCode = errEndOfInput;
            ASFDemuxerRecord *d = nullptr;
            const int result = ASFDemuxerNew(&d, in.bytes.size(), testsupport::MemoryRead, &reader,
                                             testsupport::CountingAlloc, testsupport::CountingFree, &alloc);
            if (at == 1) {
                EXPECT_EQ(result, errEndOfInput);
                EXPECT_EQ(d, nullptr);
            } else {
                EXPECT_EQ(result, 0);
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->stopWalk, 1);
                EXPECT_EQ(d->pendingExtensions, nullptr);
            }
            ASFDemuxerDispose(d);
            EXPECT_EQ(alloc.live, 0);
        }
    }
}

} // namespace
} // namespace asftest
