// ASFDemuxerNew over arbitrary bytes: a negative result or a record whose every pointer
// leads into a block of its own; after disposal (or a failed New) no block is left. Then
// ASFDemuxerMetadataRead over the record: valid UTF-8 in one block, pictures inside the
// input; once more with one of its allocations or reads failing, which must leave nothing.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "asfdemuxer.h"
#include "fuzz_checks.h"
#include "mediametadata.h"
#include "test_callbacks.h"

namespace {

// The input's length, for the allocator's check.
uint64_t gInputSize = 0;

// Every block is backed by bytes the input holds: a file may claim gigabytes, and a block
// sized by such a claim is a finding, not a refusal. A descriptor table may take up to
// 32 bytes an entry for the 6 bytes of an empty one, the most any block takes per byte.
int FuzzAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block) {
    if (size > 6 * gInputSize + (64u << 10)) std::abort();
    return testsupport::CountingAlloc(allocRefcon, zeroFill, size, block);
}

// The heap of one open stays within 8 bytes per input byte and a mebibyte.
void CheckPeak(const testsupport::CountingAllocator &alloc) {
    if (alloc.peakBytes > 8 * gInputSize + (1u << 20)) std::abort();
}

// Reads every byte a client may read, so the sanitizers check that it lies in a block.
void Touch(const uint8_t *p, size_t n) { testsupport::TouchBytes(p, n); }

void TouchString(const uint16_t *text) {
    if (!text) return;
    while (*text) ++text;
}

void TouchDescriptors(ASFDemuxerRecord *d, ASFDemuxerDescriptorRecord *table, uint16_t count) {
    if (count && !table) std::abort();
    for (uint16_t i = 0; i < count; ++i) {
        const ASFDemuxerDescriptorRecord &e = table[i];
        if (e.data < e.name) std::abort();
        Touch(e.name, static_cast<size_t>(e.data - e.name));
        Touch(e.data, e.dataSize);
    }
    static const uint16_t kNames[][8] = {{'I', 's', 'V', 'B', 'R', 0}, {'t', 'i', 't', 'l', 'e', 0}, {0}};
    for (const auto &name : kNames) {
        for (uint16_t stream = 0; stream < 3; ++stream) ASFDemuxerFindDescriptor(d, name, stream, table, count);
    }
}

void TouchRecord(ASFDemuxerRecord *d) {
    for (ASFDemuxerStreamRecord *s = d->streams; s; s = s->next) {
        if (s->demuxer != d) std::abort();
        Touch(s->typeSpecificData, s->typeSpecificData ? s->typeSpecificSize : 0);
        if (s->mediaKind == kASFMediaAudio) Touch(s->format.audio.codecData, s->format.audio.codecDataSize);
        if (s->mediaKind == kASFMediaVideo) Touch(s->format.video.codecData, s->format.video.codecDataSize);
        if (s->extension)
            Touch(reinterpret_cast<const uint8_t *>(&s->extension->dataBitrate), sizeof s->extension->dataBitrate);
    }
    for (const uint16_t *text : {d->title, d->author, d->copyright, d->description, d->rating}) TouchString(text);
    TouchDescriptors(d, d->contentDescriptors, d->contentDescriptorCount);
    TouchDescriptors(d, d->metadataDescriptors, d->metadataDescriptorCount);
    TouchDescriptors(d, d->libraryDescriptors, d->libraryDescriptorCount);
    for (ASFDemuxerExclusionRecord *e = d->exclusions; e; e = e->next) {
        Touch(reinterpret_cast<const uint8_t *>(e->streamNumbers), e->streamCount * sizeof(uint16_t));
    }
    if (d->pendingExtensions) std::abort();
}

// Text that a client gets is NUL-terminated valid UTF-8.
void CheckText(const char *text) {
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    while (*p) {
        const uint8_t lead = *p++;
        const int more = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                                                                     : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                                                                    : -1;
        if (more < 0) std::abort();
        for (int i = 0; i < more; ++i)
            if ((*p++ & 0xC0) != 0x80) std::abort();
    }
}

void CheckMetadata(const MediaMetadata *m, uint64_t inputSize) {
    for (uint32_t i = 0; i < m->tagCount; ++i) {
        CheckText(m->tags[i].name);
        CheckText(m->tags[i].value);
        if (!*m->tags[i].name) std::abort();
    }
    for (uint32_t i = 0; i < m->chapterCount; ++i) {
        CheckText(m->chapters[i].title);
        if (m->chapters[i].end < m->chapters[i].start) std::abort();
    }
    for (uint32_t i = 0; i < m->pictureCount; ++i) {
        const MediaPicture &p = m->pictures[i];
        CheckText(p.mime);
        if (p.size == 0 || p.offset > inputSize || p.size > inputSize - p.offset) std::abort();
    }
}

