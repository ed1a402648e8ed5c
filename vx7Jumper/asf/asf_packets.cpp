// Data packets, payloads and frames. (Placeholder until the packet layer lands.)
#include "asf_internal.h"

namespace {
constexpr int kNotBuiltYet = -4;
}

extern "C" int ASFDemuxerSetGetNextPacketProc(ASFDemuxerRecord *demuxer, GetNextPacketProc proc) {
    demuxer->getNextPacketProc = proc;
    return 0;
}

extern "C" int ASFDemuxerScanPacket(ASFDemuxerRecord *, const uint8_t *, uint32_t *, uint32_t *) {
    return kNotBuiltYet;
}

extern "C" int ASFDemuxerNextFrame(ASFDemuxerRecord *, uint8_t **, uint32_t *, ASFDemuxerStreamRecord **,
                                   uint64_t *, uint8_t *) {
    return kNotBuiltYet;
}
