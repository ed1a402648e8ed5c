// Shared between the probe's sources: the look at one file, the verdict it builds and
// the three container checks. Not part of the public interface.
#pragma once

#include <cstdint>

#include "four_cc.h"
#include "mediaprobe.h"

namespace probe {

using media::FourCC;

constexpr uint32_t kSniffSize = 16;

// The caller's procedures for one probe.
struct Look {
    ReadProc readProc;
    void *readRefcon;
    uint64_t fileSize;
    AllocProc allocProc;
    FreeProc freeProc;
    void *allocRefcon;
};

// Turns the verdict to "hand elsewhere" with the evidence in words. Only the first
// evidence is named; later evidence leaves the text alone.
void Reject(ProbeVerdict &verdict, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Each check may only turn the verdict to false.
bool AnnouncesMovie(const uint8_t (&sniff)[kSniffSize]);
bool AnnouncesFlv(const uint8_t (&sniff)[kSniffSize]);
void CheckAsf(const Look &look, ProbeVerdict &verdict);
void CheckMovie(const Look &look, ProbeVerdict &verdict);
void WalkFlvTags(const Look &look, const uint8_t (&sniff)[kSniffSize], ProbeVerdict &verdict);

} // namespace probe
