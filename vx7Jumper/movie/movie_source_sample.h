// One sample as a source of the sample walk states it, before the walk numbers it and
// shifts its times: the sample tables of 'moov' give them, then the movie fragments.
#pragma once

#include <cstdint>

namespace movie {

struct SourceSample {
    uint64_t offset = 0;
    uint64_t decodeTime = 0; // ticks from the start of the media's timeline
    int64_t compositionOffset = 0;
    uint32_t size = 0;
    uint32_t duration = 0;
    uint32_t sampleDescriptionIndex = 0;
    bool key = false;
};

} // namespace movie
