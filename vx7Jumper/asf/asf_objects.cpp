// The object walk and its dispatch tables: which object is handled where. Every object
// not listed in the table of its level is skipped by its size.
#include <cstring>

#include "asf_guids.h"
#include "asf_internal.h"

namespace asf {

namespace {

constexpr ObjectDispatchRow Row(const GuidBytes &guid, ObjectHandler handler) {
    ObjectDispatchRow row{};
    for (size_t i = 0; i < guid.size(); ++i) row.guid[i] = guid[i];
    row.handler = handler;
    return row;
}

constexpr ObjectDispatchRow kEnd{};

constexpr size_t kObjectHeaderSize = 24;

const ObjectDispatchRow *FindRow(const ObjectDispatchRow *table, const uint8_t *guid) {
    for (const ObjectDispatchRow *row = table; row->handler; ++row) {
        if (std::memcmp(row->guid, guid, sizeof row->guid) == 0) return row;
    }
    return nullptr;
}

} // namespace

extern constexpr ObjectDispatchRow kTopLevelTable[] = {
    Row(kHeaderObject, &HeaderObjectHandler),
    Row(kDataObject, &DataObjectHandler),
    Row(kSimpleIndexObject, &SimpleIndexHandler),
    Row(kIndexObject, &IndexObjectHandler),
    kEnd,
};

extern constexpr ObjectDispatchRow kHeaderTable[] = {
    Row(kFilePropertiesObject, &FilePropertiesHandler),
    Row(kStreamPropertiesObject, &StreamPropertiesHandler),
    Row(kHeaderExtensionObject, &HeaderExtensionHandler),
    Row(kContentDescriptionObject, &ContentDescriptionHandler),
    Row(kExtendedContentDescriptionObject, &ExtendedContentDescriptionHandler),
    Row(kBitrateMutualExclusionObject, &ExclusionHandler),
    kEnd,
};

extern constexpr ObjectDispatchRow kHeaderExtensionTable[] = {
    Row(kMetadataObject, &MetadataObjectHandler),
    Row(kMetadataLibraryObject, &MetadataLibraryHandler),
    Row(kAdvancedMutualExclusionObject, &ExclusionHandler),
    Row(kExtendedStreamPropertiesObject, &ExtendedStreamPropertiesHandler),
    kEnd,
};

extern constexpr ObjectDispatchRow kEmbeddedStreamTable[] = {
    Row(kStreamPropertiesObject, &StreamPropertiesHandler),
    kEnd,
};

extern constexpr ObjectDispatchRow kIndexScanTable[] = {
    Row(kSimpleIndexObject, &SimpleIndexHandler),
    Row(kIndexObject, &IndexObjectHandler),
    kEnd,
};

int VisitObjects(const ASFDemuxerRecord *demuxer, uint64_t offset, int64_t length, ObjectVisitor visit,
                 void *context) {
    while (length >= static_cast<int64_t>(kObjectHeaderSize)) {
        uint8_t header[kObjectHeaderSize];
        if (int err = demuxer->readProc(demuxer->readRefcon, header, offset, sizeof header); err != 0) return err;
        media::ByteCursor cursor(header, sizeof header);
        cursor.skip(16);
        const uint64_t objectSize = cursor.u64le();
        // Negative when the size field is below 24 (or beyond 63 bits).
        const int64_t contentSize = static_cast<int64_t>(objectSize - kObjectHeaderSize);

        bool stop = false;
        if (int err = visit(context, header, offset + kObjectHeaderSize, contentSize, stop); err != 0) return err;
        if (stop) return 0;
        // An object smaller than its own header cannot be stepped over: only the Data
        // Object may say so (its data runs to the end of the file), and its handler ends
        // the walk. Anything else is malformed rather than a reason to loop in place.
        if (objectSize < kObjectHeaderSize) return errBadData;

        // An object larger than what remains ends the walk after its handler (the size
        // fields are trusted); this also keeps huge sizes from wrapping the offset back.
        if (objectSize > static_cast<uint64_t>(length)) break;
        offset += objectSize;
        length -= static_cast<int64_t>(objectSize);
    }
    return 0;
}

namespace {

struct Dispatch {
    ASFDemuxerRecord *demuxer;
    const ObjectDispatchRow *table;
};

// The walk's visitor: the table's handler for the object, and the end of the walk once a
// handler has set stopWalk.
int DispatchObject(void *context, const uint8_t *guid, uint64_t contentOffset, int64_t contentSize, bool &stop) {
    const auto &dispatch = *static_cast<const Dispatch *>(context);
    if (const ObjectDispatchRow *row = FindRow(dispatch.table, guid)) {
        if (int err = row->handler(dispatch.demuxer, contentOffset, contentSize); err != 0) return err;
    }
    stop = dispatch.demuxer->stopWalk != 0;
    return 0;
}

} // namespace

int WalkObjects(ASFDemuxerRecord *demuxer, uint64_t offset, int64_t length, const ObjectDispatchRow *table) {
    if (demuxer->stopWalk) return 0;
    Dispatch dispatch{demuxer, table};
    return VisitObjects(demuxer, offset, length, DispatchObject, &dispatch);
}

} // namespace asf
