// Sample-description entries: reading, conversion to native order, and the MPEG-4
// elementary-stream descriptor of sound descriptions.
//
// The size stored at the start of every entry is written by the reader itself and equals
// the bytes that the node holds, so the look-ups below, which take no length, stay inside
// the node: every child they visit was checked against what remains of its parent.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "movie_entry_source.h"
#include "movie_internal.h"

using media::ByteCursor;
using media::CheckedTableSize;
using media::ClientBlock;

static_assert(offsetof(MovieVideoDescription, version) == 16);
static_assert(offsetof(MovieVideoDescription, width) == 32);
static_assert(offsetof(MovieVideoDescription, compressorName) == 50);
static_assert(offsetof(MovieVideoDescription, depth) == 82);
static_assert(offsetof(MovieVideoDescription, colorTableID) == 84);
static_assert(offsetof(MovieSoundDescription, numberOfChannels) == 24);
static_assert(offsetof(MovieSoundDescription, sampleRate) == 32);
static_assert(offsetof(MovieSoundDescription, bytesPerSample) == 48);
static_assert(sizeof(MovieSoundDescription) == 52);

namespace movie {

namespace {

// Every node leaves room for the largest fixed part, so that the typed description
// records can be read whatever the entry's own size.
constexpr uint32_t kMinimumEntryRoom = sizeof(MovieVideoDescription);
constexpr uint32_t kVideoFixedPart = 86;
constexpr uint32_t kSoundFixedPartV0 = 36;
constexpr uint32_t kSoundFixedPartV1 = 52;

// Converts a big-endian field in place when it lies wholly inside the entry.
void FieldToNative(std::span<uint8_t> entry, size_t offset, size_t width) {
    if (offset + width > entry.size()) return;
    uint8_t *p = entry.data() + offset;
    ByteCursor c(p, width);
    if (width == 4) StoreU32(p, c.u32be());
    else StoreU16(p, c.u16be());
}

struct Field {
    uint8_t offset;
    uint8_t width;
};

constexpr Field kCommonFields[] = {{0, 4}, {4, 4}, {8, 4}, {12, 2}, {14, 2}};
constexpr Field kVideoFields[] = {{16, 2}, {18, 2}, {20, 4}, {24, 4}, {28, 4}, {32, 2}, {34, 2},
                                  {36, 4}, {40, 4}, {44, 4}, {48, 2}, {82, 2}, {84, 2}};
constexpr Field kSoundFields[] = {{16, 2}, {18, 2}, {20, 4}, {24, 2}, {26, 2}, {28, 2}, {30, 2}, {32, 4}};
constexpr Field kSoundVersion1Fields[] = {{36, 4}, {40, 4}, {44, 4}, {48, 4}};

template <size_t N>
void FieldsToNative(std::span<uint8_t> entry, const Field (&fields)[N]) {
    for (const Field &f : fields) FieldToNative(entry, f.offset, f.width);
}

void MovieSwapChildAtomHeaders(std::span<uint8_t> run) {
    size_t position = 0;
    while (run.size() - position >= 8) {
        uint8_t *p = run.data() + position;
        const uint32_t size = LoadBE32(p);
        StoreU32(p, size);
        if (size < 8 || size > run.size() - position) return; // its type stays in file order
        StoreU32(p + 4, LoadBE32(p + 4));
        position += size;
    }
}

// Extension atoms after a fixed part; nothing when the entry is shorter than that part.
void ChildrenToNative(std::span<uint8_t> entry, size_t start) {
    if (entry.size() > start) MovieSwapChildAtomHeaders(entry.subspan(start));
}

uint32_t SoundChildrenStart(const uint8_t *entry) {
    return LoadU16(entry + 16) != 0 ? kSoundFixedPartV1 : kSoundFixedPartV0;
}

void MovieSampleDescriptionToNative(std::span<uint8_t> entry) { FieldsToNative(entry, kCommonFields); }

void MovieVideoDescriptionToNative(std::span<uint8_t> entry) {
    FieldsToNative(entry, kCommonFields);
    FieldsToNative(entry, kVideoFields);
    ChildrenToNative(entry, kVideoFixedPart);
}

void MovieSoundDescriptionToNative(std::span<uint8_t> entry) {
    FieldsToNative(entry, kCommonFields);
    FieldsToNative(entry, kSoundFields);
    size_t start = kSoundFixedPartV0;
    // A version field cut off by the entry's end counts as version 0.
    if (entry.size() >= 18 && LoadU16(entry.data() + 16) != 0) {
        FieldsToNative(entry, kSoundVersion1Fields);
        start = kSoundFixedPartV1;
    }
    ChildrenToNative(entry, start);
}

} // namespace

int MovieReadSampleDescription(Movie *movie, uint64_t payloadOffset, int64_t payloadSize) {
    MovieMedia *media = movie->currentMedia;
    const AtomHeader atom = CurrentAtom(movie);
    // The node holds the entry with a compact 8-byte header, whatever header the file
    // gave it, so the size at its start is always the size of what follows.
    auto payload = media::NarrowSize(payloadSize);
    if (!payload) return kErrMalformed;
    auto entrySize = CheckedTableSize(*payload, 1, 8);
    if (!entrySize) return kErrMalformed;
    const uint32_t room = *entrySize > kMinimumEntryRoom ? *entrySize : kMinimumEntryRoom;
    auto nodeSize = CheckedTableSize(room, 1, sizeof(MovieSampleDescription) + 4 + kEntrySourceBytes);
    if (!nodeSize) return kErrMalformed;
    if (!ChargeRecord(movie, *nodeSize, uint64_t(*payload) + atom.headerLength)) return 0;
    if (int err = ConfirmBytes(movie, payloadOffset, *payload)) return err;
    ClientBlock<MovieSampleDescription> node(HeapOf(movie));
    if (int err = node.allocate(true, *nodeSize)) return err;
    uint8_t *entry = reinterpret_cast<uint8_t *>(node.get() + 1);
    StoreBE32(entry, *entrySize);
    StoreBE32(entry + 4, atom.type);
    if (int err = ReadBytes(movie, payloadOffset, entry + 8, *payload)) return err;

    StoreEntrySource(entry, *entrySize, media->handlerType, payloadOffset);
    LinkLast(media->sampleDescriptions, MediaParserOf(media)->lastDescription, node.release());

    const std::span<uint8_t> bytes(entry, *entrySize);
    if (media->handlerType == FourCC("vide")) MovieVideoDescriptionToNative(bytes);
    else if (media->handlerType == FourCC("soun")) MovieSoundDescriptionToNative(bytes);
    else MovieSampleDescriptionToNative(bytes);
    return 0;
}

namespace {

const uint8_t *MovieSampleDescriptionFindChild(const MovieSampleDescriptionEntry *entry, uint32_t type) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(entry);
    const uint32_t start = SoundChildrenStart(bytes);
    if (entry->size < start) return nullptr;
    uint32_t remaining = entry->size - start;
    const uint8_t *child = bytes + start;
    while (remaining >= 8) {
        const uint32_t size = LoadU32(child);
        // A child that does not fit in what remains ends the search, as it ended the conversion.
        if (size < 8 || size > remaining) return nullptr;
        if (LoadU32(child + 4) == type) return child;
        remaining -= size;
        child += size;
    }
    return nullptr;
}

} // namespace

} // namespace movie

