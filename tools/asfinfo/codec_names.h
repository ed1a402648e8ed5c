// The codec of a stream as its header states it: the audio format tag's name, the video
// compression code's four characters.
#pragma once

#include <optional>
#include <string>

#include "asfdemuxer.h"

// Null for streams whose format the demuxer does not decode (mediaKind 0).
std::optional<std::string> StreamCodecName(const ASFDemuxerStreamRecord &stream);
