// Protected sample entries ('sinf' with 'frma', 'schm' and 'schi'/'tenc') and the movie's
// protection-system boxes ('pssh' in 'moov' and in each 'moof').
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "movie_codec.h"
#include "movie_entry_source.h"
#include "movie_internal.h"
#include "movie_protection.h"

namespace movie {

namespace {

constexpr uint32_t kProtectedFormats[] = {FourCC("encv"), FourCC("enca"), FourCC("enct"),
                                          FourCC("encs"), FourCC("encm"), FourCC("encf")};

bool NamedProtected(uint32_t format) {
    for (uint32_t f : kProtectedFormats)
        if (f == format) return true;
    return false;
}

// 'tenc': version and flags, a reserved byte (version 0) or the pattern (version 1),
// default_isProtected, default_Per_Sample_IV_Size, the key ID, and a constant IV where the
// protected samples have no IV of their own.
bool ReadTrackEncryption(std::span<const uint8_t> payload, MovieProtection &p) {
    media::ByteCursor c(payload);
    p.trackEncryptionVersion = c.u8();
    c.skip(3);
    c.skip(1);
    const uint8_t pattern = c.u8();
    if (p.trackEncryptionVersion != 0) {
        p.cryptByteBlock = pattern >> 4;
        p.skipByteBlock = pattern & 15;
    }
    p.isProtected = c.u8();
    p.perSampleIVSize = c.u8();
    auto kid = c.bytes(16);
    if (!c.ok()) return false;
    std::memcpy(p.defaultKID, kid->data(), 16);
    if (p.isProtected == 1 && p.perSampleIVSize == 0) {
        p.constantIVSize = c.u8();
        if (!c.ok() || p.constantIVSize > sizeof p.constantIV) return false;
        auto iv = c.bytes(p.constantIVSize);
        if (!iv) return false;
        if (!iv->empty()) std::memcpy(p.constantIV, iv->data(), iv->size());
    }
    return p.perSampleIVSize == 0 || p.perSampleIVSize == 8 || p.perSampleIVSize == 16;
}

// The track encryption box of the older form: a 'uuid' atom of this type whose payload is
// laid out as 'tenc' version 0 (its algorithm's low byte where 'tenc' says whether the
// samples are protected: 0 clear, 1 AES-CTR, 2 AES-CBC).
constexpr uint8_t kUuidTrackEncryption[16] = {0x89, 0x74, 0xDB, 0xCE, 0x7B, 0xE7, 0x4C, 0x51,
                                              0x84, 0xF9, 0x71, 0x48, 0xF9, 0x88, 0x25, 0x54};

std::optional<std::span<const uint8_t>> FindTrackEncryptionUuid(std::span<const uint8_t> schi) {
    media::ByteCursor c(schi);
    while (c.remaining() >= 8) {
        const uint8_t *p = c.current();
        const uint32_t size = LoadBE32(p);
        if (size < 8 || size > c.remaining()) return std::nullopt;
        if (LoadBE32(p + 4) == FourCC("uuid") && size >= 24 && std::memcmp(p + 8, kUuidTrackEncryption, 16) == 0)
            return std::span<const uint8_t>(p + 24, size - 24);
        c.skip(size);
    }
    return std::nullopt;
}

} // namespace

int ReadProtection(const MovieSampleDescriptionEntry *entry, MovieProtection &p) {
    p = MovieProtection{};
    p.size = sizeof p;
    p.protectedFormat = entry->dataFormat;
    const EntryAtoms atoms(entry);
    const auto sinf = atoms.find(FourCC("sinf"));
    if (!sinf) return NamedProtected(entry->dataFormat) ? kErrMalformed : kMovieNotProtected;
    const auto frma = FindInFileOrder(sinf->payload, FourCC("frma"));
    if (!frma) return kErrMalformed;
    media::ByteCursor original(frma->payload);
    p.originalFormat = original.u32be();
    if (!original.ok()) return kErrMalformed;
    if (const auto schm = FindInFileOrder(sinf->payload, FourCC("schm"))) {
        media::ByteCursor c(schm->payload);
        c.skip(4);
        p.schemeType = c.u32be();
        p.schemeVersion = c.u32be();
        if (!c.ok()) return kErrMalformed;
    }
    if (const auto schi = FindInFileOrder(sinf->payload, FourCC("schi"))) {
        if (const auto tenc = FindInFileOrder(schi->payload, FourCC("tenc"))) {
            if (!ReadTrackEncryption(tenc->payload, p)) return kErrMalformed;
            p.hasTrackEncryption = 1;
        } else if (const auto uuid = FindTrackEncryptionUuid(schi->payload)) {
            if (!ReadTrackEncryption(*uuid, p)) return kErrMalformed;
            p.hasTrackEncryption = 1;
        }
    }
    return 0;
}

int ReadInput(const Movie *movie, uint64_t offset, void *buffer, uint32_t size) {
    return size == 0 ? 0 : movie->readProc(movie->readRefcon, buffer, offset, size);
}

// The header of the atom at `offset` inside a parent that ends at `end`: 0; 1 at the end;
// kMovieErrEndOfInput where it runs past the input; -1 where it runs past its parent or
// is smaller than its header.
int ReadAtomHeader(const Movie *movie, uint64_t offset, uint64_t end, uint64_t inputSize, AtomPlace &h) {
    if (offset >= end) return 1;
    if (end - offset < 8) return end > inputSize ? kMovieErrEndOfInput : kErrMalformed;
    uint8_t bytes[16];
    if (int err = ReadInput(movie, offset, bytes, 8)) return err;
    media::ByteCursor c(bytes, 8);
    h.size = c.u32be();
    h.type = c.u32be();
    h.length = 8;
    if (h.size == 1) {
        if (end - offset < 16) return end > inputSize ? kMovieErrEndOfInput : kErrMalformed;
        if (int err = ReadInput(movie, offset + 8, bytes + 8, 8)) return err;
        h.size = media::ByteCursor(bytes + 8, 8).u64be();
        h.length = 16;
    } else if (h.size == 0) {
        h.size = end - offset;
    }
    if (h.size < h.length) return kErrMalformed;
    if (h.size > end - offset)
        return offset + h.size > inputSize || end > inputSize ? kMovieErrEndOfInput : kErrMalformed;
    return 0;
}

} // namespace movie

