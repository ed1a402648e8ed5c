// ASF: a file with an encrypted (protected) stream goes elsewhere.
#include "asfdemuxer.h"
#include "probe_internal.h"

namespace probe {

void CheckAsf(const Look &look, ProbeVerdict &verdict) {
    ASFDemuxerRecord *demuxer = nullptr;
    // A header the demuxer rejects is no evidence: the verdict stays.
    if (ASFDemuxerNew(&demuxer, look.fileSize, look.readProc, look.readRefcon, look.allocProc, look.freeProc,
                      look.allocRefcon) == 0) {
        for (const ASFDemuxerStreamRecord *stream = demuxer->streams; stream; stream = stream->next)
            if (stream->encrypted) Reject(verdict, "ASF stream %u is encrypted", stream->streamNumber);
    }
    ASFDemuxerDispose(demuxer);
}

} // namespace probe
