// The probe's decision: the first 16 bytes say which container to look into; only
// positive evidence of content the player lacks turns the verdict.
#include <cstdarg>
#include <cstdio>

#include "asf_guids.h"
#include "probe_internal.h"

namespace probe {

void Reject(ProbeVerdict &verdict, const char *format, ...) {
    if (!verdict.playable) return;
    verdict.playable = 0;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(verdict.reason, sizeof verdict.reason, format, arguments);
    va_end(arguments);
}

} // namespace probe

using namespace probe;

extern "C" int ProbeDecide(ReadProc readProc, void *readRefcon, uint64_t fileSize, AllocProc allocProc,
                           FreeProc freeProc, void *allocRefcon, ProbeVerdict *verdict) {
    *verdict = ProbeVerdict{1, kProbeContainerNone, {}};
    const Look look{readProc, readRefcon, fileSize, allocProc, freeProc, allocRefcon};
    uint8_t sniff[kSniffSize];
    // A file shorter than the sniff, or one that cannot be read, goes to the player.
    if (readProc(readRefcon, sniff, 0, kSniffSize) != 0) return 0;

    if (asf::GuidEquals(sniff, asf::kHeaderObject)) {
        verdict->container = kProbeContainerASF;
        CheckAsf(look, *verdict);
        return 0; // an ASF file is nothing else
    }
    if (AnnouncesMovie(sniff)) {
        verdict->container = kProbeContainerMovie;
        CheckMovie(look, *verdict);
    }
    if (AnnouncesFlv(sniff)) {
        verdict->container = kProbeContainerFLV;
        WalkFlvTags(look, sniff, *verdict);
    }
    return 0;
}
