// GStreamer caps for an ASF stream: the media type by the stream's WAVEFORMATEX format tag
// or BITMAPINFOHEADER compression, with the codec data that follows either.
#pragma once

#include <gst/gst.h>

#include "asfdemuxer.h"

namespace vx7gst {

enum class AsfPadKind : uint8_t { Video, Audio };

struct AsfStreamCaps {
    GstCaps *caps = nullptr; // owned by the caller once returned; NULL: nothing to carry
    AsfPadKind kind = AsfPadKind::Video;
    const char *codecName = nullptr; // a short name for the tags, or NULL
};

// The caps of `stream`. A stream whose format it cannot map leaves `caps` NULL.
AsfStreamCaps CapsForAsfStream(const ASFDemuxerStreamRecord *stream);

} // namespace vx7gst
