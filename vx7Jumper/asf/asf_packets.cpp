// Data packets, payloads and frames: a packet is read into the one packet buffer, split
// into payload entries that point into it, and the entries are assembled per stream
// into frames, each copied once into its own block.
#include <algorithm>
#include <bit>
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

// The little-endian word at `p`, which the caller knows to hold four bytes.
inline uint32_t LoadU32le(const uint8_t *p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    return word;
}

// A length-type field read without bounds checks, for bytes known to hold four more:
// one load masked to the field's width instead of a branch per type.
inline uint32_t LoadVarField(const uint8_t *&p, unsigned lengthType) {
    static constexpr uint32_t kMask[4] = {0, 0xFF, 0xFFFF, 0xFFFFFFFF};
    const uint32_t word = LoadU32le(p);
    p += kVarFieldSize[lengthType & 3];
    return word & kMask[lengthType & 3];
}

// ReadPacketHeader without Send Time and Duration over a packet that holds the largest
// header and four bytes more (every packet an encoder writes): no field can then reach
// past it, so none is checked. Returns the header's size, or 0 for opaque data.
size_t LoadPacketHeader(const uint8_t *packet, PacketHeader &h) {
    const uint8_t *p = packet;
    uint8_t first = *p++;
    if (first & kErrorCorrectionPresent) {
        if (first & kOpaqueDataPresent) return 0;
        p += (first & kErrorCorrectionLengthType) == 0 ? (first & kErrorCorrectionDataLength) : 0;
        h.lengthTypeFlags = *p++;
    } else {
        h.lengthTypeFlags = first;
    }
    h.propertyFlags = *p++;
    h.packetLength = LoadVarField(p, (h.lengthTypeFlags >> 5) & 3);
    p += kVarFieldSize[(h.lengthTypeFlags >> 1) & 3];
    h.paddingLength = LoadVarField(p, (h.lengthTypeFlags >> 3) & 3);
    p += 4 + 2;
    return static_cast<size_t>(p - packet);
}

// Splits one packet into payload entries. The packet header is read once (ReadHeader);
// Split then stores the first `capacity` entries into `table` (null: count only) and counts
// them all, so that a packet with more entries than a first table holds can be split again
// into one of the right size.
class PayloadSplitter {
public:
    PayloadSplitter(const ASFDemuxerRecord *demuxer, std::span<uint8_t> packet)
        : demuxer_(demuxer), packet_(packet), prerollLow_(static_cast<uint32_t>(demuxer->preroll)),
          entryLimit_(
              std::clamp<uint32_t>(static_cast<uint32_t>(packet.size() / 64), kMinEntryLimit, kMaxPayloadsPerPacket)) {}

