// Small builders for atoms that no encoder writes, and an owner of a parsed movie that
// checks, when it goes, that every block came back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "four_cc.h"
#include "movie.h"
#include "test_callbacks.h"

namespace moviebuild {

using Bytes = std::vector<uint8_t>;

inline Bytes Be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Be64(uint64_t v) {
    Bytes b = Be32(uint32_t(v >> 32));
    Bytes lo = Be32(uint32_t(v));
    b.insert(b.end(), lo.begin(), lo.end());
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }
inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }
using media::FourCC;
// Writes a big-endian u32 at `at`.
inline void Poke32(Bytes &b, size_t at, uint32_t v) {
    Bytes w = Be32(v);
    std::copy(w.begin(), w.end(), b.begin() + long(at));
}

inline Bytes Atom(const char (&type)[5], const Bytes &payload) {
    return Cat({Be32(uint32_t(payload.size() + 8)), Text(type), payload});
}
inline Bytes Atom(const char (&type)[5], std::initializer_list<Bytes> children) { return Atom(type, Cat(children)); }
// An atom whose header carries a 64-bit size.
inline Bytes Atom64(const char (&type)[5], const Bytes &payload) {
    return Cat({Be32(1), Text(type), Be64(payload.size() + 16), payload});
}
// An atom whose 32-bit size field says `size`, whatever the payload.
inline Bytes AtomSized(uint32_t size, const char (&type)[5], const Bytes &payload = {}) {
    return Cat({Be32(size), Text(type), payload});
}

inline Bytes Mvhd(uint32_t timeScale, uint32_t duration, size_t payload = 100) {
    Bytes p = Zeros(payload);
    if (payload >= 16) Poke32(p, 12, timeScale);
    if (payload >= 20) Poke32(p, 16, duration);
    return Atom("mvhd", p);
}
inline Bytes Tkhd(uint32_t flags, uint32_t trackID, uint32_t duration, uint16_t width = 0, uint16_t height = 0,
                  size_t payload = 84) {
    Bytes p = Zeros(84);
    Poke32(p, 0, flags);
    Poke32(p, 12, trackID);
    Poke32(p, 20, duration);
    p[36] = 1; // volume 1.0
    Poke32(p, 40, 0x10000);
    Poke32(p, 56, 0x10000);
    Poke32(p, 72, 0x40000000);
    Poke32(p, 76, uint32_t(width) << 16);
    Poke32(p, 80, uint32_t(height) << 16);
    p.resize(payload);
    return Atom("tkhd", p);
}
inline Bytes Mdhd(uint32_t timeScale, uint32_t duration, size_t payload = 24) {
    Bytes p = Zeros(24);
    Poke32(p, 12, timeScale);
    Poke32(p, 16, duration);
    p.resize(payload);
    return Atom("mdhd", p);
}
inline Bytes Hdlr(const char (&handler)[5]) { return Atom("hdlr", Cat({Zeros(8), Text(handler), Zeros(13)})); }
// A table atom: version and flags, an entry count, then the entries.
inline Bytes TableAtom(const char (&type)[5], uint32_t count, const Bytes &entries) {
    return Atom(type, Cat({Zeros(4), Be32(count), entries}));
}
inline Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) {
        Bytes x = Be32(w);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}
