// The atom header rule, written once: both the reader over a ReadProc and the one over
// bytes in memory decode through HeaderRule.
#include "atom_reader.h"

#include <cstring>

#include "byte_cursor.h"

namespace movie {

namespace {

// `fetch(at, buffer)` supplies 8 header bytes at file offset `at`; it is asked only for
// bytes that lie inside both the container and the known input.
template <typename Fetch>
int HeaderRule(uint64_t offset, uint64_t end, uint64_t inputSize, Fetch &&fetch, AtomHeader *atom) {
    const bool known = inputSize != kUnknownInputSize;
    // `end` of UINT64_MAX is no container: the top level, which only the input bounds.
    const uint64_t available = known && inputSize < end ? inputSize : end;
    if (offset >= available || available - offset < 8) {
        // A container that claims more than the input holds is cut short where the input
        // ends; otherwise the few bytes left are ignored.
        if (known && end != UINT64_MAX && end > inputSize) return kAtomCutShort;
        return kAtomsEnd;
    }
    uint8_t header[8];
    if (int err = fetch(offset, header)) return err;
    media::ByteCursor c(header, sizeof header);
    uint64_t size = c.u32be();
    const uint32_t type = c.u32be();
    uint32_t headerLength = 8;
    if (size == 1) {
        // A 64-bit size needs 16 bytes; nothing is read beyond the container for it.
        if (end - offset < 16) return kAtomMalformed;
        if (known && inputSize - offset < 16) return kAtomCutShort;
        if (int err = fetch(offset + 8, header)) return err;
        size = media::ByteCursor(header, sizeof header).u64be();
        headerLength = 16;
    } else if (size == 0) {
        if (!known) return kAtomMalformed;
        size = inputSize - offset;
    }
    if (size < headerLength || size > end - offset) return kAtomMalformed;
    atom->offset = offset;
    atom->size = size;
    atom->type = type;
    atom->headerLength = headerLength;
    return known && size > inputSize - offset ? kAtomCutShort : 0;
}

} // namespace

int ReadAtomHeader(const AtomSource &source, uint64_t offset, uint64_t end, AtomHeader *atom) {
    return HeaderRule(
        offset, end, source.inputSize, [&](uint64_t at, uint8_t *into) { return source.read(at, into, 8); }, atom);
}

int ParseAtomHeader(std::span<const uint8_t> bytes, uint64_t offset, uint64_t end, uint64_t inputSize,
                    AtomHeader *atom) {
    return HeaderRule(
        offset, end, inputSize,
        [&](uint64_t at, uint8_t *into) {
            const uint64_t from = at - offset;
            if (from > bytes.size() || bytes.size() - from < 8) return kAtomCutShort;
            std::memcpy(into, bytes.data() + from, 8);
            return 0;
        },
        atom);
}

int AtomCursor::next(AtomHeader *atom) {
    if (result_ != 0) return result_;
    if (!source_ || depth_ > kMaxAtomDepth) return result_ = kAtomMalformed;
    *atom = AtomHeader{};
    const int r = ReadAtomHeader(*source_, offset_, end_, atom);
    if (r != 0) return result_ = r;
    offset_ = atom->end();
    return 0;
}

AtomCursor AtomCursor::children(const AtomHeader &atom, uint64_t skip) const {
    AtomCursor child(*source_, atom.payloadOffset() + skip, atom.end(), depth_ + 1);
    if (skip > atom.payloadSize()) child.result_ = kAtomMalformed;
    return child;
}

} // namespace movie
