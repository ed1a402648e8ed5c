// Data packets, payloads and frames: a packet is read into the one packet buffer, split
// into payload entries that point into it, and the entries are assembled per stream
// into frames, each copied once into its own block.
#include <cstring>

#include "asf_internal.h"
#include "byte_cursor.h"

using asf::ReadVarField;
using media::ByteCursor;

namespace {

// Error Correction Flags (1) and Data (at most 15), Length Type Flags (1), Property Flags (1),
// Packet Length, Sequence and Padding Length (4 each at most), Send Time (4), Duration (2):
// the most a packet header can take, so ASFDemuxerScanPacket reads no further than this.
constexpr size_t kMaxPacketHeaderSize = 1 + 15 + 1 + 1 + 4 + 4 + 4 + 4 + 2;

// Bits of the first byte when it carries Error Correction Flags.
constexpr uint8_t kErrorCorrectionPresent = 0x80;
constexpr uint8_t kOpaqueDataPresent = 0x10;
constexpr uint8_t kErrorCorrectionLengthType = 0x60;
constexpr uint8_t kErrorCorrectionDataLength = 0x0F;

constexpr uint8_t kMultiplePayloadsPresent = 0x01;
constexpr uint32_t kCompressedPayload = 1;     // a Replicated Data Length of 1
constexpr uint32_t kReplicatedSizeAndTime = 8; // Media Object Size and Presentation Time

// Entries one packet gives at most.
constexpr uint32_t kMaxPayloadsPerPacket = 4096;

// Bytes of a length-type field by its type.
constexpr uint8_t kVarFieldSize[4] = {0, 1, 2, 4};

struct PacketHeader {
    uint8_t lengthTypeFlags = 0;
    uint8_t propertyFlags = 0;
    uint32_t packetLength = 0;
    uint32_t paddingLength = 0;
    uint32_t sendTime = 0;
    uint16_t duration = 0;
};

// `withTimes` false: Send Time and Duration are only stepped over (the packet loader has no use for them).
int ReadPacketHeader(ByteCursor &c, PacketHeader &h, bool withTimes = true) {
    uint8_t first = c.u8();
    if (first & kErrorCorrectionPresent) {
        if (first & kOpaqueDataPresent) return errBadData;
        // Only the plain length type gives the size of the Error Correction Data.
        size_t dataLength = (first & kErrorCorrectionLengthType) == 0 ? (first & kErrorCorrectionDataLength) : 0;
        c.skip(dataLength);
        h.lengthTypeFlags = c.u8();
    } else {
        h.lengthTypeFlags = first;
    }
    h.propertyFlags = c.u8();
    h.packetLength = ReadVarField(c, (h.lengthTypeFlags >> 5) & 3);
    c.skip(kVarFieldSize[(h.lengthTypeFlags >> 1) & 3]); // Sequence, not used
    h.paddingLength = ReadVarField(c, (h.lengthTypeFlags >> 3) & 3);
    if (withTimes) {
        h.sendTime = c.u32le();
        h.duration = c.u16le();
    } else {
        c.skip(4 + 2);
    }
    return c.ok() ? 0 : errBadData;
}

// Splits one packet into payload entries. The packet header is read once (ReadHeader);
// Split then stores the first `capacity` entries into `table` (null: count only) and counts
// them all, so that a packet with more entries than a first table holds can be split again
// into one of the right size.
class PayloadSplitter {
public:
    PayloadSplitter(const ASFDemuxerRecord *demuxer, std::span<uint8_t> packet)
        : demuxer_(demuxer), packet_(packet), prerollLow_(static_cast<uint32_t>(demuxer->preroll)) {}

    [[gnu::flatten]] int ReadHeader() {
        ByteCursor c(packet_);
        PacketHeader h;
        if (int err = ReadPacketHeader(c, h, false)) return err;
        // The three length types hold for every payload of the packet.
        objectNumberType_ = (h.propertyFlags >> 4) & 3;
        offsetType_ = (h.propertyFlags >> 2) & 3;
        replicatedType_ = h.propertyFlags & 3;
        multiple_ = (h.lengthTypeFlags & kMultiplePayloadsPresent) != 0;
        payloadsAt_ = c.position();
        if (multiple_) return 0;

        // The payload area ends at Packet Length - Padding Length; it never reaches past
        // the buffer, whatever the lengths claim.
        size_t packetLength = h.packetLength == 0 ? packet_.size() : h.packetLength;
        if (packetLength > packet_.size()) packetLength = packet_.size();
        if (h.paddingLength > packetLength) return errBadData;
        areaEnd_ = packetLength - h.paddingLength;
        return 0;
    }

