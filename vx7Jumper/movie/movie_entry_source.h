// Where a sample-description entry of the model came from, kept behind the entry's node
// for the readers of its extension atoms: the handler type whose layout converted it (so
// that they know which child headers are in native order) and the file offset of its
// payload (so that they can say where a configuration record lies in the input).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "four_cc.h"
#include "movie.h"

namespace movie {

struct EntrySource {
    uint32_t handlerType = 0;   // the media's handler type when the entry was converted
    uint64_t payloadOffset = 0; // file offset of the entry's byte 8
    bool known = false;         // false for an entry not read by MovieNew
};

// Room that the node gives the entry (never less than a video description), then 4 zero
// bytes, then the source.
constexpr uint32_t kEntrySourceMark = media::FourCC("srce");
constexpr uint32_t kEntrySourceBytes = 16; // mark, handler type, payload offset

inline uint32_t EntryRoom(uint32_t entrySize) { return std::max<uint32_t>(entrySize, sizeof(MovieVideoDescription)); }

inline void StoreEntrySource(uint8_t *entry, uint32_t entrySize, uint32_t handlerType, uint64_t payloadOffset) {
    uint8_t *p = entry + EntryRoom(entrySize) + 4;
    std::memcpy(p, &kEntrySourceMark, 4);
    std::memcpy(p + 4, &handlerType, 4);
    std::memcpy(p + 8, &payloadOffset, 8);
}

inline EntrySource EntrySourceOf(const MovieSampleDescriptionEntry *entry) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(entry) + EntryRoom(entry->size) + 4;
    uint32_t mark = 0;
    std::memcpy(&mark, p, 4);
    EntrySource source;
    if (mark != kEntrySourceMark) return source;
    std::memcpy(&source.handlerType, p + 4, 4);
    std::memcpy(&source.payloadOffset, p + 8, 8);
    source.known = true;
    return source;
}

} // namespace movie

#include <optional>
#include <span>

#include "byte_cursor.h"

namespace movie {

// One atom among an entry's extension atoms or inside one of them: its payload.
struct EntryAtom {
    std::span<const uint8_t> payload;
    uint32_t type = 0;
};

// The extension atoms of a model entry as its conversion left them: after the fixed part
// of its handler's layout, with their headers in native order for a video or sound
// handler and in file order otherwise. Each atom is inside the entry and the entry's
// bytes are all in its node.
class EntryAtoms {
public:
    explicit EntryAtoms(const MovieSampleDescriptionEntry *entry);

    // The first direct extension atom of `type`.
    std::optional<EntryAtom> find(uint32_t type) const;
    // Where a byte of the entry lies in the input (0 when the entry's source is unknown).
    uint64_t fileOffset(const uint8_t *p) const {
        return source_.known ? source_.payloadOffset + static_cast<uint64_t>(p - bytes_.data()) - 8 : 0;
    }
    std::span<const uint8_t> bytes() const { return bytes_; }
    uint32_t handlerType() const { return source_.handlerType; }

private:
    std::span<const uint8_t> bytes_;
    EntrySource source_;
    size_t start_ = 0; // where the extension atoms start; 0: none
    bool nativeHeaders_ = false;
};

// The first atom of `type` among the atoms of `payload` (headers in file order, as every
// atom below an entry's direct children is). `skip` bytes before the first atom (a full
// atom's version and flags, a count) are passed over.
std::optional<EntryAtom> FindInFileOrder(std::span<const uint8_t> payload, uint32_t type, size_t skip = 0);

} // namespace movie
