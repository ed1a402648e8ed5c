// The one reader of atom headers for every movie reader (the model's walk, the fragments,
// the tags reader). It holds the whole rule for an atom's extent:
// - a size of 1 takes the 64-bit size that follows the type (the header is then 16 bytes);
// - a size of 0 runs to the end of the input where the input's length is known, and is
//   malformed where it is not (MovieNew's rule: it cannot tell where the input ends);
// - a size below the header, or an atom that runs past its container, is malformed; where
//   the input's length is known an atom (or header) that runs past the input is cut short
//   instead, which a tolerant reader keeps apart from a malformed one;
// - fewer than 8 bytes left in a container are ignored;
// - containers nest at most kMaxAtomDepth deep.
// Nothing here allocates; reads go only through the given procedure, and never past the
// range or the known input.
#pragma once

#include <cstdint>
#include <span>

#include "mediacallbacks.h"

namespace movie {

// The input's length when nothing says it.
constexpr uint64_t kUnknownInputSize = UINT64_MAX;

// Deeper nesting than any honest movie has (the model's deepest path is eight atoms).
constexpr int kMaxAtomDepth = 24;

// Results besides 0 and the procedure's errors.
constexpr int kAtomsEnd = 1;                         // positive: never a caller's error
constexpr int kAtomMalformed = kMovieErrMalformed;   // size below its header, past its container
constexpr int kAtomCutShort = kMovieErrEndOfInput;   // the input ends inside the header or the atom

// Where atoms come from: the read procedure and, when known, the input's length.
struct AtomSource {
    ReadProc readProc = nullptr;
    void *readRefcon = nullptr;
    uint64_t inputSize = kUnknownInputSize;

    bool knowsInputSize() const { return inputSize != kUnknownInputSize; }
    // Exactly `size` bytes at `offset` (a read of nothing is not asked for).
    int read(uint64_t offset, void *buffer, uint32_t size) const {
        if (size == 0) return 0;
        return readProc(readRefcon, buffer, offset, size);
    }
};

// One atom: where it starts, its whole size (header included), its type and header length.
struct AtomHeader {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t type = 0;
    uint32_t headerLength = 0; // 8, or 16 for a 64-bit size

    uint64_t payloadOffset() const { return offset + headerLength; }
    uint64_t payloadSize() const { return size - headerLength; }
    uint64_t end() const { return offset + size; }
};

// Reads the header of the atom at `offset` in a container that ends at `end` (exclusive;
// UINT64_MAX for an unbounded walk). 0 and the atom; kAtomsEnd when fewer than 8 bytes of
// the container remain (nothing is read); kAtomMalformed; kAtomCutShort (only with a known
// input length), with the atom as its header states it when the input ends past its header
// (a tolerant reader may read what the input holds of it); or the read procedure's error,
// unchanged.
int ReadAtomHeader(const AtomSource &source, uint64_t offset, uint64_t end, AtomHeader *atom);

// The same rule over bytes already in memory: `bytes` start at file offset `offset` and
// hold at least what the container has left up to `end` (or up to the input's end when
// that comes first). `inputSize` as in AtomSource.
int ParseAtomHeader(std::span<const uint8_t> bytes, uint64_t offset, uint64_t end, uint64_t inputSize,
                    AtomHeader *atom);

// The children of a range, one at a time, in order. A result other than 0 sticks (the
// cursor does not move past an atom it could not read).
class AtomCursor {
public:
    AtomCursor() = default;
    // The atoms in [offset, end) at nesting depth `depth` (0 for the top level).
    AtomCursor(const AtomSource &source, uint64_t offset, uint64_t end, int depth = 0)
        : source_(&source), offset_(offset), end_(end), depth_(depth) {}

    // 0 and the next atom; then the cursor stands behind it. Otherwise as ReadAtomHeader
    // (the atom is cleared first: headerLength 0 when no header was read), and
    // kAtomMalformed for a range nested deeper than kMaxAtomDepth.
    int next(AtomHeader *atom);

    // A cursor over the payload of `atom` (one level deeper), from `skip` bytes into it (a
    // full atom's version and flags, an entry count); malformed when the payload is shorter.
    AtomCursor children(const AtomHeader &atom, uint64_t skip = 0) const;

    uint64_t offset() const { return offset_; }
    uint64_t end() const { return end_; }
    int depth() const { return depth_; }
    const AtomSource &source() const { return *source_; }

private:
    const AtomSource *source_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t end_ = 0;
    int depth_ = 0;
    int result_ = 0;
};

} // namespace movie
