// What each recognised object contributes to the demuxer's records. Handlers read their
// fixed fields through the client's ReadProc into small buffers, and whole contents only
// for the objects that are kept (descriptions, metadata, type-specific data); every byte in
// memory is read through a ByteCursor bounded by its block.
#include <cstddef>
#include <cstring>

#include "asf_guids.h"
#include "asf_internal.h"

namespace asf {

namespace {

using media::ByteCursor;
using media::ClientBlock;

int Read(ASFDemuxerRecord *demuxer, uint64_t offset, void *buffer, uint32_t size) {
    if (size == 0) return 0;
    return demuxer->readProc(demuxer->readRefcon, buffer, offset, size);
}

// Reads the fixed leading fields of an object; an object too small to hold them is
// malformed (this also covers the negative sizes of objects below 24 bytes).
template <size_t N>
int ReadFixed(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize, uint8_t (&buffer)[N]) {
    if (contentSize < static_cast<int64_t>(N)) return errBadData;
    return Read(demuxer, contentOffset, buffer, N);
}

// The whole content of an object that is kept, in a block of its own (not zero-filled).
// Sizes that do not fit AllocProc's 32 bits are malformed, never truncated.
int ReadContent(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize, uint32_t minimum,
                ClientBlock<uint8_t> &block, uint32_t &size) {
    const auto narrowed = media::NarrowSize(contentSize);
    if (!narrowed || *narrowed < minimum) return errBadData;
    size = *narrowed;
    if (int err = ConfirmBytesExist(demuxer, contentOffset, size); err != 0) return err;
    if (int err = block.allocate(false, size); err != 0) return err;
    return Read(demuxer, contentOffset, block.get(), size);
}

// --- Stream Properties: the format variant, decoded from the type-specific copy ---

// Short type-specific data decodes as far as it goes: the cursor yields 0 for whatever
// lies beyond the copy. Codec data is described only as far as the copy holds it, so
// that codecData/codecDataSize never lead a client outside the block.
void DecodeAudio(ASFDemuxerAudioFormat &audio, std::span<uint8_t> copy) {
    ByteCursor c{std::span<const uint8_t>(copy)};
    audio.formatTag = c.u16le();
    audio.channels = c.u16le();
    audio.samplesPerSecond = c.u32le();
    audio.averageBytesPerSecond = c.u32le();
    audio.blockAlign = c.u16le();
    audio.bitsPerSample = c.u16le();
    audio.codecDataSize = c.u16le();
    constexpr size_t kWaveFormatSize = 18;
    const size_t held = copy.size() > kWaveFormatSize ? copy.size() - kWaveFormatSize : 0;
    if (audio.codecDataSize > held) audio.codecDataSize = static_cast<uint16_t>(held);
    audio.codecData = audio.codecDataSize != 0 ? copy.data() + kWaveFormatSize : nullptr;
}

int DecodeVideo(ASFDemuxerVideoFormat &video, std::span<uint8_t> copy) {
    ByteCursor c{std::span<const uint8_t>(copy)};
    video.encodedWidth = c.u32le();
    video.encodedHeight = c.u32le();
    c.skip(1); // Reserved Flags
    const uint16_t formatDataSize = c.u16le();
    if (formatDataSize < 40) return errBadData;
    const uint32_t headerSize = c.u32le();
    video.width = static_cast<int32_t>(c.u32le());
    video.height = static_cast<int32_t>(c.u32le());
    video.planes = c.u16le();
    video.bitCount = c.u16le();
    video.compression = c.u32le();
    video.imageSize = c.u32le();
    video.xPelsPerMeter = static_cast<int32_t>(c.u32le());
    video.yPelsPerMeter = static_cast<int32_t>(c.u32le());
    video.colorsUsed = c.u32le();
    video.colorsImportant = c.u32le();
    // A header that claims less than its 40 bytes has no codec data (rather than a
    // size that wraps around).
    constexpr size_t kCodecDataAt = 51;
    const size_t held = copy.size() > kCodecDataAt ? copy.size() - kCodecDataAt : 0;
    uint32_t codecDataSize = headerSize > 40 ? headerSize - 40 : 0;
    if (codecDataSize > held) codecDataSize = static_cast<uint32_t>(held);
    video.codecDataSize = codecDataSize;
    video.codecData = codecDataSize != 0 ? copy.data() + kCodecDataAt : nullptr;
    return 0;
}

void DecodeImage(ASFDemuxerImageFormat &image, std::span<uint8_t> copy) {
    ByteCursor c{std::span<const uint8_t>(copy)};
    image.imageWidth = c.u32le();
    image.imageHeight = c.u32le();
}

int DecodeFormat(ASFDemuxerStreamRecord &stream, std::span<uint8_t> copy) {
    if (GuidEquals(stream.streamType, kAudioMedia)) {
        stream.mediaKind = kASFMediaAudio;
        DecodeAudio(stream.format.audio, copy);
    } else if (GuidEquals(stream.streamType, kVideoMedia)) {
        stream.mediaKind = kASFMediaVideo;
        return DecodeVideo(stream.format.video, copy);
    } else if (GuidEquals(stream.streamType, kJfifMedia)) {
        stream.mediaKind = kASFMediaJFIF;
        DecodeImage(stream.format.image, copy);
    }
    return 0;
}

// --- Descriptor tables ---

// Allocates a table of `count` descriptors (none for a count of 0). A count that the
// content cannot carry, at `smallest` bytes an entry, is malformed before any table is
// asked for: reading the entries would fail on it all the same.
int AllocateDescriptors(ClientBlock<ASFDemuxerDescriptorRecord> &table, uint16_t count, uint32_t contentSize,
                        uint32_t smallest) {
    if (count == 0) return 0;
    if (uint64_t{count} * smallest > contentSize - 2u) return errBadData;
    const auto size = media::CheckedTableSize(count, sizeof(ASFDemuxerDescriptorRecord));
    if (!size) return errBadData;
    return table.allocate(false, *size);
}

void InstallDescriptors(ASFDemuxerRecord *demuxer, const DescriptorTrio &trio,
                        ClientBlock<ASFDemuxerDescriptorRecord> &table, uint16_t count, ClientBlock<uint8_t> &data) {
    ReleaseDescriptors(demuxer, trio);
    demuxer->*trio.table = table.release();
    demuxer->*trio.count = count;
    demuxer->*trio.data = data.release();
}

// Reads one descriptor from `c` over the object's content `base`; -13 when it runs past it.
using DescriptorReader = int (*)(ByteCursor &c, uint8_t *base, ASFDemuxerDescriptorRecord &entry);

// The fewest bytes an entry takes: an empty name and value behind its fixed fields.
constexpr uint32_t kSmallestContentDescriptor = 6; // name length, data type, value length
constexpr uint32_t kSmallestMetadataRecord = 12;

// The three descriptor objects: content read whole, a 2-byte count, then entries of the
// object's own layout pointing into the content, which the table keeps.
int DescriptorObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize,
                            const DescriptorTrio &trio, DescriptorReader readEntry, uint32_t smallestEntry) {
    const media::ClientHeap heap = HeapOf(demuxer);
    ClientBlock<uint8_t> data(heap);
    uint32_t size = 0;
    // Content too short for its 2-byte count is malformed.
    if (int err = ReadContent(demuxer, contentOffset, contentSize, 2, data, size); err != 0) return err;
    ByteCursor c(data.get(), size);
    const uint16_t count = c.u16le();
    ClientBlock<ASFDemuxerDescriptorRecord> table(heap);
    if (int err = AllocateDescriptors(table, count, size, smallestEntry); err != 0) return err;
    for (uint16_t i = 0; i < count; ++i) {
        ASFDemuxerDescriptorRecord &entry = table.get()[i];
        if (int err = readEntry(c, data.get(), entry); err != 0) return err;
        NormalizeValue(entry);
    }
    InstallDescriptors(demuxer, trio, table, count, data);
    return 0;
}

// Extended Content Description: name length, name, data type, value length (16 bits), value.
int ReadContentDescriptor(ByteCursor &c, uint8_t *base, ASFDemuxerDescriptorRecord &entry) {
    if (c.remaining() < 4) return errBadData;
    const uint16_t nameLength = c.u16le();
    entry.name = base + c.position();
    if (!c.skip(nameLength) || c.remaining() < 4) return errBadData;
    entry.dataType = c.u16le();
    entry.dataSize = c.u16le();
    entry.data = base + c.position();
    if (!c.skip(entry.dataSize)) return errBadData;
    entry.streamNumber = 0;
    return 0;
}

// Metadata and Metadata Library records: a 12-byte header, then name and value.
int ReadMetadataRecord(ByteCursor &c, uint8_t *base, ASFDemuxerDescriptorRecord &entry) {
    if (c.remaining() < 12) return errBadData;
    c.skip(2); // Reserved or Language List Index
    entry.streamNumber = c.u16le();
    const uint16_t nameLength = c.u16le();
    entry.dataType = c.u16le();
    entry.dataSize = c.u32le();
    entry.name = base + c.position();
    if (!c.skip(nameLength)) return errBadData;
    entry.data = base + c.position();
    if (!c.skip(entry.dataSize)) return errBadData;
    return 0;
}

void AttachPendingExtensions(ASFDemuxerRecord *demuxer) {
    const media::ClientHeap heap = HeapOf(demuxer);
    while (ASFDemuxerStreamExtensionRecord *extension = demuxer->pendingExtensions) {
        demuxer->pendingExtensions = extension->next;
        extension->next = nullptr;
        if (ASFDemuxerStreamRecord *stream = FindStream(demuxer, extension->streamNumber)) {
            heap.release(stream->extension);
            stream->extension = extension;
        } else {
            heap.release(extension);
        }
    }
}

} // namespace

