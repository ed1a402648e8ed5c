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

// "error <code> <name>" (the name where the code has one) on stderr.
void PrintError(int code);

// Prints the listing to `out`; returns the tool's exit code (0, or 1 after printing an
// "error <code> <name>" line to stderr).
int PrintFrameListing(ASFDemuxerRecord *demuxer, const FrameListingOptions &options, FILE *out);
