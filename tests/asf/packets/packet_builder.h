// Crafted data packets and a demuxer record filled by hand, for what no encoder writes:
// single and compressed payloads, error-correction data, every length-field width, faults.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "../test_bytes.h"
#include "asf_internal.h"
#include "asfdemuxer.h"
#include "test_callbacks.h"

namespace packettest {

using asftest::Bytes;

// Replicated data of 8 bytes: Media Object Size, Presentation Time (ms).
inline std::vector<uint8_t> SizeAndTime(uint32_t size, uint32_t timeMs) { return Bytes().u32(size).u32(timeMs); }

// `count` bytes counting up from `first`, so that every frame's content is recognisable.
inline std::vector<uint8_t> Pattern(size_t count, uint8_t first) {
    std::vector<uint8_t> b(count);
    for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

struct Payload {
    uint8_t stream = 1;
    bool key = false;
    uint32_t object = 0;
    uint32_t offset = 0;                    // or the presentation time of a compressed payload
    std::vector<uint8_t> replicated;        // ignored when compressed
    std::vector<uint8_t> data;              // ignored when compressed
    std::optional<uint8_t> compressedDelta; // set: a compressed payload of `subPayloads`
    std::vector<std::vector<uint8_t>> subPayloads;
    std::optional<uint32_t> lengthOverride; // a Payload Length that lies
};

struct Packet {
    std::optional<uint8_t> errorCorrectionFlags; // written as given; its low 4 bits of data follow when bits 5-6 are 0
    unsigned packetLengthType = 0;
    unsigned sequenceType = 0;
    unsigned paddingLengthType = 0;
    unsigned objectNumberType = 1;
    unsigned offsetType = 3;
    unsigned replicatedType = 1;
    unsigned payloadLengthType = 2;
    bool multiple = true;
    uint32_t sendTime = 0;
    uint16_t duration = 0;
    std::optional<uint32_t> packetLength; // default: the packet size (when its field is present)
    std::optional<uint32_t> padding;      // default: what is left of the packet
    std::vector<Payload> payloads;
};

// Writes the packet, `size` bytes with zero padding at its end.
inline std::vector<uint8_t> Build(const Packet &p, uint32_t size) {
    Bytes b;
    if (p.errorCorrectionFlags) {
        uint8_t f = *p.errorCorrectionFlags;
        b.u8(f);
        if ((f & 0x60) == 0) b.fill(f & 0x0F, 0xEC);
    }
    b.u8((p.multiple ? 1 : 0) | p.sequenceType << 1 | p.paddingLengthType << 3 | p.packetLengthType << 5);
    b.u8(p.replicatedType | p.offsetType << 2 | p.objectNumberType << 4 | 1u << 6);
    Bytes body;
    if (p.multiple) body.u8(static_cast<uint8_t>(p.payloads.size()) | p.payloadLengthType << 6);
    for (const Payload &pl : p.payloads) {
        body.u8(pl.stream | (pl.key ? 0x80 : 0));
        body.var(p.objectNumberType, pl.object).var(p.offsetType, pl.offset);
        Bytes content;
        if (pl.compressedDelta) {
            body.var(p.replicatedType, 1).u8(*pl.compressedDelta);
            for (const auto &s : pl.subPayloads) content.u8(static_cast<uint8_t>(s.size())).append(s);
        } else {
            body.var(p.replicatedType, static_cast<uint32_t>(pl.replicated.size())).append(pl.replicated);
            content.append(pl.data);
        }
        if (p.multiple)
            body.var(p.payloadLengthType, pl.lengthOverride.value_or(static_cast<uint32_t>(content.size())));
        body.append(content);
    }
    auto width = [](unsigned type) -> size_t { return type == 3 ? 4 : type; }; // of a length-type field
    size_t fixed = b.size() + 6 + width(p.packetLengthType) + width(p.sequenceType) + width(p.paddingLengthType);
    uint32_t used = static_cast<uint32_t>(fixed + body.size());
    uint32_t padding = p.padding.value_or(size > used ? size - used : 0);
    b.var(p.packetLengthType, p.packetLength.value_or(size));
    b.var(p.sequenceType, 0);
    b.var(p.paddingLengthType, p.paddingLengthType ? padding : 0);
    b.u32(p.sendTime).u16(p.duration);
    b.append(body);
    if (b.size() < size) b.zeros(size - b.size());
    b.resize(size);
    return b;
}

struct Frame {
    int stream = -1;
    uint64_t time = 0;
    bool key = false;
    std::vector<uint8_t> bytes;
    bool operator==(const Frame &) const = default;
};

// Next frame as a copy; the client's block is released at once.
inline int NextFrame(ASFDemuxerRecord *d, Frame &f) {
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ASFDemuxerStreamRecord *stream = nullptr;
    uint8_t key = 0;
    int err = ASFDemuxerNextFrame(d, &data, &size, &stream, &f.time, &key);
    if (err) return err;
    f.stream = stream ? stream->streamNumber : -1;
    f.key = key != 0;
    f.bytes.assign(data, data + size);
    d->freeProc(d->allocRefcon, data);
    return 0;
}

// Up to `limit` frames, stopping at the first error, which goes to `end` (0 when the limit
// came first).
inline std::vector<Frame> NextFrames(ASFDemuxerRecord *d, size_t limit = SIZE_MAX, int *end = nullptr) {
    std::vector<Frame> frames;
    Frame f;
    int err = 0;
    while (frames.size() < limit && (err = NextFrame(d, f)) == 0) frames.push_back(f);
    if (end) *end = err;
    return frames;
}

// A demuxer record filled by hand over a file in memory: `headerBytes` of filler, the
// packets, then whatever the test appends (indices).
class HandBuilt {
public:
    static constexpr uint64_t kFirstPacketOffset = 64;

    HandBuilt(uint32_t packetSize, const std::vector<Packet> &packets, std::vector<uint8_t> streamNumbers = {1, 2},
              uint64_t prerollMs = 0) {
        file_.fill(kFirstPacketOffset, 0x55);
        for (const Packet &p : packets) file_.append(Build(p, packetSize));
        void *block = nullptr;
        testsupport::CountingAlloc(&alloc, 1, sizeof(asf::DemuxerState), &block);
        d = static_cast<ASFDemuxerRecord *>(block);
        d->allocProc = testsupport::CountingAlloc;
        d->freeProc = testsupport::CountingFree;
        d->allocRefcon = &alloc;
        d->readProc = testsupport::MemoryRead;
        d->readRefcon = &reader;
        d->stopWalk = 1;
        d->maxDataPacketSize = packetSize;
        d->minDataPacketSize = packetSize;
        d->dataPacketsCount = packets.size();
        d->firstPacketOffset = kFirstPacketOffset;
        d->preroll = prerollMs;
        d->currentPacket = -1;
        // The list runs in reverse order of creation, as the header parser builds it.
        for (uint8_t n : streamNumbers) AddStream(n);
        reader.bytes = file_;
        d->inputSize = file_.size();
    }
    ~HandBuilt() { Release(); }
    HandBuilt(const HandBuilt &) = delete;
    HandBuilt &operator=(const HandBuilt &) = delete;

    ASFDemuxerStreamRecord *AddStream(uint8_t number) {
        void *block = nullptr;
        testsupport::CountingAlloc(&alloc, 1, sizeof(asf::StreamState), &block);
        auto *s = static_cast<ASFDemuxerStreamRecord *>(block);
        s->streamNumber = number;
        s->demuxer = d;
        s->next = d->streams;
        d->streams = s;
        return s;
    }

    // Offset in the file of bytes appended behind the packets.
    uint64_t Append(std::span<const uint8_t> bytes) {
        uint64_t at = file_.size();
        file_.append(bytes);
        reader.bytes = file_;
        d->inputSize = file_.size();
        return at;
    }

    int Next(Frame &f) { return NextFrame(d, f); }
    // Every frame up to the first error, which goes to `end`.
    std::vector<Frame> All(int *end = nullptr) { return NextFrames(d, SIZE_MAX, end); }

    // What ASFDemuxerDispose releases of a record made this way.
    void Release() {
        if (!d) return;
        auto heap = [&](void *p) { testsupport::CountingFree(&alloc, p); };
        while (ASFDemuxerStreamRecord *s = d->streams) {
            d->streams = s->next;
            heap(s->frameData);
            heap(s);
        }
        heap(d->payloads);
        heap(asf::StateOf(d).window);
        heap(d);
        d = nullptr;
    }

    testsupport::CountingAllocator alloc;
    testsupport::MemoryReader reader;
    ASFDemuxerRecord *d = nullptr;

private:
    Bytes file_;
};

} // namespace packettest
