// The encryption of the samples of a walk: each sample's IV and subsample map, from the
// 'senc' of its track's sample table or of its fragment's 'traf', else from the auxiliary
// information that 'saiz' and 'saio' point at. Only atom headers, fixed parts and the one
// sample's entry are read; moving on sample by sample costs O(1) reads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "movie_codec.h"
#include "movie_internal.h"
#include "movie_protection.h"
#include "movie_sample_encryption.h"
#include "movie_sample_walk.h"

namespace movie {

namespace {

// The 'seig' sample groups of a sample table or a 'traf': which samples take another key,
// IV size or pattern than the track's ('sbgp'), and those descriptions ('sgpd').
struct SampleGroups {
    uint64_t mapEntries = 0; // 'sbgp': where its (count, index) pairs lie
    uint32_t mapCount = 0;
    uint64_t descriptions = 0; // 'sgpd': where its first entry lies
    uint64_t descriptionsEnd = 0;
    uint32_t descriptionCount = 0;
    uint32_t defaultLength = 0; // 0: each entry has its length before it (version 1)
    uint32_t defaultIndex = 0;  // version 2: the description of samples that no pair names
    uint8_t descriptionVersion = 0;
    bool hasDescriptions = false;
    // The pair in hand.
    bool pairKnown = false;
    uint32_t pair = 0;
    uint64_t pairFirst = 0;
    uint32_t pairCount = 0;
    uint32_t pairIndex = 0;
};

// Where a run of samples' auxiliary information lies, and where the look stands in it.
struct AuxiliaryInfo {
    enum class Kind : uint8_t { None, Senc, Sizes } kind = Kind::None;
    uint32_t count = 0;      // samples described
    uint64_t end = 0;        // where the 'senc' ends (its entries must lie inside)
    bool subsamples = false; // 'senc' flag 2
    uint8_t ivSize = 0;      // an override of the track's IV size (0: the track's)
    uint8_t defaultSize = 0; // 'saiz': the size of every sample's information; 0: per sample
    uint64_t sizes = 0;      // 'saiz': where the per-sample sizes lie
    uint64_t first = 0;      // the first sample's information
    // 'saio' with an offset per run of samples (a chunk of 'stbl', a 'trun' of 'traf').
    uint32_t offsetCount = 1;
    uint64_t offsetsAt = 0; // where the offsets lie
    bool wideOffsets = false;
    uint64_t base = 0;
    // Where the runs come from: the media's sample-to-chunk table, or the 'trun's of a 'traf'.
    const MovieMedia *media = nullptr;
    uint64_t trafPayload = 0;
    uint64_t trafEnd = 0;
    // The run in hand.
    bool runKnown = false;
    uint32_t run = 0;
    uint64_t runFirst = 0;
    uint64_t runCount = 0;
    uint32_t chunkEntry = 0;
    uint64_t nextTrun = 0;
    SampleGroups groups;
    // The last sample looked at and the next one after it.
    uint32_t lastIndex = UINT32_MAX;
    uint64_t lastOffset = 0;
    uint32_t nextIndex = 0;
    uint64_t nextOffset = 0;
};

// A fragment's 'traf' of the walk's track, with the ordinals (from 0) of its samples.
struct TrafPlace {
    bool valid = false;
    uint64_t moof = 0;
    uint64_t moofEnd = 0;
    uint64_t traf = 0;
    uint64_t trafPayload = 0;
    uint64_t trafEnd = 0;
    uint64_t firstOrdinal = 0;
    uint64_t count = 0;
    uint64_t base = 0; // what the 'saio' offsets count from
};

constexpr uint32_t kTfhdBaseDataOffset = 0x1;

} // namespace

struct EncryptionCursor {
    bool tablesLooked = false;
    int tablesResult = 0;
    AuxiliaryInfo tables;
    TrafPlace traf;
    AuxiliaryInfo trafInfo;
    int trafResult = 0;
    // Where the look through the fragments ended without finding a sample's 'traf': every
    // later sample gives the same answer without looking again.
    int scanEnded = 0;
    uint64_t scanEndedOrdinal = 0;
};

namespace {

uint32_t BE32(const uint8_t *p) { return media::ByteCursor(p, 4).u32be(); }
uint64_t BE64(const uint8_t *p) { return media::ByteCursor(p, 8).u64be(); }

// The first child of `type` inside [offset, end).
int FindChild(const Movie *movie, uint64_t offset, uint64_t end, uint64_t inputSize, uint32_t type, uint64_t *at,
              AtomPlace *atom) {
    while (true) {
        const int r = ReadAtomHeader(movie, offset, end, inputSize, *atom);
        if (r != 0) return r;
        if (atom->type == type) {
            *at = offset;
            return 0;
        }
        offset += atom->size;
    }
}

// The sample encryption box of the older form: a 'uuid' atom of this type, laid out as 'senc'.
constexpr uint8_t kUuidSampleEncryption[16] = {0xA2, 0x39, 0x4F, 0x52, 0x5A, 0x9B, 0x4F, 0x14,
                                               0xA2, 0x44, 0x6C, 0x42, 0x7C, 0x64, 0x8D, 0xF4};

// Where the runs of a 'saio' with several offsets come from.
struct Runs {
    const MovieMedia *media = nullptr; // 'stbl': its chunks
    uint64_t trafPayload = 0;          // 'traf': its 'trun's
    uint64_t trafEnd = 0;
};

// Reads 'senc', 'saiz' and 'saio' among the children of [offset, end) (an 'stbl' or a
// 'traf'); `base` is what the 'saio' offsets count from (0 in 'moov': file offsets).
int ReadAuxiliaryInfo(const Movie *movie, uint64_t offset, uint64_t end, uint64_t inputSize, uint64_t base,
                      uint32_t scheme, const Runs &runs, AuxiliaryInfo &info) {
    info = AuxiliaryInfo{};
    bool haveSizes = false, haveOffsets = false;
    AuxiliaryInfo sizes;
    uint64_t firstOffset = 0;
    uint32_t offsetCount = 0;
    uint64_t offsetsAt = 0;
    bool wideOffsets = false;
    SampleGroups groups;
    while (true) {
        AtomPlace atom;
        const int r = ReadAtomHeader(movie, offset, end, inputSize, atom);
        if (r == 1) break;
        if (r != 0) return r;
        const uint64_t payload = offset + atom.length, payloadSize = atom.size - atom.length;
        uint8_t fixed[48] = {};
        const uint32_t fixedSize = payloadSize < sizeof fixed ? static_cast<uint32_t>(payloadSize) : sizeof fixed;
        if (atom.type == FourCC("senc") || atom.type == FourCC("saiz") || atom.type == FourCC("saio") ||
            atom.type == FourCC("uuid") || atom.type == FourCC("sbgp") || atom.type == FourCC("sgpd")) {
            if (int err = ReadInput(movie, payload, fixed, fixedSize)) return err;
        }
        media::ByteCursor c(fixed, fixedSize);
        const bool uuidSenc =
            atom.type == FourCC("uuid") && fixedSize >= 16 && std::memcmp(fixed, kUuidSampleEncryption, 16) == 0;
        if (uuidSenc) c.skip(16);
        if ((atom.type == FourCC("senc") || uuidSenc) && info.kind != AuxiliaryInfo::Kind::Senc) {
            c.u8();
            const uint32_t flags = c.u24be();
            if (flags & 1) { // an override of the algorithm, IV size and key ID
                c.skip(3);
                info.ivSize = c.u8();
                c.skip(16);
            }
            info.count = c.u32be();
            if (!c.ok() || (info.ivSize != 0 && info.ivSize != 8 && info.ivSize != 16)) return kErrMalformed;
            info.kind = AuxiliaryInfo::Kind::Senc;
            info.subsamples = (flags & 2) != 0;
            info.first = payload + c.position();
            info.end = offset + atom.size;
        } else if (atom.type == FourCC("saiz") && !haveSizes) {
            c.u8();
            const uint32_t flags = c.u24be();
            uint32_t type = scheme;
            if (flags & 1) {
                type = c.u32be();
                c.u32be();
            }
            sizes.defaultSize = c.u8();
            sizes.count = c.u32be();
            sizes.sizes = payload + c.position();
            if (!c.ok()) return kErrMalformed;
            if (sizes.defaultSize == 0 && payloadSize - c.position() < sizes.count) return kErrMalformed;
            haveSizes = type == scheme || scheme == 0;
        } else if (atom.type == FourCC("sbgp") && groups.mapCount == 0) {
            const uint8_t version = c.u8();
            c.skip(3);
            const uint32_t grouping = c.u32be();
            if (version == 1) c.u32be(); // grouping_type_parameter
            const uint32_t count = c.u32be();
            if (!c.ok()) return kErrMalformed;
            if (grouping == FourCC("seig")) {
                if ((payloadSize - c.position()) / 8 < count) return kErrMalformed;
                groups.mapCount = count;
                groups.mapEntries = payload + c.position();
            }
        } else if (atom.type == FourCC("sgpd") && !groups.hasDescriptions) {
            const uint8_t version = c.u8();
            c.skip(3);
            const uint32_t grouping = c.u32be();
            const uint32_t length = version == 1 ? c.u32be() : version == 0 ? 20 : 0;
            const uint32_t defaultIndex = version >= 2 ? c.u32be() : 0;
            const uint32_t count = c.u32be();
            if (!c.ok()) return kErrMalformed;
            if (grouping == FourCC("seig")) {
                groups.hasDescriptions = true;
                groups.descriptionVersion = version;
                groups.defaultLength = version >= 2 ? 20 : length;
                groups.defaultIndex = defaultIndex;
                groups.descriptionCount = count;
                groups.descriptions = payload + c.position();
                groups.descriptionsEnd = offset + atom.size;
            }
        } else if (atom.type == FourCC("saio") && !haveOffsets) {
            const uint8_t version = c.u8();
            const uint32_t flags = c.u24be();
            uint32_t type = scheme;
            if (flags & 1) {
                type = c.u32be();
                c.u32be();
            }
            const uint32_t entries = c.u32be();
            const uint64_t at = payload + c.position();
            firstOffset = version == 0 ? c.u32be() : c.u64be();
            if (!c.ok() || entries == 0) return kErrMalformed;
            const uint64_t width = version == 0 ? 4 : 8;
            if ((payloadSize - (at - payload)) / width < entries) return kErrMalformed;
            haveOffsets = type == scheme || scheme == 0;
            offsetCount = entries;
            offsetsAt = at;
            wideOffsets = version != 0;
        }
        offset += atom.size;
    }
    info.groups = groups;
    if (info.kind == AuxiliaryInfo::Kind::Senc) return 0;
    if (haveSizes && haveOffsets) {
        info = sizes;
        info.kind = AuxiliaryInfo::Kind::Sizes;
        info.first = base + firstOffset;
        info.end = inputSize;
        info.offsetCount = offsetCount;
        info.offsetsAt = offsetsAt;
        info.wideOffsets = wideOffsets;
        info.base = base;
        info.media = runs.media;
        info.trafPayload = runs.trafPayload;
        info.trafEnd = runs.trafEnd;
        info.groups = groups;
    }
    return 0;
}

// The group description index of sample `index` by the 'sbgp' pairs (0: none), moving on
// from the pair in hand.
int GroupOf(const Movie *movie, SampleGroups &g, uint64_t index, uint32_t *group) {
    *group = g.defaultIndex;
    if (g.mapCount == 0) return 0;
    uint8_t pair[8];
    if (!g.pairKnown || index < g.pairFirst) {
        g.pair = 0;
        g.pairFirst = 0;
        if (int err = ReadInput(movie, g.mapEntries, pair, 8)) return err;
        g.pairCount = BE32(pair);
        g.pairIndex = BE32(pair + 4);
        g.pairKnown = true;
    }
    while (index >= g.pairFirst + g.pairCount) {
        if (g.pair + 1 >= g.mapCount) return 0; // past the pairs: the default
        g.pairFirst += g.pairCount;
        ++g.pair;
        if (int err = ReadInput(movie, g.mapEntries + uint64_t{g.pair} * 8, pair, 8)) return err;
        g.pairCount = BE32(pair);
        g.pairIndex = BE32(pair + 4);
    }
    if (g.pairIndex != 0) *group = g.pairIndex;
    return 0;
}

// A 'seig' description: whether the samples are protected, their IV size, key and
// pattern, and a constant IV.
struct SampleKey {
    uint8_t isProtected = 0;
    uint8_t ivSize = 0;
    uint8_t crypt = 0;
    uint8_t skip = 0;
    uint8_t constantIVSize = 0;
    uint8_t keyID[16] = {};
    uint8_t constantIV[16] = {};
};

// The `number`-th description (from 1) of a group's 'sgpd'.
int ReadSampleKey(const Movie *movie, const SampleGroups &g, uint32_t number, SampleKey &key) {
    if (!g.hasDescriptions || number == 0 || number > g.descriptionCount) return kErrMalformed;
    const uint64_t end = g.descriptionsEnd;
    uint64_t at = g.descriptions;
    uint32_t length = g.defaultLength;
    if (length != 0) {
        at += uint64_t{length} * (number - 1);
    } else {
        for (uint32_t i = 1;; ++i) { // each entry has its length before it
            if (at > end || end - at < 4) return kErrMalformed;
            uint8_t size[4];
            if (int err = ReadInput(movie, at, size, 4)) return err;
            length = BE32(size);
            at += 4;
            if (i == number) break;
            if (length > end - at) return kErrMalformed;
            at += length;
        }
    }
    if (at > end || length > end - at) return kErrMalformed;
    if (length < 20) return kErrMalformed;
    uint8_t bytes[37] = {};
    const uint32_t n = std::min<uint32_t>(length, sizeof bytes);
    if (int err = ReadInput(movie, at, bytes, n)) return err;
    key.crypt = bytes[1] >> 4;
    key.skip = bytes[1] & 15;
    key.isProtected = bytes[2];
    key.ivSize = bytes[3];
    std::memcpy(key.keyID, bytes + 4, 16);
    if (key.isProtected == 1 && key.ivSize == 0) {
        if (n < 21 || bytes[20] > 16 || uint32_t{21} + bytes[20] > n) return kErrMalformed;
        key.constantIVSize = bytes[20];
        std::memcpy(key.constantIV, bytes + 21, key.constantIVSize);
    }
    if (key.ivSize != 0 && key.ivSize != 8 && key.ivSize != 16) return kErrMalformed;
    return 0;
}

// The length of the run after the one in hand (the first when none is): a chunk's samples
// by the sample-to-chunk table, or the sample count of the 'traf''s next 'trun'.
int NextRunLength(const Movie *movie, AuxiliaryInfo &info, uint64_t inputSize, uint64_t *length) {
    if (info.media) {
        const MovieSampleToChunk *table = info.media->sampleToChunk;
        const uint32_t entries = info.media->sampleToChunkCount;
        const uint64_t chunk = uint64_t{info.run} + 1;
        while (info.chunkEntry + 1 < entries && table[info.chunkEntry + 1].firstChunk <= chunk) ++info.chunkEntry;
        if (entries == 0 || table[info.chunkEntry].firstChunk > chunk) return kErrMalformed;
        *length = table[info.chunkEntry].samplesPerChunk;
        return 0;
    }
    uint64_t at = 0;
    AtomPlace trun;
    if (int r = FindChild(movie, info.nextTrun, info.trafEnd, inputSize, FourCC("trun"), &at, &trun))
        return r == 1 ? kErrMalformed : r;
    if (trun.size - trun.length < 8) return kErrMalformed;
    uint8_t header[8];
    if (int err = ReadInput(movie, at + trun.length, header, 8)) return err;
    info.nextTrun = at + trun.size;
    *length = BE32(header + 4);
    return 0;
}

// Where run `run`'s information starts, by its 'saio' offset.
int RunOffset(const Movie *movie, const AuxiliaryInfo &info, uint64_t *offset) {
    uint8_t bytes[8];
    const uint32_t width = info.wideOffsets ? 8 : 4;
    if (int err = ReadInput(movie, info.offsetsAt + uint64_t{info.run} * width, bytes, width)) return err;
    *offset = info.base + (info.wideOffsets ? BE64(bytes) : BE32(bytes));
    return 0;
}

// Moves the look into the run that holds sample `index`, from the first run when the
// sample lies before the run in hand; the next sample's place is the run's start when the
// look stands outside the run or after the sample.
int EnterRun(const Movie *movie, AuxiliaryInfo &info, uint32_t index, uint64_t inputSize) {
    bool moved = false;
    if (!info.runKnown || index < info.runFirst) {
        info.run = 0;
        info.runFirst = 0;
        info.chunkEntry = 0;
        info.nextTrun = info.trafPayload;
        if (int err = NextRunLength(movie, info, inputSize, &info.runCount)) return err;
        info.runKnown = true;
        moved = true;
    }
    while (index >= info.runFirst + info.runCount) {
        info.runFirst += info.runCount;
        if (++info.run >= info.offsetCount) {
            info.runKnown = false;
            return kErrMalformed;
        }
        if (int err = NextRunLength(movie, info, inputSize, &info.runCount)) {
            info.runKnown = false;
            return err;
        }
        moved = true;
    }
    if (moved || info.nextIndex < info.runFirst || index < info.nextIndex) {
        info.nextIndex = static_cast<uint32_t>(info.runFirst);
        if (int err = RunOffset(movie, info, &info.nextOffset)) return err;
    }
    return 0;
}

// The size of one sample's information by 'saiz'.
int InfoSize(const Movie *movie, const AuxiliaryInfo &info, uint32_t index, uint32_t *size) {
    if (info.defaultSize != 0) {
        *size = info.defaultSize;
        return 0;
    }
    uint8_t b = 0;
    if (int err = ReadInput(movie, info.sizes + index, &b, 1)) return err;
    *size = b;
    return 0;
}

// What decides each sample's key and IV size: the track's defaults, an override of the
// sample-encryption box, and the 'seig' groups of the sample's container and of 'moov'.
struct KeyRules {
    const MovieProtection *track = nullptr;
    uint8_t sencIVSize = 0;                   // 0: none
    SampleGroups *groups = nullptr;           // the container's
    const SampleGroups *moovGroups = nullptr; // 'moov''s sample table's, for a fragment's sample
    bool fragment = false;
};

constexpr uint32_t kLocalGroups = 0x10000; // a fragment's own descriptions count from here

// The key of sample `index` of the container.
int KeyOf(const Movie *movie, const KeyRules &rules, uint64_t index, SampleKey &key) {
    const MovieProtection &t = *rules.track;
    key = SampleKey{t.isProtected, t.perSampleIVSize, t.cryptByteBlock, t.skipByteBlock, t.constantIVSize, {}, {}};
    std::memcpy(key.keyID, t.defaultKID, 16);
    std::memcpy(key.constantIV, t.constantIV, 16);
    uint32_t group = 0;
    if (rules.groups)
        if (int err = GroupOf(movie, *rules.groups, index, &group)) return err;
    if (group != 0) {
        if (rules.fragment && group > kLocalGroups) {
            if (int err = ReadSampleKey(movie, *rules.groups, group - kLocalGroups, key)) return err;
        } else if (rules.fragment) {
            if (!rules.moovGroups) return kErrMalformed;
            if (int err = ReadSampleKey(movie, *rules.moovGroups, group, key)) return err;
        } else if (int err = ReadSampleKey(movie, *rules.groups, group, key)) {
            return err;
        }
    }
    if (key.isProtected && rules.sencIVSize != 0) key.ivSize = rules.sencIVSize;
    if (!key.isProtected) key.ivSize = 0; // an unprotected sample's entry holds no IV
    return 0;
}

int IvSizeOf(const Movie *movie, const KeyRules &rules, uint64_t index, uint8_t *ivSize) {
    SampleKey key;
    if (int err = KeyOf(movie, rules, index, key)) return err;
    *ivSize = key.ivSize;
    return 0;
}

// The length of the entry at `offset`: its IV, and the subsample count and map.
int EntryLength(const Movie *movie, const AuxiliaryInfo &info, uint32_t index, uint64_t offset, const KeyRules &rules,
                uint64_t inputSize, uint64_t *length) {
    if (info.kind == AuxiliaryInfo::Kind::Sizes) {
        uint32_t size = 0;
        if (int err = InfoSize(movie, info, index, &size)) return err;
        *length = size;
        return 0;
    }
    uint8_t ivSize = 0;
    if (int err = IvSizeOf(movie, rules, index, &ivSize)) return err;
    uint64_t n = ivSize;
    if (info.subsamples) {
        if (offset + n + 2 > inputSize) return kMovieErrEndOfInput;
        uint8_t count[2];
        if (int err = ReadInput(movie, offset + n, count, 2)) return err;
        n += 2 + uint64_t{media::ByteCursor(count, 2).u16be()} * 6;
    }
    *length = n;
    return 0;
}

// Where the information of sample `index` lies, moving on from where the look stands.
int Locate(const Movie *movie, AuxiliaryInfo &info, uint32_t index, const KeyRules &rules, uint64_t inputSize,
           uint64_t *offset) {
    if (index >= info.count) return kErrMalformed;
    if (index == info.lastIndex) {
        *offset = info.lastOffset;
        return 0;
    }
    if (info.kind == AuxiliaryInfo::Kind::Sizes && info.offsetCount > 1) {
        if (int err = EnterRun(movie, info, index, inputSize)) return err;
    } else if (index < info.nextIndex || info.nextIndex == 0) {
        info.nextIndex = 0;
        info.nextOffset = info.first;
    }
    if (info.kind == AuxiliaryInfo::Kind::Sizes && info.defaultSize != 0) {
        info.nextOffset += uint64_t{index - info.nextIndex} * info.defaultSize;
        info.nextIndex = index;
    }
    while (info.nextIndex < index) {
        uint64_t length = 0;
        if (int err = EntryLength(movie, info, info.nextIndex, info.nextOffset, rules, inputSize, &length)) return err;
        info.nextOffset += length;
        ++info.nextIndex;
        if (info.nextOffset > info.end) return kErrMalformed;
    }
    uint64_t length = 0;
    if (int err = EntryLength(movie, info, index, info.nextOffset, rules, inputSize, &length)) return err;
    info.lastIndex = index;
    info.lastOffset = info.nextOffset;
    *offset = info.nextOffset;
    info.nextOffset += length;
    info.nextIndex = index + 1;
    return 0;
}

// One sample's IV and map at `offset`.
int ReadEntry(const Movie *movie, const AuxiliaryInfo &info, uint32_t index, uint64_t offset, uint8_t ivSize,
              uint64_t inputSize, MovieSampleEncryption &e) {
    uint64_t available = info.end > offset ? info.end - offset : 0;
    bool subsamples = info.subsamples;
    if (info.kind == AuxiliaryInfo::Kind::Sizes) {
        uint32_t size = 0;
        if (int err = InfoSize(movie, info, index, &size)) return err;
        available = size;
        subsamples = size > ivSize;
    }
    if (ivSize > sizeof e.iv || ivSize > available) return kErrMalformed;
    if (offset + ivSize > inputSize) return kMovieErrEndOfInput;
    if (ivSize != 0) {
        if (int err = ReadInput(movie, offset, e.iv, ivSize)) return err;
        e.ivSize = ivSize;
        e.constantIV = 0;
    }
    e.infoOffset = offset;
    e.subsampleCount = 0;
    if (!subsamples) return 0;
    if (available - ivSize < 2) return kErrMalformed;
    uint8_t count[2];
    if (offset + ivSize + 2 > inputSize) return kMovieErrEndOfInput;
    if (int err = ReadInput(movie, offset + ivSize, count, 2)) return err;
    e.subsampleCount = media::ByteCursor(count, 2).u16be();
    const uint64_t mapBytes = uint64_t{e.subsampleCount} * 6;
    if (mapBytes > available - ivSize - 2) return kErrMalformed;
    const uint64_t map = offset + ivSize + 2;
    if (map + mapBytes > inputSize) return kMovieErrEndOfInput;
    const uint32_t wanted = e.subsamples ? std::min(e.subsampleCount, e.subsampleCapacity) : 0;
    uint8_t piece[64 * 6];
    for (uint32_t done = 0; done < wanted;) {
        const uint32_t n = std::min<uint32_t>(wanted - done, 64);
        if (int err = ReadInput(movie, map + uint64_t{done} * 6, piece, n * 6)) return err;
        media::ByteCursor c(piece, n * 6);
        for (uint32_t i = 0; i < n; ++i, ++done) {
            e.subsamples[done].clearBytes = c.u16be();
            e.subsamples[done].protectedBytes = c.u32be();
        }
    }
    return 0;
}

// The 'stbl' of the walk's track in 'moov': 'moov' is the top-level atom that ends where
// the movie says, its 'trak' the one whose 'tkhd' names the track.
int FindSampleTable(const Movie *movie, uint32_t trackID, uint64_t inputSize, uint64_t *stbl, uint64_t *stblEnd) {
    uint64_t offset = 0;
    AtomPlace atom;
    for (;;) {
        if (int r = ReadAtomHeader(movie, offset, inputSize, inputSize, atom)) return r == 1 ? kErrMalformed : r;
        if (atom.type == FourCC("moov") && offset + atom.size == movie->movieEnd) break;
        offset += atom.size;
    }
    const uint64_t moovEnd = offset + atom.size;
    offset += atom.length;
    for (;;) {
        uint64_t trak = 0;
        if (int r = FindChild(movie, offset, moovEnd, inputSize, FourCC("trak"), &trak, &atom))
            return r == 1 ? kErrMalformed : r;
        const uint64_t trakEnd = trak + atom.size;
        offset = trakEnd;
        uint64_t tkhd = 0;
        AtomPlace header;
        if (int r = FindChild(movie, trak + atom.length, trakEnd, inputSize, FourCC("tkhd"), &tkhd, &header)) {
            if (r == 1 || r == kErrMalformed) continue; // a track without a header is not the one
            return r;
        }
        uint8_t fixed[24] = {};
        const uint64_t payload = header.size - header.length;
        if (payload < 24) continue;
        if (int err = ReadInput(movie, tkhd + header.length, fixed, 24)) return err;
        const uint32_t id = fixed[0] == 1 ? BE32(fixed + 20) : BE32(fixed + 12);
        if (id != trackID) continue;
        uint64_t at = trak + atom.length, end = trakEnd;
        for (uint32_t type : {FourCC("mdia"), FourCC("minf"), FourCC("stbl")}) {
            uint64_t child = 0;
            AtomPlace found;
            if (int r = FindChild(movie, at, end, inputSize, type, &child, &found)) return r == 1 ? kErrMalformed : r;
            at = child + found.length;
            end = child + found.size;
        }
        *stbl = at;
        *stblEnd = end;
        return 0;
    }
}

// The samples of one 'traf' of the track: its 'tfhd' says the track and the base, its
// 'trun's the count.
int ReadTraf(const Movie *movie, uint32_t trackID, uint64_t traf, const AtomPlace &atom, uint64_t moof,
             uint64_t inputSize, bool *ours, uint64_t *count, uint64_t *base) {
    *ours = false;
    *count = 0;
    *base = moof;
    const uint64_t end = traf + atom.size;
    uint64_t offset = traf + atom.length;
    bool headerSeen = false;
    for (;;) {
        AtomPlace child;
        const int r = ReadAtomHeader(movie, offset, end, inputSize, child);
        if (r == 1) break;
        if (r != 0) return r;
        uint8_t fixed[16] = {};
        const uint64_t payload = child.size - child.length;
        if (child.type == FourCC("tfhd") && !headerSeen) {
            if (payload < 8) return kErrMalformed;
            const uint32_t n = payload < 16 ? static_cast<uint32_t>(payload) : 16;
            if (int err = ReadInput(movie, offset + child.length, fixed, n)) return err;
            headerSeen = true;
            if (BE32(fixed + 4) != trackID) return 0;
            *ours = true;
            if ((BE32(fixed) & kTfhdBaseDataOffset) && n >= 16) *base = BE64(fixed + 8);
        } else if (child.type == FourCC("trun") && *ours) {
            if (payload < 8) return kErrMalformed;
            if (int err = ReadInput(movie, offset + child.length, fixed, 8)) return err;
            *count += BE32(fixed + 4);
        }
        offset += child.size;
    }
    return 0;
}

// Finds the 'traf' that holds the fragments' sample `ordinal` (from 0), going on from the
// one in hand when it lies further on.
int FindTraf(const Movie *movie, uint32_t trackID, uint64_t ordinal, uint64_t inputSize, TrafPlace &place) {
    uint64_t moof = movie->movieEnd, moofEnd = 0, offset = movie->movieEnd, counted = 0;
    bool inMoof = false;
    if (place.valid && ordinal >= place.firstOrdinal) {
        if (ordinal < place.firstOrdinal + place.count) return 0;
        moof = place.moof;
        moofEnd = place.moofEnd;
        offset = place.trafEnd;
        counted = place.firstOrdinal + place.count;
        inMoof = true;
    }
    place.valid = false;
    for (;;) {
        AtomPlace atom;
        if (!inMoof) {
            const int r = ReadAtomHeader(movie, offset, inputSize, inputSize, atom);
            if (r != 0) return r == 1 ? kErrMalformed : r;
            if (atom.type == FourCC("moof")) {
                inMoof = true;
                moof = offset;
                moofEnd = offset + atom.size;
                offset += atom.length;
            } else {
                offset += atom.size;
            }
            continue;
        }
        const int r = ReadAtomHeader(movie, offset, moofEnd, inputSize, atom);
        if (r == 1) {
            inMoof = false;
            offset = moofEnd;
            continue;
        }
        if (r != 0) return r;
        if (atom.type == FourCC("traf")) {
            bool ours = false;
            uint64_t count = 0, base = 0;
            if (int err = ReadTraf(movie, trackID, offset, atom, moof, inputSize, &ours, &count, &base)) return err;
            if (ours && ordinal < counted + count) {
                place = TrafPlace{true,    moof,  moofEnd, offset, offset + atom.length, offset + atom.size,
                                  counted, count, base};
                return 0;
            }
            if (ours) counted += count;
        }
        offset += atom.size;
    }
}

} // namespace

void ReleaseEncryptionCursor(MovieSampleWalk *walk) {
    if (!walk->encryption) return;
    walk->encryption->~EncryptionCursor();
    walk->heap.release(walk->encryption);
    walk->encryption = nullptr;
}

} // namespace movie

