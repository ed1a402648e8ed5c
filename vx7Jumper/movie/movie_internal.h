// Shared between the parser's sources: parse state, byte helpers and the operations
// that the atom handlers call. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "atom_reader.h"
#include "byte_cursor.h"
#include "client_block.h"
#include "four_cc.h"
#include "movie.h"

namespace movie {

using media::FourCC;

constexpr uint32_t kAnyAtom = 0xFFFFFFFFu;
constexpr int kErrMalformed = kMovieErrMalformed;
constexpr int kErrNotPlainURL = kMovieErrNotPlainURL;

// The movie block as allocated: the public record first, then state that only matters
// while MovieNew or MovieOpen runs.
struct MovieParser {
    Movie movie;
    // The header of the atom whose handler is running: the walk records it just before the
    // call, so that handlers of wildcard rows and of items with a 64-bit size know the type
    // and where the atom starts without reading the header again. Valid only on entry to a
    // handler (nested walks overwrite it).
    AtomHeader atom;
    AtomSource source; // the movie's reader, and the input's length where it is known
    int depth = 0;     // containers entered by the walk
    // Ends of the lists, so that a record is linked without walking to the tail.
    MovieTrack *lastTrack = nullptr;
    MovieReferenceEntry *lastReference = nullptr;
    // Bytes of the records that copy nothing of the input (tracks, media, list nodes' fixed
    // parts): counted against a limit that no honest movie reaches, so that many small atoms
    // cannot cost more memory than they hold.
    uint64_t recordBytes = 0;

    // MovieOpen. `counted`: tables by their entry counts, 'stz2', QuickTime 'meta'.
    bool counted = false;
    bool tolerant = false;
    // The client's procedures while MovieOpen's own stand in for them in the record, and
    // whether one of them failed: a failure is passed on, never taken for damage.
    ReadProc clientRead = nullptr;
    void *clientReadRefcon = nullptr;
    AllocProc clientAlloc = nullptr;
    FreeProc clientFree = nullptr;
    void *clientAllocRefcon = nullptr;
    bool procedureFailed = false;
    int procedureError = 0; // the first failure's result
    // Where the tolerant walk stands: what a malformed atom costs depends on it.
    MovieTrack *openTrack = nullptr; // the track whose 'trak' is being walked
    bool inDescriptions = false;     // inside 'stsd'
    bool inUserData = false;         // inside the movie's 'udta'
    // The lean copy of the movie's user data: its block's length, and the most it may grow to.
    uint32_t userDataCapacity = 0;
    uint64_t userDataLimit = 0;
    // Where the first 'mvex' lies: it is read once 'moov' has been walked, when every track
    // it may name is known.
    bool extendsSeen = false;
    uint64_t extendsOffset = 0;
    int64_t extendsSize = 0;
};

inline MovieParser *ParserOf(Movie *movie) { return reinterpret_cast<MovieParser *>(movie); }
inline AtomHeader CurrentAtom(Movie *movie) { return ParserOf(movie)->atom; }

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
    // The entry counts that the tables state, which MovieNew's fields do not keep (they count
    // what the payload holds): the walk reads no entry past them, and a table that states
    // more than it holds ends where its entries do.
    uint32_t timeToSampleCount = 0;
    uint32_t sampleToChunkCount = 0;
    uint32_t chunkCount = 0;
    uint32_t syncSampleCount = 0;
    uint32_t compositionOffsetCount = 0;
    // 'stz2' sizes for a media of MovieNew, whose public record has no place for them
    // (MovieOpen puts them in sampleSizes); owned by the media.
    uint32_t *compactSizes = nullptr;
    uint32_t compactSizeCount = 0;
    uint8_t hasCompositionShift = 0;       // a 'cslg' was read
    int64_t compositionShift = 0;          // its compositionToDTSShift
};

// The media block as allocated: the public record first, then the facts above and the
// ends of its lists.
struct MediaParser {
    MovieMedia media;
    MediaTableFacts facts;
    MovieSampleDescription *lastDescription = nullptr;
    MovieDataReference *lastDataReference = nullptr;
};

inline MediaParser *MediaParserOf(MovieMedia *media) { return reinterpret_cast<MediaParser *>(media); }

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

// Atom walk and model construction. MovieWalkAtoms walks the `size` bytes at `offset`;
// WalkAtoms the atoms of a cursor (the top level).
int MovieWalkAtoms(Movie *movie, uint64_t offset, int64_t size, const MovieAtomHandler *table);
int WalkAtoms(Movie *movie, AtomCursor atoms, const MovieAtomHandler *table);
int MovieReadPayload(Movie *movie, uint64_t offset, uint32_t size, void **block);

// Replaces an owned block by a new one, releasing the old.
template <typename T>
void ReplaceBlock(Movie *movie, T *&field, void *block) {
    HeapOf(movie).release(field);
    field = static_cast<T *>(block);
}

// Links `node` behind `last`, the end of the list that starts at `head`: lists keep the
// file's order.
template <typename T>
void LinkLast(T *&head, T *&last, T *node) {
    if (last) last->next = node;
    else head = node;
    last = node;
}

// A record may take twice the bytes of the atom that makes it; what records take beyond
// that stays within this many bytes in one movie: the tracks, media, descriptions, data
// references, reference movies and user data past what that allows are left out (no honest
// movie comes near), the rest kept. With records nested three deep (track, media, entry)
// and tables that keep their payload (an edit list three times), the blocks stay within 8
// bytes per input byte plus 1 MiB.
constexpr uint64_t kRecordBytesLimit = 512 * 1024;
// Counts a record of `bytes` made by an atom of `atomBytes` against the limit: true when it
// fits (the record may be made).
bool ChargeRecord(Movie *movie, uint64_t bytes, uint64_t atomBytes);

// A block of up to this many bytes is asked for as it is; a larger one only once the input
// is known to hold the bytes it copies.
constexpr uint32_t kUnconfirmedBlockLimit = 64 * 1024;
// 0 when the input holds the `size` bytes at `offset` (known by its length, or, when that is
// unknown and the range is larger than kUnconfirmedBlockLimit, by reading its last byte);
// else the atom reader's kAtomCutShort or the read error.
int ConfirmBytes(Movie *movie, uint64_t offset, uint64_t size);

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
    // that a file cut anywhere inside the atom fails as any short read does. A payload too
    // large for an unconfirmed block is read as its prefix and its last byte.
    int readWhole(Movie *movie, uint64_t offset, int64_t size) {
        const auto payload = media::NarrowSize(size);
        if (!payload) return kErrMalformed;
        if (*payload > kUnconfirmedBlockLimit) {
            if (int err = read(movie, offset, size)) return err;
            uint8_t last = 0;
            return ReadBytes(movie, offset + *payload - 1, &last, 1);
        }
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
