// Opens the input as a movie and asks every new reader about it: the codec and protection of
// every sample description, every 'pssh' box, and the encryption of every sample of every
// track's walk. A field that points outside the input, a string without its end, a write
// past the caller's room, a look that does not end or costs more reads than the input can
// explain, or a lost block aborts. A second pass lets one read of the lookups fail.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arena_heap.h"
#include "fuzz_checks.h"
#include "movie.h"
#include "movie_codec.h"
#include "movie_samples.h"
#include "test_callbacks.h"

namespace {

using testsupport::Check;

constexpr uint64_t kMostSamples = 1u << 14;
constexpr uint32_t kRoom = 4;

VX7_CHECKER void Descriptions(const MovieTrack *t, uint64_t inputSize) {
    for (int32_t i = 1;; ++i) {
        const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(t, i);
        if (!entry) break;
        MovieCodec codec{};
        codec.size = sizeof codec;
        const int c = MovieSampleDescriptionGetCodec(entry, &codec);
        Check(c == 0 || c == kMovieNoCodecConfiguration || c == kMovieErrMalformed);
        if (c == 0) {
            Check(std::memchr(codec.string, 0, sizeof codec.string) != nullptr);
            Check(codec.configOffset <= inputSize && codec.configSize <= inputSize - codec.configOffset);
            Check(codec.chroma >= -1 && codec.chroma <= 3);
        }
        MovieProtection protection{};
        protection.size = sizeof protection;
        const int p = MovieSampleDescriptionGetProtection(entry, &protection);
        Check(p == 0 || p == kMovieNotProtected || p == kMovieErrMalformed);
        if (p == 0) Check(protection.constantIVSize <= 16);
    }
}

VX7_CHECKER void Systems(const Movie *movie, uint64_t inputSize, bool failing) {
    MovieProtectionSystemCursor cursor{};
    cursor.size = sizeof cursor;
    // Every box and every atom passed is at least 8 bytes of the input.
    const uint64_t most = inputSize / 8 + 2;
    for (uint64_t n = 0;; ++n) {
        Check(n <= most);
        MovieProtectionSystem s{};
        s.size = sizeof s;
        const int r = MovieProtectionSystemNext(movie, inputSize, &cursor, &s);
        if (r == kMovieErrMalformed) continue;
        if (r != 0) {
            Check(r == kMovieEndOfProtectionSystems || r == kMovieErrEndOfInput || failing);
            return;
        }
        Check(s.offset <= inputSize && s.atomSize <= inputSize - s.offset);
        Check(s.dataOffset >= s.offset && s.dataSize <= s.offset + s.atomSize - s.dataOffset);
        Check(uint64_t{s.keyIDCount} * 16 <= s.atomSize);
    }
}

VX7_CHECKER void Encryption(const MovieMedia *media, uint64_t inputSize, testsupport::MemoryReader &reader,
                            bool failing) {
    MovieSampleWalk *walk = nullptr;
    if (MovieSampleWalkNew(&walk, media, inputSize) != 0) return;
    MovieSample s{};
    uint64_t given = 0;
    long lookupReads = 0;
    while (given < kMostSamples && MovieSampleWalkNext(walk, &s) == 0) {
        ++given;
        MovieSubsample room[kRoom + 1];
        room[kRoom] = MovieSubsample{0xA5A5A5A5u, 0x5A5A5A5Au};
        MovieSampleEncryption e{};
        e.size = sizeof e;
        e.subsamples = room;
        e.subsampleCapacity = kRoom;
        const long before = reader.reads;
        const int r = MovieSampleWalkGetEncryption(walk, &e);
        lookupReads += reader.reads - before;
        Check(room[kRoom].clearBytes == 0xA5A5A5A5u && room[kRoom].protectedBytes == 0x5A5A5A5Au);
        Check(r <= 0);
        if (r == 0) {
            Check(e.ivSize <= 16 && e.subsampleCount <= 0xFFFF);
            Check(e.infoOffset <= inputSize);
        } else {
            Check(r == kMovieSampleNotEncrypted || r == kMovieErrMalformed || r == kMovieErrEndOfInput || failing);
        }
        // Moving on sample by sample costs a few reads each, and every atom header of the
        // input at most once more.
        Check(lookupReads <= long(given) * 16 + long(inputSize / 8) * 4 + 64);
    }
    MovieSampleWalkDispose(walk);
}

} // namespace

extern "C" VX7_CHECKER int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (int pass = 0; pass < 2; ++pass) {
        testsupport::ArenaHeap arena;
        arena.counting.largestBlock = uint64_t(size) + 4096;
        testsupport::MemoryReader reader;
        reader.bytes = std::span<const uint8_t>(data, size);
        Movie *movie = nullptr;
        if (MovieNew(&movie, 0, testsupport::MemoryRead, &reader, testsupport::ArenaAlloc, testsupport::ArenaFree,
                     &arena) == 0) {
            const bool failing = pass == 1;
            // The second pass fails one read of the lookups, chosen by the input.
            if (failing) reader.failAt = reader.reads + 1 + long(size % 97);
            for (const MovieTrack *t = movie->tracks; t; t = t->next) Descriptions(t, size);
            Systems(movie, size, failing);
            for (const MovieTrack *t = movie->tracks; t; t = t->next)
                if (t->media) Encryption(t->media, size, reader, failing);
        }
        MovieDispose(movie);
        Check(arena.counting.live == 0);
    }
    return 0;
}
