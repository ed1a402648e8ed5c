// An ASF file's tags, chapters and pictures.
#include "asf_internal.h"
#include "metadata_builder.h"

extern "C" int ASFDemuxerMetadataRead(ASFDemuxerRecord *demuxer, MediaMetadata **metadata) {
    *metadata = nullptr;
    metadata::MetadataBuilder builder(asf::HeapOf(demuxer));
    return builder.finish(0, metadata);
}