    // Entries the packet announces: its Number of Payloads, or one for a single payload.
    // Only compressed payloads make more; at least one, so that a table is never empty.
    uint32_t Announced() const {
        if (!multiple_ || payloadsAt_ >= packet_.size()) return 1;
        const uint32_t n = packet_[payloadsAt_] & 0x3F;
        return n ? n : 1;
    }

    [[gnu::flatten]] int Split(ASFDemuxerPayloadRecord *table, uint32_t capacity) {
        table_ = table;
        capacity_ = capacity;
        count_ = 0;
        ByteCursor c(packet_);
        c.skip(payloadsAt_);
        return multiple_ ? SplitMultiple(c) : SplitSingle(c);
    }

    uint32_t count() const { return count_; }

private:
    // The stream byte: number in bits 0-6, key-frame flag in bit 7.
    static ASFDemuxerPayloadRecord ReadStreamByte(ByteCursor &c) {
        ASFDemuxerPayloadRecord e{};
        uint8_t streamByte = c.u8();
        e.streamNumber = streamByte & 0x7F;
        e.keyFrame = streamByte >> 7;
        return e;
    }
    // Media Object Number, Offset Into Media Object, Replicated Data Length.
    void ReadPayloadFields(ByteCursor &c, ASFDemuxerPayloadRecord &e, uint32_t &replicatedLength) const {
        e.mediaObjectNumber = ReadVarField(c, objectNumberType_);
        e.offsetIntoObject = ReadVarField(c, offsetType_);
        replicatedLength = ReadVarField(c, replicatedType_);
    }

    // Replicated data too short for the Media Object Size and Presentation Time gives
    // neither: the payload can then only continue a frame.
    int ReadReplicated(ByteCursor &c, ASFDemuxerPayloadRecord &e, uint32_t replicatedLength) const {
        if (replicatedLength == 0) return 0;
        auto bytes = c.bytes(replicatedLength);
        if (!bytes) return errBadData;
        if (replicatedLength >= kReplicatedSizeAndTime) {
            ByteCursor replicated(*bytes);
            e.objectSize = replicated.u32le();
            e.time = replicated.u32le() - prerollLow_;
            e.hasTime = 1;
        }
        return 0;
    }

    void Emit(const ASFDemuxerPayloadRecord &e) {
        // A limit that no muxer's packet reaches: the rest of a packet of tiny sub-payloads
        // is left out, so that its payload table stays small whatever the packet's size.
        if (count_ == kMaxPayloadsPerPacket) return;
        if (table_ && count_ < capacity_) {
            // Payloads of a packet mostly come from one or two streams: the list is walked
            // only when the number changes.
            if (e.streamNumber != lookedUpNumber_) {
                lookedUpNumber_ = e.streamNumber;
                lookedUp_ = asf::FindStream(demuxer_, e.streamNumber);
            }
            table_[count_] = e;
            table_[count_].stream = lookedUp_;
        }
        ++count_;
    }

    // Sub-payloads of a compressed payload over `extent`: each a length byte and that many
    // bytes, one whole media object each. `multiple`: inside a multiple-payload packet.
    int SplitCompressed(ByteCursor &c, ASFDemuxerPayloadRecord e, size_t extent, bool multiple) {
        size_t base = c.position();
        ByteCursor sub = c.sub(extent);
        if (!sub.ok()) return errBadData;
        for (uint32_t k = 0; sub.remaining() > 0; ++k) {
            uint8_t length = sub.u8();
            if (multiple && base + sub.position() >= packet_.size()) return errBadData;
            auto bytes = sub.bytes(length);
            if (!bytes) return errBadData; // a sub-payload reaching past its payload
            ASFDemuxerPayloadRecord s = e;
            s.objectSize = length;
            s.dataSize = length;
            s.data = const_cast<uint8_t *>(bytes->data());
            s.time = e.time + k * delta_;
            if (multiple) s.mediaObjectNumber = e.mediaObjectNumber + k;
            Emit(s);
        }
        return 0;
    }

    // Turns a payload start into a compressed one: the Offset Into Media Object field is its
    // presentation time, and a Presentation Time Delta byte follows.
    bool StartCompressed(ByteCursor &c, ASFDemuxerPayloadRecord &e) {
        e.time = e.offsetIntoObject - prerollLow_;
        e.hasTime = 1;
        e.offsetIntoObject = 0;
        delta_ = c.u8();
        return c.ok();
    }

    int SplitSingle(ByteCursor &c) {
        uint32_t replicatedLength = 0;
        ASFDemuxerPayloadRecord e = ReadStreamByte(c);
        ReadPayloadFields(c, e, replicatedLength);
        if (!c.ok()) return errBadData;
        if (replicatedLength == kCompressedPayload) {
            if (!StartCompressed(c, e) || c.position() > areaEnd_) return errBadData;
            return SplitCompressed(c, e, areaEnd_ - c.position(), false);
        }
        if (int err = ReadReplicated(c, e, replicatedLength)) return err;
        if (c.position() > areaEnd_) return errBadData;
        e.data = packet_.data() + c.position();
        e.dataSize = static_cast<uint32_t>(areaEnd_ - c.position());
        Emit(e);
        return 0;
    }

