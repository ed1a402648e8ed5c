// Shared between the parser's sources: parse state, byte helpers and the operations
// that the atom handlers call. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "byte_cursor.h"
#include "client_block.h"
#include "four_cc.h"
#include "movie.h"

namespace movie {

using media::FourCC;

constexpr uint32_t kAnyAtom = 0xFFFFFFFFu;
constexpr int kErrMalformed = kMovieErrMalformed;
constexpr int kErrNotPlainURL = kMovieErrNotPlainURL;

// The header of the atom whose handler is running: the walk records it just before the
// call, so that handlers of wildcard rows and of items with a 64-bit size know the type
// and where the atom starts without reading the header again. Valid only on entry to a
// handler (nested walks overwrite it).
struct AtomHeader {
    uint32_t type = 0;
    uint32_t headerLength = 0;
};

// The movie block as allocated: the public record first, then state that only matters
// while MovieNew runs.
struct MovieParser {
    Movie movie;
    AtomHeader atom;
    // Where the first 'mvex' lies: it is read once 'moov' has been walked, when every track
    // it may name is known.
    bool extendsSeen = false;
    uint64_t extendsOffset = 0;
    int64_t extendsSize = 0;
};

inline AtomHeader CurrentAtom(Movie *movie) { return reinterpret_cast<MovieParser *>(movie)->atom; }

// What the sample tables state beyond the public fields, kept for the sample walk: the
// record has no room for them, and the tables' own rules leave them out of it (a single
// composition offset, an empty sync table, the size that every sample shares, which
// chunk-offset table came last).
struct MediaTableFacts {
    uint32_t sampleSize = 0;               // the 'stsz' header's size for every sample; 0: per sample
    MovieCompositionOffset singleOffset{}; // the entry of a one-entry 'ctts'
    uint8_t hasSingleOffset = 0;           // a 'ctts' of exactly one entry was read
    uint8_t hasSyncTable = 0;              // an 'stss' was read, even an empty one
    uint8_t wideChunkOffsetsLast = 0;      // 'co64' came after any 'stco'
    uint8_t hasCompositionShift = 0;       // a 'cslg' was read
    int64_t compositionShift = 0;          // its compositionToDTSShift
};

// The media block as allocated: the public record first, then the facts above.
struct MediaParser {
    MovieMedia media;
    MediaTableFacts facts;
};

// Only for a media built by MovieNew.
inline const MediaTableFacts &TableFactsOf(const MovieMedia *media) {
    return reinterpret_cast<const MediaParser *>(media)->facts;
}
inline MediaTableFacts &TableFactsOf(MovieMedia *media) { return reinterpret_cast<MediaParser *>(media)->facts; }

inline media::ClientHeap HeapOf(const Movie *movie) {
    return media::ClientHeap{movie->allocProc, movie->freeProc, movie->allocRefcon};
}

// Native loads and stores at any alignment (entries hold atoms at odd offsets).
inline uint32_t LoadU32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t LoadU16(const void *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void StoreU32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StoreU16(void *p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void StoreU64(void *p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint32_t LoadBE32(const uint8_t *p) { return media::ByteCursor(p, 4).u32be(); }
inline void StoreBE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// round(a * b / c) for c > 0, saturated at the largest value; the product may not fit in
// 64 bits, and no 128-bit type exists on every target.
inline uint64_t ScaleRounded(uint64_t a, uint32_t b, uint32_t c) {
    const uint64_t whole = a / c, rest = a % c;
    uint64_t high = 0;
    if (__builtin_mul_overflow(whole, uint64_t{b}, &high)) return UINT64_MAX;
    const uint64_t low = (rest * b + c / 2) / c; // rest * b < 2^64 - 2^33: no overflow
    uint64_t sum = 0;
    if (__builtin_add_overflow(high, low, &sum)) return UINT64_MAX;
    return sum;
}

// Reads `size` bytes at `offset` through the movie's reader; a read of nothing is not
// asked for.
int ReadBytes(Movie *movie, uint64_t offset, void *buffer, uint32_t size);

// Atom walk and model construction.
int MovieWalkAtoms(Movie *movie, uint64_t offset, int64_t size, const MovieAtomHandler *table);
int MovieReadPayload(Movie *movie, uint64_t offset, uint32_t size, void **block);

// Replaces an owned block by a new one, releasing the old.
template <typename T>
void ReplaceBlock(Movie *movie, T *&field, void *block) {
    HeapOf(movie).release(field);
    field = static_cast<T *>(block);
}

// Links `node` at the end of the list that starts at `head`: lists keep the file's order.
template <typename T>
void LinkLast(T *&head, T *node) {
    T **link = &head;
    while (*link) link = &(*link)->next;
    *link = node;
}

// Reads the first min(size, N) bytes of a payload into a fixed buffer; the cursor over
// them fails for any field that lies past the payload.
template <size_t N>
struct FixedPrefix {
    uint8_t bytes[N] = {};
    size_t length = 0;
    int read(Movie *movie, uint64_t offset, int64_t size) {
        length = size < static_cast<int64_t>(N) ? static_cast<size_t>(size) : N;
        return ReadBytes(movie, offset, bytes, static_cast<uint32_t>(length));
    }
    // The same prefix, but the whole payload is read through a temporary block first, so
    // that a file cut anywhere inside the atom fails as any short read does.
    int readWhole(Movie *movie, uint64_t offset, int64_t size) {
        const auto payload = media::NarrowSize(size);
        if (!payload) return kErrMalformed;
        void *block = nullptr;
        if (int err = MovieReadPayload(movie, offset, *payload, &block)) return err;
        length = *payload < N ? *payload : N;
        if (length != 0) std::memcpy(bytes, block, length);
        HeapOf(movie).release(block);
        return 0;
    }
    std::optional<uint32_t> u32(size_t at) const {
        media::ByteCursor c(bytes, length);
        if (!c.skip(at)) return std::nullopt;
        uint32_t v = c.u32be();
        return c.ok() ? std::optional<uint32_t>(v) : std::nullopt;
    }
    std::optional<uint64_t> u64(size_t at) const {
        media::ByteCursor c(bytes, length);
        if (!c.skip(at)) return std::nullopt;
        uint64_t v = c.u64be();
        return c.ok() ? std::optional<uint64_t>(v) : std::nullopt;
    }
    // A time or duration: 64 bits in a version-1 atom, else 32.
    std::optional<uint64_t> time(size_t at, bool wide) const {
        if (wide) return u64(at);
        if (auto v = u32(at)) return *v;
        return std::nullopt;
    }
    // The version byte of a full atom; 0 for an empty payload.
    uint8_t version() const { return length != 0 ? bytes[0] : 0; }
    std::optional<uint16_t> u16(size_t at) const {
        media::ByteCursor c(bytes, length);
        if (!c.skip(at)) return std::nullopt;
        uint16_t v = c.u16be();
        return c.ok() ? std::optional<uint16_t>(v) : std::nullopt;
    }
};

// A 64-bit value in a 32-bit field: itself when it fits, else all ones.
constexpr uint32_t Clamp32(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }
constexpr uint32_t Clamp32(int64_t value) { return value < 0 ? 0xFFFFFFFFu : Clamp32(static_cast<uint64_t>(value)); }

// Atom handlers that live in their own sources, named in the dispatch tables of the walk.
int ReadMovieUserData(Movie *movie, uint64_t offset, int64_t size);
int ReadTrackUserData(Movie *movie, uint64_t offset, int64_t size);
int ReadReferenceMovies(Movie *movie, uint64_t offset, int64_t size);
int MovieReadSampleDescription(Movie *movie, uint64_t payloadOffset, int64_t payloadSize);
// 'mvex' in 'moov': noted by the walk, read by ReadMovieExtends at the end of 'moov'.
int NoteMovieExtends(Movie *movie, uint64_t offset, int64_t size);
void ReadMovieExtends(Movie *movie);

} // namespace movie
