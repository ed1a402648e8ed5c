// asfinfo's default output: the parsed header as one JSON object.
#pragma once

#include <cstdio>

#include "asfdemuxer.h"
#include "mediametadata.h"

// The header with its protection objects, then the file's tags, chapters and pictures.
void PrintHeaderJson(const ASFDemuxerRecord *demuxer, const MediaMetadata &metadata,
                     const ASFDemuxerProtection &protection, FILE *out);