    int SplitMultiple(ByteCursor &c) {
        uint8_t payloadFlags = c.u8();
        if (!c.ok()) return errBadData;
        unsigned payloadCount = payloadFlags & 0x3F;
        unsigned lengthType = payloadFlags >> 6;
        for (unsigned i = 0; i < payloadCount; ++i) {
            uint32_t replicatedLength = 0;
            ASFDemuxerPayloadRecord e = ReadStreamByte(c);
            // A stream byte at the last byte of the packet leaves no room for a payload.
            if (!c.ok() || c.remaining() == 0) return errBadData;
            ReadPayloadFields(c, e, replicatedLength);
            if (!c.ok()) return errBadData;
            if (replicatedLength == kCompressedPayload) {
                if (!StartCompressed(c, e)) return errBadData;
                uint32_t extent = ReadVarField(c, lengthType);
                if (!c.ok()) return errBadData;
                if (int err = SplitCompressed(c, e, extent, true)) return err;
                continue;
            }
            if (int err = ReadReplicated(c, e, replicatedLength)) return err;
            e.dataSize = ReadVarField(c, lengthType);
            auto bytes = c.bytes(e.dataSize);
            if (!bytes) return errBadData; // a Payload Length reaching past the packet
            e.data = const_cast<uint8_t *>(bytes->data());
            Emit(e);
        }
        return 0;
    }

    const ASFDemuxerRecord *demuxer_;
    std::span<uint8_t> packet_;
    uint32_t prerollLow_;
    ASFDemuxerPayloadRecord *table_ = nullptr;
    uint32_t capacity_ = 0;
    bool multiple_ = false;
    size_t payloadsAt_ = 0;
    unsigned objectNumberType_ = 0;
    unsigned offsetType_ = 0;
    unsigned replicatedType_ = 0;
    unsigned lookedUpNumber_ = 0x100; // no stream number: the first entry looks its stream up
    ASFDemuxerStreamRecord *lookedUp_ = nullptr;
    size_t areaEnd_ = 0;
    uint32_t delta_ = 0;
    uint32_t count_ = 0;
};

// A live encoder's file has no valid packet count: a packet is read while it lies whole inside
// the Data Object by its size field or, when that size holds no packet (a live encoder
// writes its header's size alone), inside the input.
bool LivePacketInside(const ASFDemuxerRecord *d, uint32_t packetNumber) {
    const uint64_t size = d->maxDataPacketSize;
    const uint64_t first = d->firstPacketOffset;
    if (size == 0) return false;
    uint64_t end = d->dataObjectEnd;
    if (end < first || end - first < size) end = d->inputSize;
    return end >= first && (end - first) / size > packetNumber;
}

int FillPacketBuffer(ASFDemuxerRecord *d, uint32_t packetNumber) {
    if (d->getNextPacketProc) return d->getNextPacketProc(d->readRefcon, d->packetBuffer);
    uint64_t offset = d->firstPacketOffset + uint64_t(packetNumber) * d->maxDataPacketSize;
    return d->readProc(d->readRefcon, d->packetBuffer, offset, d->maxDataPacketSize);
}

// Splits the packet in packetBuffer into the payload table: LoadPacket's second half.
[[gnu::flatten]] int SplitPacket(ASFDemuxerRecord *d, uint32_t packetNumber) {
    media::ClientHeap heap = asf::HeapOf(d);
    // The table is made for the entries that the packet announces and filled while the
    // packet is split; only compressed payloads can give more entries, and then the packet
    // is split again into a table of their number.
    PayloadSplitter splitter(d, std::span<uint8_t>(d->packetBuffer, d->maxDataPacketSize));
    if (int err = splitter.ReadHeader()) return err;
    const uint32_t announced = splitter.Announced();
    media::ClientBlock<ASFDemuxerPayloadRecord> table(heap);
    if (int err = table.allocate(true, announced * uint32_t{sizeof(ASFDemuxerPayloadRecord)})) {
        // A malformed packet is reported as such whatever the allocator says.
        if (int bad = splitter.Split(nullptr, 0)) return bad;
        return splitter.count() == 0 ? errBadData : err;
    }
    if (int err = splitter.Split(table.get(), announced)) return err;
    const uint32_t count = splitter.count();
    if (count == 0) return errBadData;
    if (count > announced) {
        auto tableSize = media::CheckedTableSize(count, sizeof(ASFDemuxerPayloadRecord));
        if (!tableSize) return errBadData;
        if (int err = table.allocate(true, *tableSize)) return err;
        if (int err = splitter.Split(table.get(), count)) return err;
    }

    d->payloads = table.release();
    d->payloadCount = count;
    d->currentPacket = static_cast<int32_t>(packetNumber);
    return 0;
}

} // namespace

