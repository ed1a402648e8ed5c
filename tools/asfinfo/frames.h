// asfinfo's frame and seek listings (--frames, --seek, --count).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "asfdemuxer.h"

struct FrameListingOptions {
    std::optional<int64_t> seekTime; // --seek TIME (100-nanosecond units)
    std::optional<uint64_t> count;   // --count N
};

// Prints the listing to `out`; returns the tool's exit code (0, or 1 after saying on stderr
// where the frames stop and why).
int PrintFrameListing(ASFDemuxerRecord *demuxer, const FrameListingOptions &options, FILE *out);
