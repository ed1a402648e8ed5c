// GStreamer caps for a movie track's sample description: the media type, what a decoder
// needs from the configuration record (codec_data, stream headers), and the layout of the
// track's samples (raw audio is given in runs of frames, not one buffer per frame).
#pragma once

#include <gst/gst.h>

#include <cstdint>

#include "movie.h"

namespace vx7gst {

enum class PadKind : uint8_t { Video, Audio, Subtitle };

struct TrackCaps {
    GstCaps *caps = nullptr; // owned by the caller once returned; NULL: nothing to carry
    PadKind kind = PadKind::Video;
    // Raw audio: bytes of one frame of all channels, so that runs of the track's samples
    // can be given as one buffer. 0 for any other format.
    uint32_t rawFrameBytes = 0;
    // Timed text whose samples begin with a 16-bit length ('tx3g'): the text is given alone.
    bool lengthPrefixedText = false;
    const char *codecName = nullptr; // a short name for the tags, or NULL
};

// The caps of `entry`, a description of `media`, read as a description of `format` (its
// own, or a protected entry's original format). A description it cannot map leaves `caps`
// NULL.
TrackCaps CapsForDescription(const MovieMedia *media, const MovieSampleDescriptionEntry *entry, uint32_t format);

} // namespace vx7gst