using namespace movie;

extern "C" const MovieSampleDescriptionEntry *MovieTrackGetSampleDescription(const MovieTrack *track, int32_t index) {
    if (!track || !track->media || index < 1) return nullptr;
    int32_t count = 0;
    for (const MovieSampleDescription *node = track->media->sampleDescriptions; node; node = node->next)
        if (++count == index) return MovieSampleDescriptionEntryOf(node);
    return nullptr;
}

extern "C" const uint8_t *MovieSampleDescriptionFindEsds(const MovieSampleDescriptionEntry *entry, uint32_t *size) {
    *size = 0;
    if (!entry) return nullptr;
    if (const uint8_t *esds = MovieSampleDescriptionFindChild(entry, FourCC("esds"))) {
        *size = LoadU32(esds) - 8;
        return esds + 8;
    }
    const uint8_t *wave = MovieSampleDescriptionFindChild(entry, FourCC("wave"));
    if (!wave) return nullptr;
    // The atoms inside 'wave' are still in file order.
    ByteCursor inside(wave + 8, LoadU32(wave) - 8);
    while (inside.remaining() >= 8) {
        const uint8_t *atom = inside.current();
        const uint32_t atomSize = LoadBE32(atom);
        if (atomSize < 8 || atomSize > inside.remaining()) return nullptr;
        if (LoadBE32(atom + 4) == FourCC("esds")) {
            *size = atomSize - 8;
            return atom + 8;
        }
        inside.skip(atomSize);
    }
    return nullptr;
}

namespace {

// The length of a descriptor: bytes with bit 7 set continue it.
bool SkipDescriptorLength(ByteCursor &c) {
    for (;;) {
        const uint8_t b = c.u8();
        if (!c.ok()) return false;
        if (!(b & 0x80)) return true;
    }
}

constexpr int32_t kSamplingFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint8_t kDecoderConfigTag = 4;
constexpr uint8_t kDecoderSpecificInfoTag = 5;
constexpr uint32_t kExplicitFrequencyIndex = 15;

} // namespace

extern "C" int MovieParseEsdsAudioConfig(const uint8_t *data, uint32_t size, int8_t *objectType, int32_t *sampleRate,
                                         int32_t *channels) {
    if (!data) return 0;
    ByteCursor c(data, size);
    // The first byte of value 4 is taken as the DecoderConfigDescriptor tag.
    for (;;) {
        const uint8_t b = c.u8();
        if (!c.ok()) return 0;
        if (b == kDecoderConfigTag) break;
    }
    if (!SkipDescriptorLength(c)) return 0;
    const uint8_t objectTypeIndication = c.u8();
    if (!c.ok()) return 0;
    *objectType = static_cast<int8_t>(objectTypeIndication);
    // streamType, bufferSizeDB, maxBitrate and avgBitrate precede the DecSpecificInfo.
    c.skip(12);
    if (c.u8() != kDecoderSpecificInfoTag || !c.ok()) return 0;
    if (!SkipDescriptorLength(c)) return 0;
    const uint8_t b0 = c.u8();
    const uint8_t b1 = c.u8();
    if (!c.ok()) return 0;
    const uint32_t index = (b0 & 7u) * 2 + (b1 >> 7);
    if (index < std::size(kSamplingFrequencies)) {
        *sampleRate = kSamplingFrequencies[index];
        *channels = (b1 >> 3) & 15;
        return 1;
    }
    if (index != kExplicitFrequencyIndex) return 0; // 13 and 14 are reserved
    // The frequency itself follows as 24 bits, then the channel configuration.
    const uint8_t b2 = c.u8();
    const uint8_t b3 = c.u8();
    const uint8_t b4 = c.u8();
    if (!c.ok()) return 0;
    *sampleRate = static_cast<int32_t>(((b1 & 0x7Fu) << 17) | (uint32_t(b2) << 9) | (uint32_t(b3) << 1) | (b4 >> 7));
    *channels = (b4 >> 3) & 15;
    return 1;
}
