#include "frames.h"

int PrintFrameListing(ASFDemuxerRecord *, const FrameListingOptions &, FILE *) {
    std::fputs("error -4 frame listing not built yet\n", stderr);
    return 1;
}
