// asfinfo's default output: the parsed header as one JSON object.
#pragma once

#include <cstdio>

#include "asfdemuxer.h"

void PrintHeaderJson(const ASFDemuxerRecord *demuxer, FILE *out);