// Version-1 headers: 64-bit times and durations, and every later field moved behind them.
inline Bytes Mvhd1(uint32_t timeScale, uint64_t duration, size_t payload = 112) {
    Bytes p = Cat({Be32(0x01000000), Be64(0), Be64(0), Be32(timeScale), Be64(duration), Zeros(80)});
    p.resize(payload);
    return Atom("mvhd", p);
}
inline Bytes Tkhd1(uint32_t flags, uint32_t trackID, uint64_t duration, uint16_t width = 0, uint16_t height = 0,
                   size_t payload = 96) {
    Bytes p = Cat({Be32(0x01000000 | flags), Be64(0), Be64(0), Be32(trackID), Zeros(4), Be64(duration), Zeros(8),
                   Be16(0), Be16(0), Be16(0x100), Zeros(2), Words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}),
                   Be32(uint32_t(width) << 16), Be32(uint32_t(height) << 16)});
    p.resize(payload);
    return Atom("tkhd", p);
}
inline Bytes Mdhd1(uint32_t timeScale, uint64_t duration, size_t payload = 36) {
    Bytes p = Cat({Be32(0x01000000), Be64(0), Be64(0), Be32(timeScale), Be64(duration), Be16(0x55C4), Zeros(2)});
    p.resize(payload);
    return Atom("mdhd", p);
}
struct Edit {
    uint64_t segmentDuration;
    int64_t mediaTime;
    uint32_t mediaRate = 0x10000;
};
// An edit list in version 0 (12-byte entries) or 1 (20-byte entries).
inline Bytes Elst(int version, std::initializer_list<Edit> edits) {
    Bytes p = Cat({Be32(uint32_t(version) << 24), Be32(uint32_t(edits.size()))});
    for (const Edit &e : edits) {
        if (version == 1) p = Cat({p, Be64(e.segmentDuration), Be64(uint64_t(e.mediaTime)), Be32(e.mediaRate)});
        else p = Cat({p, Words({uint32_t(e.segmentDuration), uint32_t(e.mediaTime), e.mediaRate})});
    }
    return Atom("edts", {Atom("elst", p)});
}
inline Bytes Stsd(std::initializer_list<Bytes> entries) {
    return Atom("stsd", Cat({Zeros(4), Be32(uint32_t(entries.size())), Cat(entries)}));
}
// Sound description: common header, version 0 or 1 fields, then extension atoms.
inline Bytes SoundEntry(const char (&format)[5], uint16_t version, const Bytes &children, uint16_t channels = 2,
                        uint32_t rate = 44100) {
    Bytes fixed = Cat({Zeros(6), Be16(1), Be16(version), Be16(0), Zeros(4), Be16(channels), Be16(16), Be16(0), Be16(0),
                       Be32(rate << 16)});
    if (version != 0) fixed = Cat({fixed, Words({1024, 0, 4, 2})});
    return Atom(format, Cat({fixed, children}));
}
inline Bytes VideoEntry(const char (&format)[5], uint16_t width, uint16_t height, const Bytes &children = {}) {
    Bytes fixed = Cat({Zeros(6), Be16(1), Be16(0), Be16(0), Zeros(12), Be16(width), Be16(height), Be32(0x480000),
                       Be32(0x480000), Be32(0), Be16(1), Zeros(32), Be16(24), Be16(0xFFFF)});
    return Atom(format, Cat({fixed, children}));
}
// An 'esds' payload: version and flags, ES_Descriptor, DecoderConfigDescriptor with the
// given object type, and a DecSpecificInfo with the two AudioSpecificConfig bytes.
inline Bytes EsdsPayload(uint8_t objectType, uint8_t b0, uint8_t b1) {
    return Bytes{0, 0,    0,          0,                                     // version, flags
                 3, 0x19, 0,          1,    0,                               // ES_Descriptor, ES_ID, flags
                 4, 0x11, objectType, 0x15, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, // DecoderConfigDescriptor
                 5, 2,    b0,         b1,                                    // DecSpecificInfo
                 6, 1,    2};                                                // SLConfigDescriptor
}

inline Bytes Track(std::initializer_list<Bytes> children) { return Atom("trak", children); }

// Opens bytes with the counting allocator and memory reader; on destruction disposes the
// movie and checks that no block is left.
class Parsed {
public:
    explicit Parsed(Bytes bytes, bool lean = false) : bytes_(std::move(bytes)) {
        reader_.bytes = bytes_;
        result = MovieNew(&movie, lean ? 1 : 0, testsupport::MemoryRead, &reader_, testsupport::CountingAlloc,
                          testsupport::CountingFree, &alloc_);
        if (result != 0) {
            EXPECT_EQ(movie, nullptr);
            EXPECT_EQ(alloc_.live, 0) << "a failed open left blocks";
        }
    }
    ~Parsed() {
        MovieDispose(movie);
        EXPECT_EQ(alloc_.live, 0) << "blocks left after MovieDispose";
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;

    MovieTrack *track(int n) const {
        MovieTrack *t = movie ? movie->tracks : nullptr;
        while (t && --n > 0) t = t->next;
        return t;
    }
    MovieMedia *media(int n = 1) const {
        MovieTrack *t = track(n);
        return t ? t->media : nullptr;
    }
    long reads() const { return reader_.reads; }
    uint64_t peakBytes() const { return alloc_.peakBytes; }

    int result = 0;
    Movie *movie = nullptr;

private:
    Bytes bytes_;
    testsupport::MemoryReader reader_;
    testsupport::CountingAllocator alloc_;
};

// Atoms nested in `path` (outermost first) whose innermost one claims a 64-bit payload of
// `payload` bytes that the file does not hold; every enclosing atom claims just enough.
// `before` holds, per level, the children written ahead of the next level.
inline Bytes ClaimedNest(const std::vector<std::string> &path, const std::vector<Bytes> &before, uint64_t payload) {
    Bytes out;
    uint64_t claimed = 0;
    for (size_t i = path.size(); i-- > 0;) {
        const Bytes lead = i < before.size() ? before[i] : Bytes{};
        claimed = i + 1 == path.size() ? 16 + payload : 16 + lead.size() + claimed;
        out = Cat({Be32(1), Text(path[i]), Be64(claimed), lead, out});
    }
    return out;
}

// ftyp + moov(mvhd + tracks).
inline Bytes MovieFile(std::initializer_list<Bytes> moovChildren, uint32_t timeScale = 600, uint32_t duration = 0) {
    Bytes moov = Cat({Mvhd(timeScale, duration), Cat(moovChildren)});
    return Cat({Atom("ftyp", Cat({Text("isom"), Be32(0x200), Text("isomiso2")})), Atom("moov", moov)});
}

// A track with a sample table made of the given children.
inline Bytes TableTrack(const char (&handler)[5], std::initializer_list<Bytes> stblChildren, uint32_t trackID = 1) {
    return Track({Tkhd(1, trackID, 600),
                  Atom("mdia", {Mdhd(1000, 1000), Hdlr(handler), Atom("minf", {Atom("stbl", stblChildren)})})});
}

} // namespace moviebuild