// One read as a client makes it; then the same read with its `failAt`-th allocation or
// read failing (chosen by the input), which must come back as that failure with nothing left.
void ReadMetadata(ASFDemuxerRecord *demuxer, testsupport::CountingAllocator &alloc, testsupport::MemoryReader &reader,
                  uint64_t inputSize, uint32_t choice) {
    const long live = alloc.live, allocations = alloc.allocations, reads = reader.reads;
    MediaMetadata *metadata = nullptr;
    const int err = ASFDemuxerMetadataRead(demuxer, &metadata);
    if (err != 0) {
        if (metadata || alloc.live != live) std::abort();
        return;
    }
    CheckMetadata(metadata, inputSize);
    MediaMetadataDispose(metadata);
    if (alloc.live != live) std::abort();

    const long usedAllocations = alloc.allocations - allocations, usedReads = reader.reads - reads;
    const long pick = static_cast<long>(choice % static_cast<uint32_t>(usedAllocations + usedReads));
    if (pick < usedAllocations) alloc.failAt = alloc.allocations + 1 + pick;
    else reader.failAt = reader.reads + 1 + (pick - usedAllocations);
    metadata = nullptr;
    const int failed = ASFDemuxerMetadataRead(demuxer, &metadata);
    alloc.failAt = 0;
    reader.failAt = 0;
    if (failed == 0 || metadata || alloc.live != live) std::abort();
}

// The protection objects: text valid UTF-8, every object inside the input; then the same
// read with one of its allocations or reads failing, as for the metadata.
void ReadProtection(ASFDemuxerRecord *demuxer, testsupport::CountingAllocator &alloc,
                    testsupport::MemoryReader &reader, uint64_t inputSize, uint32_t choice) {
    const long live = alloc.live, allocations = alloc.allocations, reads = reader.reads;
    ASFDemuxerProtection *protection = nullptr;
    if (ASFDemuxerProtectionRead(demuxer, &protection) != 0) {
        if (protection || alloc.live != live) std::abort();
        return;
    }
    for (uint32_t i = 0; i < protection->count; ++i) {
        const ASFDemuxerProtectionObject &o = protection->objects[i];
        if (o.contentOffset > inputSize) std::abort();
        if (o.keyID) CheckText(o.keyID);
        if (o.licenseURL) CheckText(o.licenseURL);
    }
    ASFDemuxerProtectionDispose(protection);
    if (alloc.live != live) std::abort();

    const long used = (alloc.allocations - allocations) + (reader.reads - reads);
    const long pick = static_cast<long>(choice % static_cast<uint32_t>(used));
    if (pick < alloc.allocations - allocations) alloc.failAt = alloc.allocations + 1 + pick;
    else reader.failAt = reader.reads + 1 + (pick - (alloc.allocations - allocations));
    protection = nullptr;
    const int failed = ASFDemuxerProtectionRead(demuxer, &protection);
    alloc.failAt = 0;
    reader.failAt = 0;
    if (failed == 0 || protection || alloc.live != live) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    testsupport::MemoryReader reader;
    reader.bytes = std::span<const uint8_t>(data, size);
    testsupport::CountingAllocator alloc;
    gInputSize = size;
    ASFDemuxerRecord *demuxer = nullptr;
    const int err =
        ASFDemuxerNew(&demuxer, size, testsupport::MemoryRead, &reader, FuzzAlloc, testsupport::CountingFree, &alloc);
    if (err == 0) {
        if (!demuxer || demuxer->stopWalk != 1) std::abort();
        TouchRecord(demuxer);
        uint32_t choice = 0;
        for (size_t i = 0; i < size && i < 64; ++i) choice = choice * 31 + data[size - 1 - i];
        CheckPeak(alloc);
        ReadMetadata(demuxer, alloc, reader, size, choice);
        ReadProtection(demuxer, alloc, reader, size, choice);
        // Drop one stream the way a client may, before disposing of the rest.
        if (demuxer->streams) ASFDemuxerStreamDispose(ASFDemuxerStreamGet(demuxer, demuxer->streams->streamNumber));
    } else {
        if (err > 0 || demuxer) std::abort();
        if (alloc.live != 0) std::abort();
    }
    ASFDemuxerDispose(demuxer);
    if (alloc.live != 0) std::abort();
    return 0;
}