using namespace movie;

namespace {

// Copies what fits of a whole record into the caller's, whose size stays its own.
template <typename Record>
void GiveRecord(const Record &full, Record *out) {
    const uint32_t room = out->size < sizeof full ? out->size : static_cast<uint32_t>(sizeof full);
    std::memcpy(reinterpret_cast<uint8_t *>(out) + 4, reinterpret_cast<const uint8_t *>(&full) + 4, room - 4);
}

} // namespace

extern "C" int MovieSampleDescriptionGetProtection(const MovieSampleDescriptionEntry *entry,
                                                   MovieProtection *protection) {
    if (!entry || !protection || protection->size < 8) return kErrMalformed;
    MovieProtection full;
    const int result = ReadProtection(entry, full);
    if (result == 0) GiveRecord(full, protection);
    return result;
}

namespace {

constexpr uint32_t kFixedPsshPart = 8 + 4 + 16; // header, version and flags, system ID

// A 'pssh' whose header has been read: its fixed part, the key IDs held and the data's size.
int ReadPssh(const Movie *movie, uint64_t offset, const AtomPlace &h, MovieProtectionSystem &s) {
    s.offset = offset;
    s.atomSize = h.size;
    const uint64_t payloadEnd = offset + h.size;
    uint64_t at = offset + h.length;
    if (payloadEnd - at < 20) return kErrMalformed;
    uint8_t fixed[20];
    if (int err = ReadInput(movie, at, fixed, sizeof fixed)) return err;
    s.version = fixed[0];
    std::memcpy(s.systemID, fixed + 4, 16);
    at += 20;
    if (s.version != 0) {
        uint8_t count[4];
        if (payloadEnd - at < 4) return kErrMalformed;
        if (int err = ReadInput(movie, at, count, 4)) return err;
        s.keyIDCount = media::ByteCursor(count, 4).u32be();
        at += 4;
        if ((payloadEnd - at) / 16 < s.keyIDCount) return kErrMalformed;
        s.keyIDsOffset = at;
        const uint32_t held = s.keyIDCount < uint32_t{kMovieKeyIDsHeld} ? s.keyIDCount : uint32_t{kMovieKeyIDsHeld};
        if (int err = ReadInput(movie, at, s.keyIDs, held * 16)) return err;
        at += uint64_t{s.keyIDCount} * 16;
    }
    uint8_t size[4];
    if (payloadEnd - at < 4) return kErrMalformed;
    if (int err = ReadInput(movie, at, size, 4)) return err;
    s.dataSize = media::ByteCursor(size, 4).u32be();
    s.dataOffset = at + 4;
    if (s.dataSize > payloadEnd - s.dataOffset) return kErrMalformed;
    return 0;
}

} // namespace

extern "C" int MovieProtectionSystemNext(const Movie *movie, uint64_t inputSize, MovieProtectionSystemCursor *cursor,
                                         MovieProtectionSystem *system) {
    static_assert(kFixedPsshPart == 28);
    if (!movie || !cursor || !system || cursor->size < sizeof(MovieProtectionSystemCursor) || system->size < 8)
        return kErrMalformed;
    MovieProtectionSystemCursor &k = *cursor;
    if (!k.started) {
        k.started = 1;
        k.next = 0; // the top level
        k.container = 0;
    }
    for (;;) {
        AtomPlace h;
        if (k.container == 0) {
            // The top level: 'moov' (the first one, which the movie was built from) and 'moof'.
            const int found = ReadAtomHeader(movie, k.next, inputSize, inputSize, h);
            if (found == 1) return kMovieEndOfProtectionSystems;
            if (found != 0) {
                k.next = inputSize; // nothing after a broken top level is looked at
                return found;
            }
            const uint64_t at = k.next;
            k.next = at + h.size;
            if ((h.type == FourCC("moov") && at + h.size == movie->movieEnd) || h.type == FourCC("moof")) {
                k.container = h.type;
                k.containerOffset = at;
                k.containerEnd = at + h.size;
                k.next = at + h.length;
            }
            continue;
        }
        const int found = ReadAtomHeader(movie, k.next, k.containerEnd, inputSize, h);
        if (found != 0) {
            // The container ends (or breaks off): the top level goes on behind it.
            k.next = k.containerEnd;
            k.container = 0;
            if (found == 1) continue;
            return found;
        }
        const uint64_t at = k.next;
        k.next = at + h.size;
        if (h.type != FourCC("pssh")) continue;
        MovieProtectionSystem full{};
        full.size = sizeof full;
        full.container = k.container;
        full.containerOffset = k.containerOffset;
        if (int err = ReadPssh(movie, at, h, full)) return err;
        GiveRecord(full, system);
        return 0;
    }
}
