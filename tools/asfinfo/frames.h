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

// The exit code of a listing that stopped at a packet it could not read: the frames before
// it were printed, so the file was read in part.
constexpr int kExitReadInPart = 3;

// Prints the listing to `out`; returns the tool's exit code: 0 when the frames ran to the
// end of the data (or the count), kExitReadInPart when a packet could not be read, after
// the frames before it and one line on stderr that names the file, the packet and where it
// lies, and the code with its meaning.
int PrintFrameListing(ASFDemuxerRecord *demuxer, const FrameListingOptions &options, FILE *out);
