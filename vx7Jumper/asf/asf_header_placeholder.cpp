// Header parsing, records and lookups. (Placeholder until the header layer lands.)
#include "asf_internal.h"

// Refuses to create a demuxer and answers lookups with null, so the dispose functions have nothing
// to release.
extern "C" int ASFDemuxerNew(ASFDemuxerRecord **demuxerOut, uint64_t, ReadProc, void *, AllocProc, FreeProc,
                             void *) {
    *demuxerOut = nullptr;
    // The output is already null here, so a failed caller holds no stale pointer; demuxerOut
    // itself must not be null.
    return -4;
}
extern "C" void ASFDemuxerDispose(ASFDemuxerRecord *) {}
extern "C" ASFDemuxerDescriptorRecord *ASFDemuxerFindDescriptor(ASFDemuxerRecord *, const uint16_t *, uint16_t,
                                                                ASFDemuxerDescriptorRecord *, uint32_t) {
    return nullptr;
}
extern "C" ASFDemuxerStreamRecord *ASFDemuxerStreamGet(ASFDemuxerRecord *, uint32_t) { return nullptr; }
extern "C" void ASFDemuxerStreamDispose(ASFDemuxerStreamRecord *) {}
namespace asf {
// The null handler ends the table at its first row, so no object matches.
const ObjectDispatchRow kIndexScanTable[] = {{{0}, nullptr}};
// Fails even for an empty run, before any read.
int WalkObjects(ASFDemuxerRecord *, uint64_t, int64_t, const ObjectDispatchRow *) { return -4; }
}