namespace asf {

[[gnu::flatten]] int LoadPacket(ASFDemuxerRecord *d, uint32_t packetNumber) {
    ReleasePayloads(d);
    const bool live = !d->getNextPacketProc && IsBroadcast(d);
    if (!d->getNextPacketProc) {
        const bool inside = live ? LivePacketInside(d, packetNumber) : packetNumber < d->dataPacketsCount;
        if (!inside) return errEndOfData;
    }
    // A packet size of 0 leaves nothing to read a packet into.
    if (d->maxDataPacketSize == 0) return errBadData;
    media::ClientHeap heap = HeapOf(d);
    if (!d->packetBuffer) {
        // The buffer's size is the header's claim: the packet's bytes must exist before it
        // is asked for (packets from the client's procedure come without an input size).
        if (!d->getNextPacketProc) {
            const uint64_t offset = d->firstPacketOffset + uint64_t(packetNumber) * d->maxDataPacketSize;
            if (int err = ConfirmBytesExist(d, offset, d->maxDataPacketSize)) return err;
        }
        void *block = nullptr;
        if (int err = heap.allocate(false, d->maxDataPacketSize, &block)) return err;
        d->packetBuffer = static_cast<uint8_t *>(block);
    }
    if (int err = FillPacketBuffer(d, packetNumber)) return err;
    const int err = SplitPacket(d, packetNumber);
    // Without a count, bytes that are no packet (what a stopped encoder left, or whatever
    // follows the packets) end the data rather than make it malformed.
    return live && err == errBadData ? errEndOfData : err;
}

} // namespace asf

extern "C" int ASFDemuxerSetGetNextPacketProc(ASFDemuxerRecord *demuxer, GetNextPacketProc proc) {
    demuxer->getNextPacketProc = proc;
    return 0;
}

// The packet is the client's and comes without a length: no more than the largest
// possible packet header (kMaxPacketHeaderSize bytes) is read, and only as far as its fields go.
extern "C" int ASFDemuxerScanPacket(ASFDemuxerRecord *, const uint8_t *packet, uint32_t *sendTime, uint32_t *duration) {
    ByteCursor c(packet, kMaxPacketHeaderSize);
    PacketHeader h;
    if (int err = ReadPacketHeader(c, h)) return err;
    *sendTime = h.sendTime;
    *duration = h.duration;
    return 0;
}

extern "C" [[gnu::flatten]] int ASFDemuxerNextFrame(ASFDemuxerRecord *d, uint8_t **frame, uint32_t *frameSize,
                                                    ASFDemuxerStreamRecord **streamOut, uint64_t *time,
                                                    uint8_t *keyFrame) {
    media::ClientHeap heap = asf::HeapOf(d);
    for (;;) {
        if (d->payloadPosition >= d->payloadCount) {
            if (int err = asf::LoadPacket(d, static_cast<uint32_t>(d->currentPacket) + 1u)) return err;
        }
        const ASFDemuxerPayloadRecord &e = d->payloads[d->payloadPosition++];
        ASFDemuxerStreamRecord *s = e.stream;
        if (!s) continue;

        bool continues = s->frameData && (!e.hasTime || e.time == s->frameTime);
        if (!continues) {
            // Only the first fragment of a media object can start a frame.
            if (e.offsetIntoObject != 0 || e.objectSize == 0) continue;
            heap.release(s->frameData);
            s->frameData = nullptr;
            s->frameFilled = 0;
            // The block carries 4 spare bytes; a size that leaves no room for them cannot be held.
            auto blockSize = media::CheckedTableSize(e.objectSize, 1, 4);
            if (!blockSize) return errBadData;
            void *block = nullptr;
            if (int err = heap.allocate(false, *blockSize, &block)) return err;
            s->frameData = static_cast<uint8_t *>(block);
            s->frameTime = e.time;
            s->frameSize = e.objectSize;
        }

        // A fragment is cut to the frame; one that starts beyond it adds nothing.
        if (e.offsetIntoObject < s->frameSize) {
            uint32_t room = s->frameSize - e.offsetIntoObject;
            uint32_t n = e.dataSize < room ? e.dataSize : room;
            std::memcpy(s->frameData + e.offsetIntoObject, e.data, n);
            s->frameFilled += n;
        }
        if (s->frameFilled != s->frameSize) continue;

        *frame = s->frameData;
        *frameSize = s->frameSize;
        if (streamOut) *streamOut = s;
        if (time) *time = uint64_t(s->frameTime) * 10000u;
        if (keyFrame) *keyFrame = e.keyFrame;
        s->frameData = nullptr;
        s->frameFilled = 0;
        return 0;
    }
}
