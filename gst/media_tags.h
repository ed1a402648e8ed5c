// The library's tags, pictures and chapters as GStreamer carries them: a global
// GstTagList and a GstToc of chapters.
#pragma once

#include <gst/gst.h>

#include "mediametadata.h"

namespace vx7gst {

struct PullSource;

// A global tag list of `metadata`'s tags and pictures (read through `source`); NULL when
// it holds none that GStreamer names.
GstTagList *TagListFromMetadata(const MediaMetadata *metadata, PullSource *source);

// A global table of contents of `metadata`'s chapters; NULL without chapters.
GstToc *TocFromMetadata(const MediaMetadata *metadata);

} // namespace vx7gst