void NormalizeValue(const ASFDemuxerDescriptorRecord &descriptor) {
    uint32_t width = 0;
    switch (descriptor.dataType) {
    case 2: width = descriptor.dataSize == 2 ? 2 : 4; break; // BOOL: 32 bits, or 16 in metadata
    case 3: width = 4; break;                                // DWORD
    case 5: width = 2; break;                                // WORD
    default: return;
    }
    // A value shorter than its width is left as stored: rewriting it would reach beyond it.
    if (descriptor.dataSize < width) return;
    ByteCursor c(descriptor.data, width);
    if (width == 2) {
        const uint16_t value = c.u16le();
        std::memcpy(descriptor.data, &value, sizeof value);
    } else {
        const uint32_t value = c.u32le();
        std::memcpy(descriptor.data, &value, sizeof value);
    }
}

uint16_t *CopyString(const media::ClientHeap &heap, ByteCursor &cursor, uint16_t length) {
    if (length <= 2) {
        cursor.skip(length);
        return nullptr;
    }
    const auto bytes = cursor.bytes(length);
    if (!bytes) return nullptr;
    // Two bytes more than stored, zero-filled, so the copy always ends in a 0 unit; an odd
    // length gets one more byte so that this unit lies wholly inside the block.
    const uint32_t blockSize = (static_cast<uint32_t>(length) + 3) & ~uint32_t{1};
    void *block = nullptr;
    if (heap.allocate(true, blockSize, &block) != 0) return nullptr;
    std::memcpy(block, bytes->data(), length);
    return static_cast<uint16_t *>(block);
}

int HeaderObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    uint8_t fixed[6];
    if (int err = ReadFixed(demuxer, contentOffset, contentSize, fixed); err != 0) return err;
    if (fixed[5] != 2) return errBadData; // Reserved2
    const int result = WalkObjects(demuxer, contentOffset + 6, contentSize - 6, kHeaderTable);
    AttachPendingExtensions(demuxer);
    return result;
}

int FilePropertiesHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    uint8_t fixed[80];
    if (int err = ReadFixed(demuxer, contentOffset, contentSize, fixed); err != 0) return err;
    ByteCursor c(fixed, sizeof fixed);
    c.skip(16); // File ID
    demuxer->fileSize = c.u64le();
    c.skip(8); // Creation Date
    demuxer->dataPacketsCount = c.u64le();
    const uint64_t playDuration = c.u64le();
    demuxer->sendDuration = c.u64le();
    demuxer->preroll = c.u64le();
    demuxer->fileFlags = c.u32le();
    demuxer->seekable = (demuxer->fileFlags & 2) != 0 ? 1 : 0;
    demuxer->minDataPacketSize = c.u32le();
    demuxer->maxDataPacketSize = c.u32le();
    demuxer->maxBitrate = c.u32le();
    // The interface's durations leave the preroll (milliseconds) out.
    demuxer->playDuration = playDuration != 0 ? playDuration - demuxer->preroll * 10000 : 0;
    return 0;
}

