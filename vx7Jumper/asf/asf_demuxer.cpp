// The demuxer object: creation over the client's callbacks, disposal, and lookups of
// streams and descriptors.
#include <cstdint>

#include "asf_guids.h"
#include "asf_internal.h"

namespace {

// Reads one stored name unit, little-endian, whatever the alignment.
uint16_t NameUnit(const uint8_t *name, size_t index) {
    return static_cast<uint16_t>(name[2 * index] | name[2 * index + 1] << 8);
}

// Stored names carry no length of their own, and one without a terminator would lead
// the comparison out of its block. Both descriptor layouts put the value behind the
// name inside the same block, so the name is read no further than the value's end.
bool NameMatches(const ASFDemuxerDescriptorRecord &entry, const uint16_t *wanted) {
    if (!entry.name || !entry.data) return false;
    const auto nameAt = reinterpret_cast<uintptr_t>(entry.name);
    const auto limit = reinterpret_cast<uintptr_t>(entry.data) + entry.dataSize;
    if (limit < nameAt) return false;
    const size_t units = (limit - nameAt) / 2;
    for (size_t i = 0; i < units; ++i) {
        if (NameUnit(entry.name, i) != wanted[i]) return false;
        if (wanted[i] == 0) return true;
    }
    return false;
}

} // namespace

extern "C" int ASFDemuxerNew(ASFDemuxerRecord **demuxerOut, uint64_t fileSize, ReadProc readProc, void *readRefcon,
                             AllocProc allocProc, FreeProc freeProc, void *allocRefcon) {
    *demuxerOut = nullptr;
    uint8_t guid[16];
    if (int err = readProc(readRefcon, guid, 0, sizeof guid); err != 0) return err;
    if (!asf::GuidEquals(guid, asf::kHeaderObject)) return errBadData;

    const media::ClientHeap heap{allocProc, freeProc, allocRefcon};
    void *block = nullptr;
    if (int err = heap.allocate(true, sizeof(asf::DemuxerState), &block); err != 0) return err;
    auto *demuxer = static_cast<ASFDemuxerRecord *>(block);
    demuxer->allocProc = allocProc;
    demuxer->freeProc = freeProc;
    demuxer->allocRefcon = allocRefcon;
    demuxer->readProc = readProc;
    demuxer->readRefcon = readRefcon;
    demuxer->currentPacket = -1;
    demuxer->inputSize = fileSize;

    // The walk's length is signed: a size beyond 63 bits reaches as far as any file can.
    const int64_t length = fileSize > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(fileSize);
    const int err = asf::WalkObjects(demuxer, 0, length, asf::kTopLevelTable);
    // The end of the input ends the header walk: the file counts as far as it was parsed.
    if (err != 0 && err != errEndOfInput) {
        ASFDemuxerDispose(demuxer);
        return err;
    }
    demuxer->stopWalk = 1;
    *demuxerOut = demuxer;
    return 0;
}

extern "C" void ASFDemuxerDispose(ASFDemuxerRecord *demuxer) {
    if (!demuxer) return;
    const media::ClientHeap heap = asf::HeapOf(demuxer);
    while (demuxer->streams) ASFDemuxerStreamDispose(demuxer->streams);
    asf::ReleasePayloads(demuxer);
    asf::ReleasePacketWindow(demuxer);
    heap.release(demuxer->title);
    heap.release(demuxer->author);
    heap.release(demuxer->copyright);
    heap.release(demuxer->description);
    heap.release(demuxer->rating);
    asf::ReleaseDescriptors(demuxer, asf::kContentDescriptors);
    asf::ReleaseDescriptors(demuxer, asf::kMetadataDescriptors);
    asf::ReleaseDescriptors(demuxer, asf::kLibraryDescriptors);
    heap.releaseList(demuxer->exclusions);
    // Empty outside header parsing; released here all the same should a walk be cut short.
    heap.releaseList(demuxer->pendingExtensions);
    heap.release(demuxer);
}

extern "C" ASFDemuxerDescriptorRecord *ASFDemuxerFindDescriptor(ASFDemuxerRecord *, const uint16_t *name,
                                                                uint16_t streamNumber,
                                                                ASFDemuxerDescriptorRecord *table, uint32_t count) {
    if (!name || !table) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        if (table[i].streamNumber == streamNumber && NameMatches(table[i], name)) return &table[i];
    }
    return nullptr;
}

extern "C" ASFDemuxerStreamRecord *ASFDemuxerStreamGet(ASFDemuxerRecord *demuxer, uint32_t streamNumber) {
    if (!demuxer) return nullptr;
    return asf::FindStream(demuxer, streamNumber & 0xFF);
}

extern "C" void ASFDemuxerStreamDispose(ASFDemuxerStreamRecord *stream) {
    if (!stream || !stream->demuxer) return;
    ASFDemuxerRecord *demuxer = stream->demuxer;
    for (ASFDemuxerStreamRecord **link = &demuxer->streams; *link; link = &(*link)->next) {
        if (*link == stream) {
            *link = stream->next;
            break;
        }
    }
    // Payloads of the packet in hand that belonged to the stream are skipped from now on,
    // like payloads of a number without a stream.
    for (uint32_t i = 0; demuxer->payloads && i < demuxer->payloadCount; ++i) {
        if (demuxer->payloads[i].stream == stream) demuxer->payloads[i].stream = nullptr;
    }
    const media::ClientHeap heap = asf::HeapOf(demuxer);
    heap.release(stream->typeSpecificData);
    heap.release(stream->frameData);
    heap.release(stream->extension);
    heap.release(stream);
}
