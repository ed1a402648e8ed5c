// asfinfo's frame and seek listings (--frames, --seek, --count).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "asfdemuxer.h"

struct FrameListingOptions {
    std::optional<int64_t> seekTime; // --seek TIME (100-nanosecond units)
    std::optional<uint64_t> count;   // --count N
    const char *file = "";           // named where the frames stop short
};

// The exit code of a listing that stopped at a packet it could not read: the frames before
// it were printed, so the file was read in part.
constexpr int kExitReadInPart = 3;

// "error <code> <name>" (the name where the code has one) on stderr.
void PrintError(int code);

// Prints the listing to `out`; returns the tool's exit code: 0 when the frames ran to the
// end of the data (or the count), kExitReadInPart when a packet could not be read, after
// the frames before it and one line on stderr: "asfinfo: FILE: frames stop at data
// packet N (offset X): what (error <code> [<name>])".
int PrintFrameListing(ASFDemuxerRecord *demuxer, const FrameListingOptions &options, FILE *out);
