// Counts and sizes that a file only claims: every block the demuxer asks for, through the
// header, the packets and a seek, is backed by bytes the input holds, and the heap stays
// within what those bytes can justify.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "asf_builder.h"
#include "asf_internal.h"
#include "parsed.h"
#include "test_callbacks.h"

namespace asftest {
namespace {

// The counting allocator, remembering the largest block asked for.
struct Watched {
    testsupport::CountingAllocator counting;
    uint64_t largestRequest = 0;
};

int WatchedAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    auto *w = static_cast<Watched *>(refcon);
    w->largestRequest = std::max<uint64_t>(w->largestRequest, size);
    return testsupport::CountingAlloc(&w->counting, zeroFill, size, block);
}

void WatchedFree(void *refcon, void *block) { testsupport::CountingFree(&static_cast<Watched *>(refcon)->counting, block); }

// Opens the file, then reads every frame and seeks halfway, as a player would.
struct Used {
    explicit Used(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        reader.bytes = file;
        opened = ASFDemuxerNew(&d, file.size(), testsupport::MemoryRead, &reader, WatchedAlloc, WatchedFree, &heap);
        if (opened != 0) return;
        for (;;) {
            uint8_t *frame = nullptr;
            uint32_t size = 0;
            frames = ASFDemuxerNextFrame(d, &frame, &size, nullptr, nullptr, nullptr);
            if (frames != 0) break;
            WatchedFree(&heap, frame);
        }
        uint64_t landing = 0;
        seek = ASFDemuxerSeek(d, static_cast<int64_t>(d->playDuration / 2), &landing);
    }
    ~Used() {
        ASFDemuxerDispose(d);
        EXPECT_EQ(heap.counting.live, 0);
    }
    std::vector<uint8_t> file;
    testsupport::MemoryReader reader;
    Watched heap;
    ASFDemuxerRecord *d = nullptr;
    int opened = -1;
    int frames = 0;
    int seek = 0;
};

constexpr uint64_t kSlack = 64 * 1024;
constexpr uint64_t kOneGiB = 1ull << 30;

Bytes WithData(std::initializer_list<Bytes> children, uint64_t packets = 0) {
    return Concat({HeaderObject(children), DataObject(packets)});
}

// A count of entries with only `bytes` of entries behind it.
Bytes CountOnly(uint16_t count, size_t bytes) {
    Bytes c = Bytes().zeros(2 + bytes);
    c[0] = static_cast<uint8_t>(count);
    c[1] = static_cast<uint8_t>(count >> 8);
    return c;
}

} // namespace

TEST(AsfHeaderClaims, BlocksAreBackedByTheInput) {
    Bytes typeSpecificClaim;
    typeSpecificClaim.guid(asf::kAudioMedia).zeros(16).u64(0).u32(256u << 20).u32(0).u16(1).u32(0).zeros(18);
    Bytes exclusionClaim;
    exclusionClaim.guid(asf::kMutexBitrate).u16(0xFFFF).u16(1).u16(2);
    const struct Case {
        const char *what;
        Bytes file;
        int opened;
    } cases[] = {
        {"content descriptors counted beyond their object",
         WithData({Object(asf::kExtendedContentDescriptionObject, CountOnly(0xFFFF, 8))}), errBadData},
        {"metadata records counted beyond their object",
         WithData({HeaderExtension({Object(asf::kMetadataObject, CountOnly(0xFFFF, 30))})}), errBadData},
        {"library records counted beyond their object",
         WithData({HeaderExtension({Object(asf::kMetadataLibraryObject, CountOnly(0xFFFF, 30))})}), errBadData},
        {"a descriptor count in an object that claims a gigabyte",
         WithData({Object(asf::kExtendedContentDescriptionObject, CountOnly(0xFFFF, 8), 24 + kOneGiB)}), -49},
        {"metadata that claims a gigabyte",
         WithData({HeaderExtension({Object(asf::kMetadataObject, CountOnly(0xFFFF, 8), 24 + kOneGiB)},
                                   static_cast<uint32_t>(kOneGiB))}),
         -49},
        {"a content description that claims a gigabyte",
         WithData({Object(asf::kContentDescriptionObject, Bytes().zeros(10), 24 + kOneGiB)}), -49},
        {"type-specific data of 256 MiB in an object that claims them",
         WithData({Object(asf::kStreamPropertiesObject, typeSpecificClaim, 24 + 54 + (256u << 20))}), -49},
        {"65,535 exclusion numbers in an object that claims them",
         WithData({Object(asf::kBitrateMutualExclusionObject, exclusionClaim, 24 + 18 + 2 * 0xFFFF)}), -49},
        {"packets of 4 GiB - 1",
         WithData({FileProperties({.packets = 1, .playDuration = 10'000'000, .packetSize = 0xFFFFFFFF})}, 1), 0},
        {"packets of 1 MiB behind a 100-byte data object",
         WithData({FileProperties({.packets = 3, .playDuration = 10'000'000, .packetSize = 1u << 20})}, 3), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Used u(c.file);
        EXPECT_EQ(u.opened, c.opened);
        if (u.opened == 0) {
            EXPECT_EQ(u.frames, -49) << "the first packet lies beyond the input";
        }
        const uint64_t n = u.file.size();
        EXPECT_LE(u.heap.largestRequest, n + kSlack) << "a claim from the file sized a block";
        EXPECT_LE(u.heap.counting.peakBytes, 8 * n + (1u << 20));
    }
}

TEST(AsfHeaderClaims, ManyRealDescriptorsStayWithinTheirBytes) {
    // 65,535 empty descriptors are honest, and cost a table of their number: the heap
    // still stays within 8 bytes per input byte and a mebibyte.
    Bytes content;
    content.u16(0xFFFF);
    for (int i = 0; i < 0xFFFF; ++i) content.u16(0).u16(0).u16(0);
    Bytes metadata;
    metadata.u16(0xFFFF);
    for (int i = 0; i < 0xFFFF; ++i) metadata.u16(0).u16(1).u16(0).u16(0).u32(0);
    Used u(WithData({Object(asf::kExtendedContentDescriptionObject, content),
                     HeaderExtension({Object(asf::kMetadataLibraryObject, metadata)})}));
    ASSERT_EQ(u.opened, 0);
    EXPECT_EQ(u.d->contentDescriptorCount, 0xFFFF);
    EXPECT_EQ(u.d->libraryDescriptorCount, 0xFFFF);
    EXPECT_LE(u.heap.counting.peakBytes, 8 * u.file.size() + (1u << 20));
}

TEST(AsfHeaderClaims, RepeatedStreamsAreKeptUpToALimitNoFileReaches) {
    // 3,000 Stream Properties Objects (235 KB): the first 1,024 are streams, the rest left
    // out, so that every payload's stream lookup stays a bounded walk.
    Bytes streams;
    for (int i = 0; i < 3000; ++i) streams.append(StreamProperties(asf::kAudioMedia, 1 + i % 127));
    Bytes header;
    header.u32(3000).u8(1).u8(2).append(streams);
    Parsed p(Concat({Object(asf::kHeaderObject, header), DataObject()}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.streamNumbers().size(), 1024u);
    EXPECT_EQ(p.streamNumbers().back(), 1) << "the earliest stream stays";
}

} // namespace asftest