using namespace movie;

namespace {

// 'moov''s sample table of the walk's track, looked at once (a procedure's failure is not
// kept: the next question looks again).
int LookAtTables(MovieSampleWalk *walk, EncryptionCursor &k, uint32_t scheme) {
    if (!k.tablesLooked) {
        k.tablesLooked = true;
        const MovieMedia *media = walk->media;
        const Movie *movie = media->track->movie;
        uint64_t stbl = 0, stblEnd = 0;
        k.tablesResult = FindSampleTable(movie, media->track->trackID, walk->inputSize, &stbl, &stblEnd);
        if (k.tablesResult == 0)
            k.tablesResult =
                ReadAuxiliaryInfo(movie, stbl, stblEnd, walk->inputSize, 0, scheme, Runs{media, 0, 0}, k.tables);
    }
    if (k.tablesResult != 0 && k.tablesResult != kErrMalformed && k.tablesResult != kMovieErrEndOfInput)
        k.tablesLooked = false;
    return k.tablesResult;
}

} // namespace

extern "C" int MovieSampleWalkGetEncryption(MovieSampleWalk *walk, MovieSampleEncryption *out) {
    if (!walk || !out || out->size < sizeof(MovieSampleEncryption)) return kErrMalformed;
    const WalkPosition &p = walk->position;
    if (p.stage == Stage::Ended || p.given == 0 || walk->lastGiven != p.given) return kMovieSampleNotEncrypted;
    const MovieMedia *media = walk->media;
    const Movie *movie = media->track->movie;
    const MovieSampleDescriptionEntry *entry =
        MovieTrackGetSampleDescription(media->track, static_cast<int32_t>(walk->lastDescription));
    if (!entry) return kMovieSampleNotEncrypted;
    MovieProtection protection;
    const int protectedResult = ReadProtection(entry, protection);
    if (protectedResult != 0) return protectedResult == kMovieNotProtected ? kMovieSampleNotEncrypted : protectedResult;
    if (!protection.hasTrackEncryption) return kMovieSampleNotEncrypted;

    if (!walk->encryption) {
        void *block = nullptr;
        if (int err = walk->heap.allocate(true, sizeof(EncryptionCursor), &block)) return err;
        walk->encryption = new (block) EncryptionCursor;
    }
    EncryptionCursor &k = *walk->encryption;
    const uint64_t inputSize = walk->inputSize;
    AuxiliaryInfo *info = nullptr;
    uint64_t index = 0;
    KeyRules rules;
    rules.track = &protection;
    if (p.stage == Stage::MovieTables) {
        if (int err = LookAtTables(walk, k, protection.schemeType)) return err;
        info = &k.tables;
        index = p.given - 1;
    } else {
        // A fragment's groups may name 'moov''s descriptions.
        const int tables = LookAtTables(walk, k, protection.schemeType);
        if (tables == 0) rules.moovGroups = &k.tables.groups;
        else if (tables != kErrMalformed && tables != kMovieErrEndOfInput) return tables;
        rules.fragment = true;
        // After a seek into the fragments and before the next step, no fragment sample is in hand.
        if (walk->fragments.ordinal() == 0) return kMovieSampleNotEncrypted;
        const uint64_t ordinal = walk->fragments.ordinal() - 1;
        const bool same =
            k.traf.valid && ordinal >= k.traf.firstOrdinal && ordinal < k.traf.firstOrdinal + k.traf.count;
        if (!same) {
            if (k.scanEnded != 0 && ordinal >= k.scanEndedOrdinal) return k.scanEnded;
            k.trafInfo = AuxiliaryInfo{};
            if (int err = FindTraf(movie, media->track->trackID, ordinal, inputSize, k.traf)) {
                k.traf.valid = false;
                if (err == kErrMalformed || err == kMovieErrEndOfInput) {
                    k.scanEnded = err;
                    k.scanEndedOrdinal = ordinal;
                }
                return err;
            }
            k.trafResult =
                ReadAuxiliaryInfo(movie, k.traf.trafPayload, k.traf.trafEnd, inputSize, k.traf.base,
                                  protection.schemeType, Runs{nullptr, k.traf.trafPayload, k.traf.trafEnd}, k.trafInfo);
        }
        if (k.trafResult != 0 && k.trafResult != kErrMalformed && k.trafResult != kMovieErrEndOfInput)
            k.traf.valid = false;
        if (k.trafResult != 0) return k.trafResult;
        info = &k.trafInfo;
        index = ordinal - k.traf.firstOrdinal;
    }
    if (index > UINT32_MAX) return kErrMalformed;
    rules.groups = &info->groups;
    rules.sencIVSize = info->ivSize;
    SampleKey key;
    if (int err = KeyOf(movie, rules, index, key)) return err;
    if (!key.isProtected) return kMovieSampleNotEncrypted;

    MovieSampleEncryption e = *out;
    std::memset(e.iv, 0, sizeof e.iv);
    e.ivSize = 0;
    e.constantIV = key.ivSize == 0 ? 1 : 0;
    if (key.ivSize == 0) {
        e.ivSize = key.constantIVSize;
        std::memcpy(e.iv, key.constantIV, sizeof e.iv);
    }
    std::memcpy(e.keyID, key.keyID, 16);
    e.cryptByteBlock = key.crypt;
    e.skipByteBlock = key.skip;
    e.schemeType = protection.schemeType;
    e.subsampleCount = 0;
    e.infoOffset = 0;
    if (info->kind == AuxiliaryInfo::Kind::None) {
        // Without information every sample is wholly protected under the constant IV.
        if (key.ivSize != 0) return kErrMalformed;
    } else {
        uint64_t offset = 0;
        if (int err = Locate(movie, *info, static_cast<uint32_t>(index), rules, inputSize, &offset)) return err;
        if (int err = ReadEntry(movie, *info, static_cast<uint32_t>(index), offset, key.ivSize, inputSize, e))
            return err;
    }
    const uint32_t size = out->size;
    std::memcpy(out, &e, sizeof e);
    out->size = size;
    return 0;
}
