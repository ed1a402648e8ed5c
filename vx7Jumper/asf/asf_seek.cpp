// Index, seeking and rescans. (Placeholder until the index layer lands.)
#include "asf_internal.h"

namespace {
constexpr int kNotBuiltYet = -4;
}

extern "C" int ASFDemuxerSeek(ASFDemuxerRecord *, int64_t, uint64_t *) { return kNotBuiltYet; }

extern "C" int ASFDemuxerRescanForIndices(ASFDemuxerRecord *) { return kNotBuiltYet; }