// Stream numbers have 7 bits, and a stream may come twice (embedded in its extended
// properties too): no file holds more records than this. Beyond it, further Stream
// Properties Objects are left out, so that looking a stream up, which the packets do for
// their payloads, costs a bounded walk whatever the file repeats.
namespace {
constexpr uint32_t kMaxStreams = 1024;

bool StreamListFull(const ASFDemuxerRecord *demuxer) {
    uint32_t n = 0;
    for (const ASFDemuxerStreamRecord *s = demuxer->streams; s; s = s->next)
        if (++n >= kMaxStreams) return true;
    return false;
}
} // namespace

int StreamPropertiesHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    constexpr uint32_t kFixedSize = 54;
    uint8_t fixed[kFixedSize];
    if (int err = ReadFixed(demuxer, contentOffset, contentSize, fixed); err != 0) return err;
    if (StreamListFull(demuxer)) return 0;
    const media::ClientHeap heap = HeapOf(demuxer);
    ClientBlock<ASFDemuxerStreamRecord> stream(heap);
    if (int err = stream.allocate(true, sizeof(StreamState)); err != 0) return err;

    ByteCursor c(fixed, sizeof fixed);
    std::memcpy(stream->streamType, c.current(), 16);
    c.skip(32); // Stream Type, Error Correction Type
    stream->timeOffset = c.u64le();
    stream->typeSpecificSize = c.u32le();
    c.skip(4); // Error Correction Data Length
    stream->streamFlags = c.u16le();
    stream->streamNumber = static_cast<uint8_t>(stream->streamFlags & 0x7F);
    stream->encrypted = (stream->streamFlags & 0x8000) != 0 ? 1 : 0;

    ClientBlock<uint8_t> copy(heap);
    if (const uint32_t size = stream->typeSpecificSize; size != 0) {
        // Type-specific data must lie inside its object: a length from the file is never
        // allowed to size a block beyond what the object holds.
        if (size > static_cast<uint64_t>(contentSize) - kFixedSize) return errBadData;
        if (int err = ConfirmBytesExist(demuxer, contentOffset + kFixedSize, size); err != 0) return err;
        if (int err = copy.allocate(false, size); err != 0) return err;
        if (int err = Read(demuxer, contentOffset + kFixedSize, copy.get(), size); err != 0) return err;
        if (int err = DecodeFormat(*stream.get(), std::span<uint8_t>(copy.get(), size)); err != 0) return err;
    }
    stream->typeSpecificData = copy.release();
    stream->demuxer = demuxer;
    stream->next = demuxer->streams;
    demuxer->streams = stream.release();
    return 0;
}

int HeaderExtensionHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    uint8_t fixed[22];
    if (int err = ReadFixed(demuxer, contentOffset, contentSize, fixed); err != 0) return err;
    ByteCursor c(fixed, sizeof fixed);
    c.skip(18); // Reserved Field 1 and 2
    const uint32_t dataSize = c.u32le();
    // The run's length is the Header Extension Data Size, not the object's size.
    return WalkObjects(demuxer, contentOffset + 22, dataSize, kHeaderExtensionTable);
}

int ExtendedStreamPropertiesHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    constexpr uint64_t kFixedSize = 64;
    uint8_t fixed[kFixedSize];
    if (int err = ReadFixed(demuxer, contentOffset, contentSize, fixed); err != 0) return err;
    ByteCursor c(fixed, sizeof fixed);
    c.skip(16); // Start Time, End Time
    const uint32_t dataBitrate = c.u32le();
    c.skip(28); // buffer and alternate fields, Maximum Object Size, Flags
    const uint16_t streamNumber = c.u16le();
    c.skip(2); // Stream Language ID Index
    const uint64_t averageTimePerFrame = c.u64le();
    const uint16_t nameCount = c.u16le();
    const uint16_t extensionSystemCount = c.u16le();

    // Skip the Stream Names and Payload Extension Systems, but only inside the object:
    // once they run past it nothing embedded can follow, so the rest is not looked at.
    const uint64_t size = static_cast<uint64_t>(contentSize);
    uint64_t consumed = kFixedSize;
    bool inside = true;
    for (uint32_t i = 0; inside && i < nameCount; ++i) {
        uint8_t length[2];
        if (consumed + 4 > size) {
            inside = false;
            break;
        }
        if (int err = Read(demuxer, contentOffset + consumed + 2, length, 2); err != 0) return err;
        consumed += ByteCursor(length, 2).u16le() + 4u;
    }
    for (uint32_t i = 0; inside && i < extensionSystemCount; ++i) {
        uint8_t length[4];
        if (consumed + 22 > size) {
            inside = false;
            break;
        }
        if (int err = Read(demuxer, contentOffset + consumed + 18, length, 4); err != 0) return err;
        consumed += ByteCursor(length, 4).u32le() + uint64_t{22};
    }

    ClientBlock<ASFDemuxerStreamExtensionRecord> extension(HeapOf(demuxer));
    if (int err = extension.allocate(true, sizeof(ASFDemuxerStreamExtensionRecord)); err != 0) return err;
    extension->streamNumber = streamNumber;
    extension->dataBitrate = dataBitrate;
    extension->averageTimePerFrame = averageTimePerFrame;
    extension->next = demuxer->pendingExtensions;
    demuxer->pendingExtensions = extension.release();

    if (inside && consumed < size) {
        return WalkObjects(demuxer, contentOffset + consumed, static_cast<int64_t>(size - consumed),
                           kEmbeddedStreamTable);
    }
    return 0;
}

int ContentDescriptionHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    const media::ClientHeap heap = HeapOf(demuxer);
    ClientBlock<uint8_t> block(heap);
    uint32_t size = 0;
    // Content too short for its five lengths is malformed.
    if (int err = ReadContent(demuxer, contentOffset, contentSize, 10, block, size); err != 0) return err;
    ByteCursor c(block.get(), size);
    uint16_t lengths[5];
    for (uint16_t &length : lengths) length = c.u16le();
    // A string that runs past the content is absent, and so is every one behind it.
    uint16_t **strings[5] = {&demuxer->title, &demuxer->author, &demuxer->copyright, &demuxer->description,
                             &demuxer->rating};
    for (int i = 0; i < 5; ++i) {
        heap.release(*strings[i]);
        *strings[i] = CopyString(heap, c, lengths[i]);
    }
    return 0;
}

int ExtendedContentDescriptionHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    return DescriptorObjectHandler(demuxer, contentOffset, contentSize, kContentDescriptors, ReadContentDescriptor,
                                   kSmallestContentDescriptor);
}

int MetadataObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    return DescriptorObjectHandler(demuxer, contentOffset, contentSize, kMetadataDescriptors, ReadMetadataRecord,
                                   kSmallestMetadataRecord);
}

int MetadataLibraryHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    return DescriptorObjectHandler(demuxer, contentOffset, contentSize, kLibraryDescriptors, ReadMetadataRecord,
                                   kSmallestMetadataRecord);
}

int ExclusionHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    constexpr uint32_t kFixedSize = 18;
    uint8_t fixed[kFixedSize];
    if (int err = ReadFixed(demuxer, contentOffset, contentSize, fixed); err != 0) return err;
    ByteCursor c(fixed, sizeof fixed);
    c.skip(16);
    const uint16_t count = c.u16le();
    // The stream numbers must lie inside the object.
    if (uint64_t{count} * 2 > static_cast<uint64_t>(contentSize) - kFixedSize) return errBadData;
    const auto size = media::CheckedTableSize(count, sizeof(uint16_t), sizeof(ASFDemuxerExclusionRecord));
    if (!size) return errBadData;
    if (int err = ConfirmBytesExist(demuxer, contentOffset + kFixedSize, uint64_t{count} * 2); err != 0) return err;
    ClientBlock<ASFDemuxerExclusionRecord> record(HeapOf(demuxer));
    if (int err = record.allocate(false, *size); err != 0) return err;
    auto *numbers = reinterpret_cast<uint8_t *>(record->streamNumbers);
    if (int err = Read(demuxer, contentOffset + kFixedSize, numbers, uint32_t{count} * 2); err != 0) return err;
    for (uint16_t i = 0; i < count; ++i) { record->streamNumbers[i] = ByteCursor(numbers + 2 * i, 2).u16le(); }
    std::memcpy(record->exclusionType, fixed, 16);
    record->isBitrateExclusion = GuidEquals(fixed, kMutexBitrate) ? 1 : 0;
    record->streamCount = count;
    record->next = demuxer->exclusions;
    demuxer->exclusions = record.release();
    return 0;
}

int DataObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    // Behind File ID (16), Total Data Packets (8) and Reserved (2).
    demuxer->firstPacketOffset = contentOffset + 26;
    // Where its size field ends it (wrapping back before the packets when the field is
    // below 24, which then holds no packet); a live encoder's packets are bounded by it.
    const uint64_t end = contentOffset + static_cast<uint64_t>(contentSize);
    demuxer->dataObjectEnd = contentSize >= 0 && end < contentOffset ? UINT64_MAX : end;
    // A size field below 24 (a file written without its final length): the data runs to
    // the end of the file, so nothing behind it can be found. A live encoder writes the
    // size before the packets exist (its header alone), so packets, not objects, follow.
    if (contentSize < 0 || IsBroadcast(demuxer)) demuxer->stopWalk = 1;
    return 0;
}

int SimpleIndexHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    uint8_t fixed[32];
    if (int err = ReadFixed(demuxer, contentOffset, contentSize, fixed); err != 0) return err;
    ByteCursor c(fixed, sizeof fixed);
    c.skip(16); // File ID
    demuxer->simpleIndexInterval = c.u64le();
    c.skip(4); // Maximum Packet Count
    demuxer->simpleIndexCount = c.u32le();
    const bool usable = demuxer->simpleIndexInterval != 0 && demuxer->simpleIndexCount > 1;
    demuxer->simpleIndexOffset = usable ? contentOffset + 32 : 0;
    return 0;
}

int IndexObjectHandler(ASFDemuxerRecord *demuxer, uint64_t contentOffset, int64_t contentSize) {
    if (contentSize < 0) return errBadData; // smaller than its own header
    demuxer->indexObjectOffset = contentOffset;
    return 0;
}

} // namespace asf
