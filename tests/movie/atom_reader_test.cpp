// The one atom header rule: sizes 0 and 1, containers, the input's end, nesting; the
// reader over a ReadProc and the one over bytes in memory must agree on every case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atom_reader.h"
#include "movie_builder.h"

using namespace moviebuild;
using movie::AtomCursor;
using movie::AtomHeader;
using movie::AtomSource;
using movie::kAtomCutShort;
using movie::kAtomMalformed;
using movie::kAtomsEnd;
using movie::kUnknownInputSize;

namespace {

struct HeaderCase {
    std::string what;
    Bytes bytes;      // the input
    uint64_t offset;  // where the header is read
    uint64_t end;     // the container's end (UINT64_MAX: the top level)
    bool knownLength; // whether the reader is told the input's length
    int result;
    uint64_t size = 0; // the atom's whole size when result is 0
    uint32_t headerLength = 0;
};

TEST(AtomReader, OneRuleForEverySizeAndEveryEnd) {
    const Bytes free16 = Atom("free", Zeros(8));
    const Bytes wide = Atom64("wide", Zeros(4));
    const uint64_t top = UINT64_MAX;
    const std::vector<HeaderCase> cases = {
        {"plain atom", free16, 0, 16, false, 0, 16, 8},
        {"64-bit size", wide, 0, 20, false, 0, 20, 16},
        {"size 0 without the input's length", AtomSized(0, "mdat", Zeros(8)), 0, 16, false, kAtomMalformed},
        {"size 0 runs to the end of the input", AtomSized(0, "mdat", Zeros(8)), 0, top, true, 0, 16, 8},
        {"size 0 inside a container that ends before the input", Cat({AtomSized(0, "mdat"), Zeros(8)}), 0, 8, true,
         kAtomMalformed},
        {"size 0 in the container that ends with the input", Cat({AtomSized(0, "mdat"), Zeros(8)}), 0, 16, true, 0,
         16, 8},
        {"sizes 2 to 7", AtomSized(7, "free", Zeros(8)), 0, 16, false, kAtomMalformed},
        {"64-bit size below 16", Cat({Be32(1), Text("free"), Be64(15)}), 0, 16, false, kAtomMalformed},
        {"64-bit size with fewer than 16 bytes in the container", Cat({Be32(1), Text("free"), Be64(16)}), 0, 12,
         false, kAtomMalformed},
        {"longer than its container", free16, 0, 12, false, kAtomMalformed},
        {"longer than its container, which lies inside the input", free16, 0, 12, true, kAtomMalformed},
        // The header of an atom that the input cuts is given as the file states it.
        {"past the end of the input at the top level", AtomSized(64, "mdat", Zeros(8)), 0, top, true, kAtomCutShort,
         64, 8},
        {"past the input inside a container that claims it", AtomSized(64, "mdat", Zeros(8)), 0, 100, true,
         kAtomCutShort, 64, 8},
        {"64-bit header cut by the input", Cat({Be32(1), Text("mdat"), Be32(0)}), 0, 100, true, kAtomCutShort},
        {"fewer than 8 bytes left in the container", Cat({free16, Zeros(7)}), 16, 23, false, kAtomsEnd},
        {"fewer than 8 bytes left in the input at the top level", Cat({free16, Zeros(7)}), 16, top, true, kAtomsEnd},
        {"the input ends where the top level does", free16, 16, top, true, kAtomsEnd},
        {"the input ends inside a container's header run", Cat({free16, Zeros(3)}), 16, 40, true, kAtomCutShort},
        {"the input ends where a container claims more", free16, 16, 40, true, kAtomCutShort},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::MemoryReader reader;
        reader.bytes = c.bytes;
        const AtomSource source{testsupport::MemoryRead, &reader, c.knownLength ? c.bytes.size() : kUnknownInputSize};
        AtomHeader atom;
        EXPECT_EQ(movie::ReadAtomHeader(source, c.offset, c.end, &atom), c.result);
        AtomHeader fromMemory;
        const std::span<const uint8_t> rest(c.bytes.data() + c.offset, c.bytes.size() - c.offset);
        EXPECT_EQ(movie::ParseAtomHeader(rest, c.offset, c.end, source.inputSize, &fromMemory), c.result);
        if (c.result != 0 && !(c.result == kAtomCutShort && c.size != 0)) continue;
        EXPECT_EQ(atom.size, c.size);
        EXPECT_EQ(atom.headerLength, c.headerLength);
        EXPECT_EQ(atom.offset, c.offset);
        EXPECT_EQ(fromMemory.size, atom.size);
        EXPECT_EQ(fromMemory.type, atom.type);
        EXPECT_EQ(fromMemory.headerLength, atom.headerLength);
    }
}

// Nothing is read for a range too short to hold a header, nor past the container for a
// 64-bit size; the reader's own error comes back unchanged.
TEST(AtomReader, ReadsOnlyInsideTheRangeAndPassesTheReadersErrorOn) {
    const Bytes file = Cat({Be32(1), Text("free"), Be64(16)});
    testsupport::MemoryReader reader;
    reader.bytes = file;
    const AtomSource source{testsupport::MemoryRead, &reader, kUnknownInputSize};
    AtomHeader atom;
    EXPECT_EQ(movie::ReadAtomHeader(source, 0, 7, &atom), kAtomsEnd);
    EXPECT_EQ(movie::ReadAtomHeader(source, 0, 12, &atom), kAtomMalformed);
    EXPECT_EQ(reader.reads, 1);
    reader.failAt = 2;
    reader.failureCode = -1;
    EXPECT_EQ(movie::ReadAtomHeader(source, 0, 16, &atom), -1);
}

TEST(AtomReader, CursorWalksChildrenInOrderAndStopsAtTheDepthLimit) {
    const Bytes file = Atom("moov", {Atom("mvhd", Zeros(4)), Atom("trak", {Atom("tkhd", Zeros(4))}), Zeros(3)});
    testsupport::MemoryReader reader;
    reader.bytes = file;
    const AtomSource source{testsupport::MemoryRead, &reader, file.size()};
    AtomCursor top(source, 0, UINT64_MAX);
    AtomHeader moov;
    ASSERT_EQ(top.next(&moov), 0);
    AtomHeader after;
    EXPECT_EQ(top.next(&after), kAtomsEnd);
    AtomCursor children = top.children(moov);
    std::vector<uint32_t> types;
    AtomHeader child;
    while (children.next(&child) == 0) types.push_back(child.type);
    EXPECT_EQ(types, (std::vector<uint32_t>{FourCC("mvhd"), FourCC("trak")}));
    EXPECT_EQ(children.next(&child), kAtomsEnd); // the result sticks
    EXPECT_EQ(top.children(moov, moov.payloadSize() + 1).next(&child), kAtomMalformed);

    // A chain nested deeper than the limit is malformed at the level past it.
    Bytes nest = Atom("free", Zeros(0));
    for (int i = 0; i <= movie::kMaxAtomDepth; ++i) nest = Atom("free", nest);
    reader.bytes = nest;
    const AtomSource deep{testsupport::MemoryRead, &reader, nest.size()};
    AtomCursor level(deep, 0, UINT64_MAX);
    int r = 0;
    int depth = 0;
    for (AtomHeader a; (r = level.next(&a)) == 0; level = level.children(a)) ++depth;
    EXPECT_EQ(r, kAtomMalformed);
    EXPECT_EQ(depth, movie::kMaxAtomDepth + 1);
}

} // namespace
