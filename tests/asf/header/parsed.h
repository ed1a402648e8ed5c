// One ASFDemuxerNew over bytes in memory with counting callbacks; disposal at the end of
// the scope checks that no block is left.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "asfdemuxer.h"
#include "test_callbacks.h"

namespace asftest {

class Parsed {
public:
    explicit Parsed(std::vector<uint8_t> bytes, std::optional<uint64_t> fileSize = std::nullopt, int pastEndCode = -49)
        : bytes_(std::move(bytes)) {
        reader.bytes = bytes_;
        reader.pastEndCode = pastEndCode;
        result = ASFDemuxerNew(&demuxer, fileSize.value_or(bytes_.size()), testsupport::MemoryRead, &reader,
                               testsupport::CountingAlloc, testsupport::CountingFree, &alloc);
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    ~Parsed() {
        ASFDemuxerDispose(demuxer);
        EXPECT_EQ(alloc.live, 0) << "blocks left after ASFDemuxerDispose";
    }

    ASFDemuxerStreamRecord *stream(uint32_t number) const { return ASFDemuxerStreamGet(demuxer, number); }
    std::vector<uint8_t> streamNumbers() const {
        std::vector<uint8_t> numbers;
        for (auto *s = demuxer ? demuxer->streams : nullptr; s; s = s->next) numbers.push_back(s->streamNumber);
        return numbers;
    }

private:
    std::vector<uint8_t> bytes_;

public:
    testsupport::MemoryReader reader;
    testsupport::CountingAllocator alloc;
    ASFDemuxerRecord *demuxer = nullptr;
    int result = 0;
};

// A Content Description string (UTF-16 in a zero-filled copy) as ASCII, for comparisons.
inline std::optional<std::string> Ascii(const uint16_t *text) {
    if (!text) return std::nullopt;
    std::string s;
    for (size_t i = 0; text[i] != 0; ++i) s += static_cast<char>(text[i]);
    return s;
}

} // namespace asftest