    [[gnu::flatten]] int ReadHeader() {
        PacketHeader h;
        if (packet_.size() >= kMaxPacketHeaderSize + 4) {
            payloadsAt_ = LoadPacketHeader(packet_.data(), h);
            if (payloadsAt_ == 0) return errBadData;
        } else {
            ByteCursor c(packet_);
            if (int err = ReadPacketHeader(c, h, false)) return err;
            payloadsAt_ = c.position();
        }
        // The three length types of the Property Flags hold for every payload of the packet.
        propertyFlags_ = h.propertyFlags;
        multiple_ = (h.lengthTypeFlags & kMultiplePayloadsPresent) != 0;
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
    // The stream byte, Media Object Number, Offset Into Media Object and Replicated Data
    // Length at once, unchecked, when the cursor holds their largest size and four bytes
    // more (false, and the cursor untouched, when it does not).
    bool LoadEntryStart(ByteCursor &c, ASFDemuxerPayloadRecord &e, uint32_t &replicatedLength) const {
        constexpr size_t kLargest = 1 + 4 + 4 + 4;
        if (!c.ok() || c.remaining() < kLargest + 4) return false;
        const uint8_t *p = c.current();
        const uint8_t streamByte = *p++;
        e.streamNumber = streamByte & 0x7F;
        e.keyFrame = streamByte >> 7;
        e.mediaObjectNumber = LoadVarField(p, propertyFlags_ >> 4);
        e.offsetIntoObject = LoadVarField(p, propertyFlags_ >> 2);
        replicatedLength = LoadVarField(p, propertyFlags_);
        c.skip(static_cast<size_t>(p - c.current()));
        return true;
    }

    // Media Object Number, Offset Into Media Object, Replicated Data Length.
    void ReadPayloadFields(ByteCursor &c, ASFDemuxerPayloadRecord &e, uint32_t &replicatedLength) const {
        e.mediaObjectNumber = ReadVarField(c, propertyFlags_ >> 4);
        e.offsetIntoObject = ReadVarField(c, propertyFlags_ >> 2);
        replicatedLength = ReadVarField(c, propertyFlags_);
    }

    // Replicated data too short for the Media Object Size and Presentation Time gives
    // neither: the payload can then only continue a frame.
    int ReadReplicated(ByteCursor &c, ASFDemuxerPayloadRecord &e, uint32_t replicatedLength) const {
        if (replicatedLength == 0) return 0;
        auto bytes = c.bytes(replicatedLength);
        if (!bytes) return errBadData;
        if (replicatedLength >= kReplicatedSizeAndTime) {
            e.objectSize = LoadU32le(bytes->data());
            e.time = LoadU32le(bytes->data() + 4) - prerollLow_;
            e.hasTime = 1;
        }
        return 0;
    }

    void Emit(const ASFDemuxerPayloadRecord &e) {
        // Sub-payloads of a byte or two each would make a table many times the packet's size;
        // those past either limit, which no encoder's packet reaches, are left out.
        if (count_ >= entryLimit_) return;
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
        ASFDemuxerPayloadRecord e{};
        if (!LoadEntryStart(c, e, replicatedLength)) {
            e = ReadStreamByte(c);
            ReadPayloadFields(c, e, replicatedLength);
            if (!c.ok()) return errBadData;
        }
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
            ASFDemuxerPayloadRecord e{};
            if (!LoadEntryStart(c, e, replicatedLength)) {
                e = ReadStreamByte(c);
                // A stream byte at the last byte of the packet leaves no room for a payload.
                if (!c.ok() || c.remaining() == 0) return errBadData;
                ReadPayloadFields(c, e, replicatedLength);
                if (!c.ok()) return errBadData;
            }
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

    // Entries of a packet: at least this many, or one per 64 bytes of the packet (a table
    // smaller than its packet), and never more than kMaxPayloadsPerPacket.
    static constexpr uint32_t kMinEntryLimit = 256;

    const ASFDemuxerRecord *demuxer_;
    std::span<uint8_t> packet_;
    uint32_t prerollLow_;
    uint32_t entryLimit_;
    ASFDemuxerPayloadRecord *table_ = nullptr;
    uint32_t capacity_ = 0;
    bool multiple_ = false;
    size_t payloadsAt_ = 0;
    // Length types of Replicated Data Length (bits 0-1), Offset Into Media Object (2-3) and
    // Media Object Number (4-5): taken out as each payload is read.
    uint8_t propertyFlags_ = 0;
    unsigned lookedUpNumber_ = 0x100; // no stream number: the first entry looks its stream up
    ASFDemuxerStreamRecord *lookedUp_ = nullptr;
    size_t areaEnd_ = 0;
    uint32_t delta_ = 0;
    uint32_t count_ = 0;
};

// The input is read a window of packets at a time: copying it out in many small pieces costs
// far more than in a few large ones (each copy starts anew on memory the processor has not
// fetched yet), while 128 KiB still stay in its nearer caches.
constexpr uint32_t kWindowBytes = 128 * 1024;

// A packet buffer this large is asked for without first confirming that the input holds a packet.
constexpr uint32_t kUnbackedPacketBlock = 64 * 1024;

// Packets of the data from packet 0 on: by the packet count, or, in a live encoder's file,
// which has no valid count, as far as the Data Object reaches by its size field or, when that
// size holds no packet (a live encoder writes its header's size alone), the input.
uint64_t PacketsOfTheData(const ASFDemuxerRecord *d) {
    const uint64_t size = d->maxDataPacketSize;
    const uint64_t first = d->firstPacketOffset;
    if (!asf::IsBroadcast(d)) return d->dataPacketsCount;
    if (size == 0) return 0;
    uint64_t end = d->dataObjectEnd;
    if (end < first || end - first < size) end = d->inputSize;
    return end >= first ? (end - first) / size : 0;
}

// Packets from `packetNumber` on that lie in the data and wholly inside the input.
uint64_t PacketsInsideFrom(const ASFDemuxerRecord *d, uint32_t packetNumber) {
    const uint64_t size = d->maxDataPacketSize;
    const uint64_t first = d->firstPacketOffset;
    if (size == 0 || d->inputSize <= first) return 0;
    const uint64_t packets = std::min(PacketsOfTheData(d), (d->inputSize - first) / size);
    return packets > packetNumber ? packets - packetNumber : 0;
}

// Packets that the window should hold for reading onward from `packetNumber`: as many as
// fit in kWindowBytes (at least one), but no more than the input still holds.
uint32_t WindowSlotsFor(const ASFDemuxerRecord *d, uint32_t packetNumber) {
    const uint64_t fit = std::max<uint32_t>(1, kWindowBytes / d->maxDataPacketSize);
    return static_cast<uint32_t>(std::clamp<uint64_t>(PacketsInsideFrom(d, packetNumber), 1, fit));
}

// A window of `slots` packets in place of the one there is; the old one stays on failure.
int ResizePacketWindow(ASFDemuxerRecord *d, uint32_t slots) {
    asf::DemuxerState &w = asf::StateOf(d);
    void *block = nullptr;
    // slots x maxDataPacketSize stays within kWindowBytes, or is one packet.
    if (int err = asf::HeapOf(d).allocate(false, slots * d->maxDataPacketSize, &block)) return err;
    asf::ReleasePacketWindow(d);
    w.window = static_cast<uint8_t *>(block);
    w.windowSlots = slots;
    d->packetBuffer = w.window;
    return 0;
}

// Puts packet `packetNumber` into packetBuffer: from the window when it holds it, else read
// with as many of the packets behind it as the window takes when the packets are read
// onward (a packet looked at alone, as a seek does, is read alone).
int FillPacketBuffer(ASFDemuxerRecord *d, uint32_t packetNumber) {
    asf::DemuxerState &w = asf::StateOf(d);
    const uint32_t size = d->maxDataPacketSize;
    if (d->getNextPacketProc) {
        // The client's packet takes the first slot; the window holds nothing of the file then.
        w.windowPackets = 0;
        d->packetBuffer = w.window;
        return d->getNextPacketProc(d->readRefcon, d->packetBuffer);
    }
    if (w.windowPackets != 0 && packetNumber >= w.windowFirst && packetNumber - w.windowFirst < w.windowPackets) {
        d->packetBuffer = w.window + size_t{packetNumber - w.windowFirst} * size;
        return 0;
    }
    uint32_t count = 1;
    if (packetNumber == static_cast<uint32_t>(d->currentPacket) + 1u) {
        count = WindowSlotsFor(d, packetNumber);
        // A window made where little of the input was left (a seek near the end) grows
        // once the packets ahead fill more.
        if (count > w.windowSlots) {
            if (int err = ResizePacketWindow(d, count)) return err;
        }
    }
    w.windowPackets = 0;
    d->packetBuffer = w.window;
    const uint64_t offset = d->firstPacketOffset + uint64_t{packetNumber} * size;
    if (int err = d->readProc(d->readRefcon, w.window, offset, count * size)) return err;
    w.windowFirst = packetNumber;
    w.windowPackets = count;
    return 0;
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
    if (!d->getNextPacketProc && packetNumber >= PacketsOfTheData(d)) return errEndOfData;
    // A packet size of 0 leaves nothing to read a packet into.
    if (d->maxDataPacketSize == 0) return errBadData;
    if (!StateOf(d).window) {
        // A packet that the input does not hold is not worth a block of its claimed size
        // unless the reader can give its last byte (it may hold more than the size it was
        // given); its error is what reading the whole packet would have given.
        if (!d->getNextPacketProc && d->maxDataPacketSize > kUnbackedPacketBlock) {
            const uint64_t offset = d->firstPacketOffset + uint64_t{packetNumber} * d->maxDataPacketSize;
            if (int err = asf::ConfirmBytesExist(d, offset, d->maxDataPacketSize)) return err;
        }
        if (int err = ResizePacketWindow(d, WindowSlotsFor(d, packetNumber))) return err;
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

namespace {

// A frame's block takes no more than its bytes that have come and what the input can still
// deliver for it, plus this much, less what the other frames under way still wait for; a
// frame that the input cannot back starts smaller and grows, to no more than twice what has
// come, as its bytes come. So the frames under way stay within a few times the input,
// whatever sizes their first payloads claim.
constexpr uint32_t kFrameSlack = 60 * 1024;
constexpr uint32_t kGrowingFrameStart = 1024;

// Bytes that the input can still deliver behind the entry: the rest of the packet in hand and
// the packets after it that lie inside the input. No bound for a client's packets.
uint64_t BytesAhead(const ASFDemuxerRecord *d, const ASFDemuxerPayloadRecord &e) {
    if (d->getNextPacketProc) return UINT64_MAX;
    const uint64_t inPacket = static_cast<uint64_t>(d->packetBuffer + d->maxDataPacketSize - (e.data + e.dataSize));
    const uint32_t next = static_cast<uint32_t>(d->currentPacket) + 1u;
    return inPacket + PacketsInsideFrom(d, next) * d->maxDataPacketSize;
}

// What the other streams' frames under way still wait for, by their blocks.
uint64_t AwaitedByOthers(const ASFDemuxerRecord *d, const ASFDemuxerStreamRecord *self) {
    uint64_t awaited = 0;
    for (ASFDemuxerStreamRecord *s = d->streams; s; s = s->next) {
        if (s == self || !s->frameData) continue;
        const uint32_t capacity = asf::StateOf(s).frameCapacity;
        if (capacity > s->frameFilled) awaited += capacity - s->frameFilled;
    }
    return awaited;
}

// The most of the frame that its block may hold once `filled` of its bytes have come.
uint32_t FrameCapacityLimit(const ASFDemuxerRecord *d, ASFDemuxerStreamRecord *s, const ASFDemuxerPayloadRecord &e,
                            uint64_t filled) {
    const uint64_t ahead = BytesAhead(d, e);
    if (ahead == UINT64_MAX) return s->frameSize;
    const uint64_t awaited = AwaitedByOthers(d, s);
    const uint64_t reach = ahead > UINT64_MAX - kFrameSlack ? UINT64_MAX : ahead + kFrameSlack;
    const uint64_t backed = filled + (reach > awaited ? reach - awaited : 0);
    const uint64_t arrived = 2 * filled + kGrowingFrameStart;
    return static_cast<uint32_t>(std::min<uint64_t>(s->frameSize, std::max(backed, arrived)));
}

// Moves the frame under way into a block for `capacity` of its bytes (plus the 4 spare bytes).
int ResizeFrame(const media::ClientHeap &heap, ASFDemuxerStreamRecord *s, uint32_t capacity) {
    void *block = nullptr;
    int err = heap.allocate(false, capacity + 4, &block);
    asf::StreamState &state = asf::StateOf(s);
    if (err == 0 && s->frameData) std::memcpy(block, s->frameData, std::min(state.frameCapacity, capacity));
    heap.release(s->frameData);
    s->frameData = static_cast<uint8_t *>(block);
    state.frameCapacity = err == 0 ? capacity : 0;
    if (err != 0) s->frameFilled = 0;
    return err;
}

void DropFrame(const media::ClientHeap &heap, ASFDemuxerStreamRecord *s) {
    heap.release(s->frameData);
    s->frameData = nullptr;
    s->frameFilled = 0;
    asf::StateOf(s).frameCapacity = 0;
}

} // namespace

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
        asf::StreamState &state = asf::StateOf(s);

        // A fragment is cut to the frame; one that starts beyond it adds nothing.
        auto copied = [&](uint32_t size) {
            return e.offsetIntoObject < size ? std::min(e.dataSize, size - e.offsetIntoObject) : 0u;
        };
        bool continues = s->frameData && (!e.hasTime || e.time == s->frameTime);
        if (!continues) {
            // Only the first fragment of a media object can start a frame.
            if (e.offsetIntoObject != 0 || e.objectSize == 0) continue;
            DropFrame(heap, s);
            // The block carries 4 spare bytes; a size that leaves no room for them cannot be held.
            if (!media::CheckedTableSize(e.objectSize, 1, 4)) return errBadData;
            s->frameTime = e.time;
            s->frameSize = e.objectSize;
            // Mostly the whole frame at once: the input holds it.
            if (int err = ResizeFrame(heap, s, FrameCapacityLimit(d, s, e, copied(e.objectSize)))) return err;
        }

        const uint32_t n = copied(s->frameSize);
        const uint32_t end = e.offsetIntoObject + n;
        if (n != 0 && end > state.frameCapacity) {
            // A frame that the input could not back grows with what comes of it; bytes placed
            // further out than its block may grow to cannot be held, and the frame is dropped.
            const uint32_t limit = FrameCapacityLimit(d, s, e, uint64_t{s->frameFilled} + n);
            if (end > limit) {
                DropFrame(heap, s);
                continue;
            }
            const uint32_t grown = std::min(limit, std::max(end, 2 * std::min(state.frameCapacity, limit / 2)));
            if (int err = ResizeFrame(heap, s, grown)) return err;
        }
        std::memcpy(s->frameData + e.offsetIntoObject, e.data, n);
        s->frameFilled += n;
        if (s->frameFilled != s->frameSize) continue;
        // Overlapping fragments can fill a frame that its block does not yet cover.
        if (state.frameCapacity < s->frameSize) {
            if (int err = ResizeFrame(heap, s, s->frameSize)) return err;
        }

        *frame = s->frameData;
        *frameSize = s->frameSize;
        if (streamOut) *streamOut = s;
        if (time) *time = uint64_t(s->frameTime) * 10000u;
        if (keyFrame) *keyFrame = e.keyFrame;
        s->frameData = nullptr;
        s->frameFilled = 0;
        state.frameCapacity = 0;
        return 0;
    }
}
