// Protected movies: the scheme of protected entries, the 'pssh' boxes of 'moov' and of the
// fragments, and each encrypted sample's IV and subsample map through the sample walk, on
// ffmpeg's common encryption and on the crafted variants of scripts/fixtures/make-protect,
// with failing reads and cut inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "movie_builder.h"
#include "movie_codec.h"
#include "movie_samples.h"

namespace {

using namespace moviebuild;

Bytes Fixture(const std::string &name) {
    return testsupport::ReadFileBytes(testsupport::FixturesDir() + "/protect/" + name);
}

// Writes two lower-case digits per byte, high half first, so 0x0f gives "0f". A size of 0 gives an
// empty string, which is how a case without a constant IV can compare its result with "".
std::string Hex(const uint8_t *bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// This is a key ID, not key material: it is compared with defaultKID, with the key IDs listed in
// 'pssh' boxes and with each sample's keyID, in the form that Hex writes.
constexpr const char *kKey = "00112233445566778899aabbccddeeff";

// One row per track, since the tracks of one file can differ in format. An ivSize of 0 goes with a
// non-empty constantIV: such samples carry no IV of their own and share the one in the
// description.
struct ProtectionCase {
    const char *file;
    int track;
    const char *protectedFormat, *originalFormat, *scheme;
    unsigned ivSize, crypt, skip;
    const char *constantIV;
};

// Splits a big-endian code into its four characters, so 0x61766331 reads "avc1". The braces build
// the string from a list of four chars, so a zero byte stays in the text instead of ending it and
// a wrong code shows up whole in a failure message.
std::string Code(uint32_t code) { return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)}; }

TEST(MovieProtection, ProtectedEntriesGiveTheirSchemeAndDefaults) {
    // The formats come in threes: the entry's own type, the type it had before protection, and the
    // scheme. In the 'cbcs' rows, crypt 1 and skip 9 describe a pattern of one encrypted 16-byte
    // block followed by nine clear ones; the 'cenc' rows have no pattern and give 0 for both.
    const ProtectionCase cases[] = {
        {"cenc.mp4", 1, "encv", "avc1", "cenc", 8, 0, 0, ""},
        {"cenc.mp4", 2, "enca", "mp4a", "cenc", 8, 0, 0, ""},
        {"cenc-fragmented.mp4", 1, "encv", "avc1", "cenc", 8, 0, 0, ""},
        {"cenc-hevc-eac3.mp4", 1, "encv", "hvc1", "cenc", 8, 0, 0, ""},
        {"cenc-hevc-eac3.mp4", 2, "enca", "ec-3", "cenc", 8, 0, 0, ""},
        {"cbcs-pattern-constant-iv-pssh.mp4", 1, "encv", "avc1", "cbcs", 0, 1, 9, "0f0e0d0c0b0a09080706050403020100"},
        {"cbcs-pattern-constant-iv-pssh.mp4", 2, "enca", "mp4a", "cbcs", 0, 1, 9, "0f0e0d0c0b0a09080706050403020100"},
    };
    for (const ProtectionCase &c : cases) {
        Parsed parsed(Fixture(c.file));
        ASSERT_EQ(parsed.result, 0) << c.file;
        const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(parsed.track(c.track), 1);
        ASSERT_NE(entry, nullptr) << c.file;
        // The structure is zeroed and then told its own size before the call. The other structures
        // with a size field in these tests are prepared in the same way, so keep both steps when
        // adding a call.
        MovieProtection p{};
        p.size = sizeof p;
        ASSERT_EQ(MovieSampleDescriptionGetProtection(entry, &p), 0) << c.file;
        const std::string what = std::string(c.file) + " track " + std::to_string(c.track);
        EXPECT_EQ(Code(p.protectedFormat), c.protectedFormat) << what;
        EXPECT_EQ(Code(p.originalFormat), c.originalFormat) << what;
        EXPECT_EQ(Code(p.schemeType), c.scheme) << what;
        EXPECT_EQ(p.schemeVersion, 0x10000u) << what;
        EXPECT_EQ(p.hasTrackEncryption, 1) << what;
        EXPECT_EQ(p.isProtected, 1) << what;
        EXPECT_EQ(Hex(p.defaultKID, 16), kKey) << what;
        EXPECT_EQ(p.perSampleIVSize, c.ivSize) << what;
        EXPECT_EQ(p.cryptByteBlock, c.crypt) << what;
        EXPECT_EQ(p.skipByteBlock, c.skip) << what;
        EXPECT_EQ(Hex(p.constantIV, p.constantIVSize), c.constantIV) << what;
    }
    // Entries that are not protected say so, in every fixture that has none.
    for (const char *file : {"h264-high-40.mp4", "aac-lc.m4a", "hevc-main.mp4", "opus.mp4"}) {
        Parsed parsed(Fixture(file));
        MovieProtection p{};
        p.size = sizeof p;
        EXPECT_EQ(MovieSampleDescriptionGetProtection(MovieTrackGetSampleDescription(parsed.track(1), 1), &p),
                  kMovieNotProtected)
            << file;
    }
}

Bytes Sinf(std::initializer_list<Bytes> children) { return Atom("sinf", children); }
Bytes Frma(const char (&format)[5]) { return Atom("frma", Text(format)); }
// The payload is four bytes of version and flags, the scheme's four characters and a 32-bit scheme
// version. 0x10000 is the same version that the fixtures are expected to report.
Bytes Schm(const char (&scheme)[5]) { return Atom("schm", Cat({Zeros(4), Text(scheme), Be32(0x10000)})); }
// Takes the whole 'tenc' payload, version and flags included, so that a case can cut it short or
// spoil a single field. The 'schi' wrapper is added here because 'tenc' sits inside it, not
// directly in 'sinf'.
Bytes Tenc(const Bytes &payload) { return Atom("schi", {Atom("tenc", payload)}); }

TEST(MovieProtection, MalformedProtectionIsTold) {
    const Bytes kid = Zeros(16);
    // The valid 'tenc' layout behind these cases is version and flags (4 bytes), a reserved byte,
    // the pattern byte, the protected flag, the IV size and a 16-byte key ID. Zeros(6) covers the
    // first three fields. In the constant IV case the version is 1, 0x19 packs crypt 1 and skip 9,
    // the IV size is 0, and after the key ID a length byte of 17 precedes 17 bytes, one more than
    // an IV may have.
    struct Case {
        const char *what;
        Bytes entry;
        int result;
    } cases[] = {
        {"encv without sinf", VideoEntry("encv", 64, 48, Atom("avcC", {1, 0x42, 0, 0x1E, 0xFF, 0xE0, 0})), -1},
        {"sinf without frma", VideoEntry("encv", 64, 48, Sinf({Schm("cenc")})), -1},
        {"frma cut short", VideoEntry("encv", 64, 48, Sinf({Atom("frma", {0x61, 0x76})})), -1},
        {"tenc cut short", VideoEntry("encv", 64, 48, Sinf({Frma("avc1"), Schm("cenc"), Tenc(Zeros(12))})), -1},
        {"an IV size that no scheme has",
         VideoEntry("encv", 64, 48, Sinf({Frma("avc1"), Schm("cenc"), Tenc(Cat({Zeros(6), Bytes{1, 12}, kid}))})), -1},
        {"a constant IV longer than 16 bytes",
         VideoEntry("encv", 64, 48,
                    Sinf({Frma("avc1"), Schm("cbcs"),
                          Tenc(Cat({Be32(0x01000000), Bytes{0, 0x19, 1, 0}, kid, Bytes{17}, Zeros(17)}))})),
         -1},
        // An entry of the older scheme with 'sinf' reads as any protected entry.
        {"drmi with sinf", VideoEntry("drmi", 64, 48, Sinf({Frma("mp4v"), Schm("itun")})), 0},
        {"sinf without schm or tenc", VideoEntry("encv", 64, 48, Sinf({Frma("avc1")})), 0},
        // The older track encryption box, a 'uuid' laid out as 'tenc' (AES-CTR, 8-byte IVs).
        {"the older 'uuid' track encryption box",
         VideoEntry("encv", 64, 48,
                    Sinf({Frma("avc1"), Schm("piff"),
                          Atom("schi", {Atom("uuid", Cat({Bytes{0x89, 0x74, 0xDB, 0xCE, 0x7B, 0xE7, 0x4C, 0x51, 0x84,
                                                                0xF9, 0x71, 0x48, 0xF9, 0x88, 0x25, 0x54},
                                                          Zeros(6), Bytes{1, 8}, Zeros(16)}))})})),
         0},
    };
    for (const Case &c : cases) {
        Parsed parsed(MovieFile({TableTrack("vide", {Stsd({c.entry})})}));
        // The file has to parse even when its entry is malformed: the fault may only appear when
        // the protection is asked for, so a movie with one bad entry can still be opened.
        ASSERT_EQ(parsed.result, 0) << c.what;
        MovieProtection p{};
        p.size = sizeof p;
        EXPECT_EQ(MovieSampleDescriptionGetProtection(MovieTrackGetSampleDescription(parsed.track(1), 1), &p), c.result)
            << c.what;
        // The case is picked out by the word "uuid" in its description. Rewording that text would
        // silently drop these four checks.
        if (std::string(c.what).find("uuid") != std::string::npos) {
            EXPECT_EQ(p.hasTrackEncryption, 1);
            EXPECT_EQ(p.isProtected, 1);
            EXPECT_EQ(p.perSampleIVSize, 8);
            EXPECT_EQ(Code(p.schemeType), "piff");
        }
    }
}

// What the tests keep of one 'pssh' box. The IDs are held as hex text so that a mismatch prints
// readably, and the box's data is represented by its size alone.
struct System {
    std::string container, systemID;
    std::vector<std::string> keyIDs;
    uint32_t dataSize;
};

// Every 'pssh' through the cursor; the last result (the end, or what stopped the look).
int Systems(const Movie *movie, const Bytes &file, std::vector<System> &out) {
    MovieProtectionSystemCursor cursor{};
    cursor.size = sizeof cursor;
    // Bounds the number of calls, so a cursor that stops advancing is reported as a failure
    // instead of hanging the test run.
    for (int guard = 0; guard < 10000; ++guard) {
        MovieProtectionSystem s{};
        s.size = sizeof s;
        const int result = MovieProtectionSystemNext(movie, file.size(), &cursor, &s);
        // A malformed box is passed over and the same cursor is asked for the next one, which
        // relies on the cursor having moved beyond the bad box. As a result this function does not
        // return kMovieErrMalformed to its callers.
        if (result == kMovieErrMalformed) continue;
        if (result != 0) return result;
        System got{Code(s.container), Hex(s.systemID, 16), {}, s.dataSize};
        // keyIDCount can be larger than the number of IDs the structure has room for, so the loop
        // is bounded by kMovieKeyIDsHeld as well. Without that second bound it would read past the
        // array.
        for (uint32_t i = 0; i < s.keyIDCount && i < kMovieKeyIDsHeld; ++i) got.keyIDs.push_back(Hex(s.keyIDs[i], 16));
        // The data has to end within its own box, and the box within the input. For a cut input,
        // file is the cut part, so a box that runs over the cut fails here.
        EXPECT_LE(s.dataOffset + s.dataSize, s.offset + s.atomSize);
        EXPECT_EQ(s.offset + s.atomSize <= file.size(), true);
        out.push_back(got);
    }
    ADD_FAILURE() << "the look does not end";
    return 0;
}

constexpr const char *kWidevine = "edef8ba979d64acea3c827dcd51d21ed";
constexpr const char *kCommon = "1077efecc0b24d02ace33c1e52e2fb4b";

TEST(MovieProtection, ProtectionSystemsOfMoovAndOfEveryFragment) {
    {
        const Bytes file = Fixture("cbcs-pattern-constant-iv-pssh.mp4");
        Parsed parsed(file);
        std::vector<System> systems;
        EXPECT_EQ(Systems(parsed.movie, file, systems), kMovieEndOfProtectionSystems);
        // The count is asserted, not just expected, because the lines below index into the vector.
        ASSERT_EQ(systems.size(), 2u);
        EXPECT_EQ(systems[0].container, "moov");
        EXPECT_EQ(systems[0].systemID, kWidevine);
        EXPECT_TRUE(systems[0].keyIDs.empty());
        EXPECT_EQ(systems[0].dataSize, 20u);
        EXPECT_EQ(systems[1].systemID, kCommon);
        EXPECT_EQ(systems[1].keyIDs, (std::vector<std::string>{kKey, "ffeeddccbbaa99887766554433221100"}));
    }
    {
        const Bytes file = Fixture("cenc-fragmented-senc-pssh.mp4");
        Parsed parsed(file);
        std::vector<System> systems;
        EXPECT_EQ(Systems(parsed.movie, file, systems), kMovieEndOfProtectionSystems);
        // Boxes come in file order, the one of 'moov' first. The number of fragments is left open,
        // but at least one of them must contribute a box.
        ASSERT_GE(systems.size(), 2u);
        EXPECT_EQ(systems[0].container, "moov");
        EXPECT_EQ(systems[0].keyIDs, std::vector<std::string>{kKey});
        for (size_t i = 1; i < systems.size(); ++i) {
            EXPECT_EQ(systems[i].container, "moof") << i;
            EXPECT_EQ(systems[i].systemID, kWidevine) << i;
        }
    }
    // Protection does not imply a 'pssh': the first file is encrypted and has none, the second is
    // not encrypted at all. Both must reach the normal end without an error.
    for (const char *file : {"cenc.mp4", "h264-high-40.mp4"}) {
        const Bytes bytes = Fixture(file);
        Parsed parsed(bytes);
        std::vector<System> systems;
        EXPECT_EQ(Systems(parsed.movie, bytes, systems), kMovieEndOfProtectionSystems) << file;
        EXPECT_TRUE(systems.empty()) << file;
    }
}

// A failing read is passed back; a cut input ends the look with the end of the input or
// with a malformed box, never with a box that is not all there.
TEST(MovieProtection, ProtectionSystemsUnderFailingReadsAndCuts) {
    const Bytes file = Fixture("cenc-fragmented-senc-pssh.mp4");
    Parsed parsed(file);
    ASSERT_EQ(parsed.result, 0);
    // Each round makes a later read fail, so every point at which the look reads is tried in turn.
    // The loop normally leaves through the break below; 200 is only its upper limit.
    for (long n = 1; n < 200; ++n) {
        testsupport::MemoryReader reader;
        reader.bytes = file;
        reader.failAt = n;
        // The reader is replaced on a copy of the structure, so parsed.movie keeps its own. The
        // copy still points at what parsed holds, so parsed must outlive it.
        Movie copy = *parsed.movie;
        copy.readProc = testsupport::MemoryRead;
        copy.readRefcon = &reader;
        std::vector<System> systems;
        const int result = Systems(&copy, file, systems);
        // This has to come before the expectation: once the look needs fewer than n reads, nothing
        // has failed and the result is the ordinary end, not the failure code.
        if (reader.reads < n) break; // no read failed: the look was over before
        EXPECT_EQ(result, reader.failureCode) << "read " << n;
    }
    // The movie was parsed from the whole file; only the reader's bytes and the stated size
    // shrink. Starting at movieEnd leaves what comes before it uncut. The step of 37 is odd, so
    // successive cuts fall on every alignment within 4 or 8 bytes instead of meeting the same
    // field each time.
    for (size_t cut = parsed.movie->movieEnd; cut < file.size(); cut += 37) {
        const Bytes part(file.begin(), file.begin() + long(cut));
        testsupport::MemoryReader reader;
        reader.bytes = part;
        Movie copy = *parsed.movie;
        copy.readProc = testsupport::MemoryRead;
        copy.readRefcon = &reader;
        std::vector<System> systems;
        const int result = Systems(&copy, part, systems);
        // Which of the two results is right depends on where the cut falls, so both are accepted.
        // Malformed boxes are already passed over in Systems and cannot show up here.
        EXPECT_TRUE(result == kMovieErrEndOfInput || result == kMovieEndOfProtectionSystems) << cut << ": " << result;
    }
}

// The outcome for one sample in a form that compares as a whole. size is filled in even when the
// look fails; iv, constantIV and subsamples keep their defaults unless result is 0, so two
// failures of the same kind on samples of equal size compare equal.
struct Encrypted {
    int result = 0;
    uint64_t size = 0;
    std::string iv;
    uint8_t constantIV = 0;
    std::vector<std::pair<uint32_t, uint32_t>> subsamples;
    bool operator==(const Encrypted &) const = default;
};

// Each sample of each track with its encryption, in walk order.
std::vector<std::vector<Encrypted>> WalkEncryption(const Bytes &file, uint32_t capacity = 64) {
    Parsed parsed(file);
    EXPECT_EQ(parsed.result, 0);
    std::vector<std::vector<Encrypted>> tracks;
    // Tracks are numbered from 1 and the first missing one ends the loop, so track t lands at
    // index t - 1 of the result.
    for (int t = 1; parsed.track(t); ++t) {
        MovieSampleWalk *walk = nullptr;
        EXPECT_EQ(MovieSampleWalkNew(&walk, parsed.media(t), file.size()), 0);
        std::vector<Encrypted> samples;
        MovieSampleEncryption e{};
        e.size = sizeof e;
        // The walk answers for the sample it handed out last. Before the first one there is none,
        // and that must be a plain answer and not an error.
        EXPECT_EQ(MovieSampleWalkGetEncryption(walk, &e), kMovieSampleNotEncrypted) << "before the first sample";
        MovieSample s;
        while (MovieSampleWalkNext(walk, &s) == 0) {
            // One entry more than the stated capacity, filled with marker values. The extra entry
            // must still hold its marker after the call, which is how a write past the caller's
            // room is noticed.
            std::vector<MovieSubsample> room(capacity + 1, MovieSubsample{0xDEAD, 0xBEEF});
            // Starts from a clean structure for each sample, so an IV or a count left over from
            // the sample before cannot pass for an answer.
            e = MovieSampleEncryption{};
            e.size = sizeof e;
            e.subsamples = room.data();
            e.subsampleCapacity = capacity;
            Encrypted got;
            got.result = MovieSampleWalkGetEncryption(walk, &e);
            got.size = s.size;
            if (got.result == 0) {
                got.iv = Hex(e.iv, e.ivSize);
                got.constantIV = e.constantIV;
                // subsampleCount states the length of the whole map, which may exceed the room
                // given, so only the entries that fit are read back.
                for (uint32_t i = 0; i < e.subsampleCount && i < capacity; ++i)
                    got.subsamples.emplace_back(room[i].clearBytes, room[i].protectedBytes);
                EXPECT_EQ(room[capacity].clearBytes, 0xDEADu) << "written past the caller's room";
                // A map that did not fit is marked by one extra pair holding its full count. With
                // a capacity of 1 and a map of 3, the list becomes the first subsample followed by
                // {3, 0}.
                if (e.subsampleCount > capacity) got.subsamples.emplace_back(e.subsampleCount, 0);
            }
            samples.push_back(got);
        }
        MovieSampleWalkDispose(walk);
        tracks.push_back(samples);
    }
    return tracks;
}

TEST(MovieSampleEncryption, IvsAndMapsFromSencAndFromSaizSaioAgree) {
    // The same information read through 'senc' and through 'saiz'/'saio' alone.
    EXPECT_EQ(WalkEncryption(Fixture("cenc.mp4")), WalkEncryption(Fixture("cenc-saio-only.mp4")));
    EXPECT_EQ(WalkEncryption(Fixture("cenc-fragmented-senc-pssh.mp4")),
              WalkEncryption(Fixture("cenc-fragmented-saio-only.mp4")));
    // And through one 'saio' offset per chunk or per 'trun', each run's information placed
    // apart from the others (in reverse order).
    EXPECT_EQ(WalkEncryption(Fixture("cenc.mp4")), WalkEncryption(Fixture("cenc-saio-per-chunk.mp4")));
    EXPECT_EQ(WalkEncryption(Fixture("cenc-fragmented-senc-pssh.mp4")),
              WalkEncryption(Fixture("cenc-fragmented-saio-per-run.mp4")));
    for (const char *file :
         {"cenc.mp4", "cenc-fragmented-senc-pssh.mp4", "cbcs-pattern-constant-iv-pssh.mp4", "cenc-hevc-eac3.mp4"}) {
        const auto tracks = WalkEncryption(Fixture(file));
        ASSERT_EQ(tracks.size(), 2u) << file;
        for (size_t t = 0; t < tracks.size(); ++t) {
            ASSERT_FALSE(tracks[t].empty()) << file;
            if (std::string(file) == "cenc-hevc-eac3.mp4" && t == 1) {
                // ffmpeg encrypts E-AC-3 but describes none of its samples ('senc' and
                // 'saiz' count 0): each one is told as malformed.
                for (const Encrypted &e : tracks[t]) EXPECT_EQ(e.result, kMovieErrMalformed);
                continue;
            }
            // From here on each sample must succeed. The first track is the video and has a map;
            // the second is the sound, whose samples are encrypted whole and so have an empty map.
            for (size_t i = 0; i < tracks[t].size(); ++i) {
                const Encrypted &e = tracks[t][i];
                const std::string what =
                    std::string(file) + " track " + std::to_string(t + 1) + " sample " + std::to_string(i + 1);
                ASSERT_EQ(e.result, 0) << what;
                // A map covers its sample exactly; video keeps its NAL headers clear.
                if (t == 0) {
                    uint64_t covered = 0;
                    for (auto [clear, protectedBytes] : e.subsamples) covered += clear + protectedBytes;
                    EXPECT_EQ(covered, e.size) << what;
                    ASSERT_FALSE(e.subsamples.empty()) << what;
                    EXPECT_GE(e.subsamples[0].first, 4u) << what;
                } else {
                    EXPECT_TRUE(e.subsamples.empty()) << what;
                }
                // For a constant IV the look hands back the IV of the description and sets the
                // flag, so a caller finds the IV in the same place for both schemes.
                if (std::string(file).starts_with("cbcs")) {
                    EXPECT_EQ(e.iv, "0f0e0d0c0b0a09080706050403020100") << what;
                    EXPECT_EQ(e.constantIV, 1) << what;
                } else {
                    // Sixteen hex digits, that is an IV of 8 bytes.
                    EXPECT_EQ(e.iv.size(), 16u) << what;
                    EXPECT_EQ(e.constantIV, 0) << what;
                }
            }
        }
    }
    // The crafted fragments count their IVs up from 0 per track.
    const auto fragments = WalkEncryption(Fixture("cenc-fragmented-senc-pssh.mp4"));
    for (size_t t = 0; t < fragments.size(); ++t)
        for (size_t i = 0; i < fragments[t].size(); ++i) {
            // Sixteen digits and the terminator. The upper half is the track number and the lower
            // half the sample's index from 0, so the fifth sample of track 2 has the IV
            // "0000000200000004".
            char iv[17];
            std::snprintf(iv, sizeof iv, "%08x%08x", unsigned(t + 1), unsigned(i));
            EXPECT_EQ(fragments[t][i].iv, iv) << "track " << t + 1 << " sample " << i + 1;
        }
    // ffmpeg's AES-CTR IVs count up per sample as one 64-bit number.
    const auto plain = WalkEncryption(Fixture("cenc.mp4"));
    // Starts at the second sample and compares each IV with the one before it, so the first value
    // is free. The sum is unsigned 64-bit, so a step from all ones to 0 would also count as one
    // up.
    for (const auto &samples : plain)
        for (size_t i = 1; i < samples.size(); ++i)
            EXPECT_EQ(std::stoull(samples[i].iv, nullptr, 16), std::stoull(samples[i - 1].iv, nullptr, 16) + 1) << i;
}

TEST(MovieSampleEncryption, UnencryptedMissingAndShortRoom) {
    for (const auto &samples : WalkEncryption(Fixture("h264-high-40.mp4")))
        for (const Encrypted &e : samples) EXPECT_EQ(e.result, kMovieSampleNotEncrypted);
    // ffmpeg's fragments hold no information for their samples: each sample says so.
    for (const auto &samples : WalkEncryption(Fixture("cenc-fragmented.mp4")))
        for (const Encrypted &e : samples) EXPECT_EQ(e.result, kMovieErrMalformed);
    // Room for one subsample: the count is still the whole map's, and nothing is written
    // past the room (WalkEncryption checks its guard entry).
    const auto full = WalkEncryption(Fixture("cenc.mp4"));
    // The same file with room for a single subsample, so each sample here can be set against the
    // same sample in full.
    const auto short1 = WalkEncryption(Fixture("cenc.mp4"), 1);
    ASSERT_EQ(full.size(), short1.size());
    bool sawLonger = false;
    // Only the video track is compared, since the sound samples have no maps.
    for (size_t i = 0; i < full[0].size(); ++i) {
        const auto &map = full[0][i].subsamples;
        const auto &cut = short1[0][i].subsamples;
        ASSERT_FALSE(cut.empty());
        EXPECT_EQ(cut[0], map[0]);
        if (map.size() > 1) {
            sawLonger = true;
            // One subsample that fitted and the extra pair in which WalkEncryption records the
            // full count.
            ASSERT_EQ(cut.size(), 2u);
            EXPECT_EQ(cut[1].first, map.size()) << "the stated count";
        }
    }
    // Guards the test itself: if every map had a single entry, the short room would not have been
    // exercised and the loop would prove nothing.
    EXPECT_TRUE(sawLonger) << "the fixture has a sample of several subsamples";
}

// After a seek the next sample's information is the one a walk from the start gives it.
TEST(MovieSampleEncryption, SeeksGiveTheSameInformation) {
    for (const char *name :
         {"cenc.mp4", "cenc-fragmented-senc-pssh.mp4", "cenc-saio-per-chunk.mp4", "cenc-fragmented-saio-per-run.mp4"}) {
        const Bytes file = Fixture(name);
        const auto sequential = WalkEncryption(file);
        Parsed parsed(file);
        MovieSampleWalk *walk = nullptr;
        ASSERT_EQ(MovieSampleWalkNew(&walk, parsed.media(1), file.size()), 0);
        // The times go forward, back to the start, into the middle and far ahead, all on one walk,
        // so information kept from an earlier position would show up as a wrong IV or map.
        for (int64_t time : {4000, 0, 2500, 100000}) {
            MovieSample at;
            // A time that cannot be sought to is left out, so this test makes no claim about which
            // of the times succeed.
            if (MovieSampleWalkSeek(walk, time, &at) != 0) continue;
            MovieSample s;
            // The seek only positions the walk. The sample has to be fetched with Next before its
            // encryption is asked for, because the look describes the sample last handed out.
            ASSERT_EQ(MovieSampleWalkNext(walk, &s), 0);
            std::vector<MovieSubsample> room(64);
            MovieSampleEncryption e{};
            e.size = sizeof e;
            e.subsamples = room.data();
            e.subsampleCapacity = 64;
            ASSERT_EQ(MovieSampleWalkGetEncryption(walk, &e), 0) << name << " at " << time;
            // Sample indexes count from 1 and the vector from 0, so sample 1 is compared with
            // entry 0. The outer index 0 is track 1, the one this walk was made for.
            const Encrypted &want = sequential[0][s.index - 1];
            EXPECT_EQ(Hex(e.iv, e.ivSize), want.iv) << name << " sample " << s.index;
            ASSERT_EQ(e.subsampleCount, want.subsamples.size()) << name << " sample " << s.index;
            for (uint32_t i = 0; i < e.subsampleCount; ++i)
                EXPECT_EQ(std::make_pair(room[i].clearBytes, room[i].protectedBytes), want.subsamples[i]);
        }
        MovieSampleWalkDispose(walk);
    }
}

// 'seig' groups: the first two video samples of the fragment in the clear by a description
// of the fragment's own, the others under a rotated key that 'moov's description gives, with
// their IVs; the sound track keeps the track's key.
TEST(MovieSampleEncryption, SampleGroupsGiveAClearLeadAndARotatedKey) {
    const Bytes file = Fixture("cenc-fragmented-seig.mp4");
    // Supplies the expected IVs: both files are expected to hold the same IV at the same position,
    // so only the key and the clear lead may differ.
    const auto plain = WalkEncryption(Fixture("cenc-fragmented-senc-pssh.mp4"));
    Parsed parsed(file);
    ASSERT_EQ(parsed.result, 0);
    for (int t = 1; t <= 2; ++t) {
        MovieSampleWalk *walk = nullptr;
        ASSERT_EQ(MovieSampleWalkNew(&walk, parsed.media(t), file.size()), 0);
        MovieSample s;
        // Position in the walk, counted from 0. It also advances for clear samples, which keeps it
        // in step with plain for the samples that follow them.
        size_t n = 0;
        while (MovieSampleWalkNext(walk, &s) == 0) {
            MovieSubsample room[4];
            MovieSampleEncryption e{};
            e.size = sizeof e;
            e.subsamples = room;
            e.subsampleCapacity = 4;
            const int result = MovieSampleWalkGetEncryption(walk, &e);
            const std::string what = "track " + std::to_string(t) + " sample " + std::to_string(s.index);
            if (t == 1 && n < 2) {
                EXPECT_EQ(result, kMovieSampleNotEncrypted) << what;
            } else {
                ASSERT_EQ(result, 0) << what;
                EXPECT_EQ(Hex(e.keyID, 16), t == 1 ? "ffeeddccbbaa99887766554433221100" : kKey) << what;
                EXPECT_EQ(Hex(e.iv, e.ivSize), plain[t - 1][n].iv) << what;
            }
            ++n;
        }
        // The clear samples must still be handed out by the walk, so the total equals that of the
        // file without groups.
        EXPECT_EQ(n, plain[t - 1].size());
        MovieSampleWalkDispose(walk);
    }
}

// One protected sample in 'moov's tables, its 'senc' with an override of the IV size (the
// older form, flag 1): a size a scheme has is read, any other is malformed; the same in the
// older 'uuid' box.
TEST(MovieSampleEncryption, AnOverriddenIvSizeIsOneOfTheSchemes) {
    const Bytes kid = Zeros(16);
    // The track's own default is an IV of 8 bytes. A result of 16 can therefore only come from the
    // override in the sample information.
    const Bytes entry =
        VideoEntry("encv", 64, 48, Sinf({Frma("avc1"), Schm("cenc"), Tenc(Cat({Zeros(6), Bytes{1, 8}, kid}))}));
    const Bytes iv16 = Text("0123456789abcdef");
    struct Case {
        uint8_t ivSize;
        int result;
    } cases[] = {{16, 0}, {8, 0}, {20, -1}, {12, -1}};
    // The older box of the same layout: 'uuid' with its type.
    const Bytes uuidType = {0xA2, 0x39, 0x4F, 0x52, 0x5A, 0x9B, 0x4F, 0x14,
                            0xA2, 0x44, 0x6C, 0x42, 0x7C, 0x64, 0x8D, 0xF4};
    for (const Case &c : cases)
        for (bool uuid : {false, true}) {
            // Flag 1, three bytes left at zero, the IV size, a key ID, a count of one sample and
            // then its IV. For size 20 the 16 text bytes are followed by 4 zeros, so the box is as
            // long as it claims and only the size itself can be at fault.
            const Bytes body = Cat({Be32(1), Zeros(3), Bytes{c.ivSize}, kid, Be32(1),
                                    Bytes(iv16.begin(), iv16.begin() + std::min<size_t>(c.ivSize, 16)),
                                    Zeros(c.ivSize > 16 ? c.ivSize - 16 : 0)});
            const Bytes senc = uuid ? Atom("uuid", Cat({uuidType, body})) : Atom("senc", body);
            // The smallest tables that give the walk one sample: one duration of 100, one chunk
            // with one sample, a size of 10 bytes and a chunk offset of 0. The sample information
            // follows them in the same track.
            const Bytes file = MovieFile({TableTrack(
                "vide", {Stsd({entry}), TableAtom("stts", 1, Words({1, 100})), TableAtom("stsc", 1, Words({1, 1, 1})),
                         Atom("stsz", Cat({Zeros(4), Be32(10), Be32(1)})), TableAtom("stco", 1, Words({0})), senc})});
            Parsed parsed(file);
            ASSERT_EQ(parsed.result, 0);
            MovieSampleWalk *walk = nullptr;
            ASSERT_EQ(MovieSampleWalkNew(&walk, parsed.media(1), file.size()), 0);
            MovieSample s;
            ASSERT_EQ(MovieSampleWalkNext(walk, &s), 0);
            MovieSampleEncryption e{};
            e.size = sizeof e;
            EXPECT_EQ(MovieSampleWalkGetEncryption(walk, &e), c.result) << int(c.ivSize) << (uuid ? " uuid" : " senc");
            if (c.result == 0) {
                // Checks the bytes as well as the size: for 8 the IV must be "01234567", and for
                // 16 the whole text.
                EXPECT_EQ(std::string(e.iv, e.iv + e.ivSize), std::string(iv16.begin(), iv16.begin() + c.ivSize));
            }
            MovieSampleWalkDispose(walk);
        }
}

// The look keeps a cursor of its own, from the movie's allocator: a refused block is passed
// back, the next question asks again, and the walk gives every block back.
TEST(MovieSampleEncryption, ARefusedBlockIsPassedBackAndAskedForAgain) {
    const Bytes file = Fixture("cenc-fragmented-senc-pssh.mp4");
    Parsed parsed(file);
    ASSERT_EQ(parsed.result, 0);
    testsupport::CountingAllocator alloc;
    Movie &movie = *parsed.movie;
    const AllocProc oldAlloc = movie.allocProc;
    const FreeProc oldFree = movie.freeProc;
    void *oldRefcon = movie.allocRefcon;
    // The allocator is swapped before the walk is made and put back only after it is disposed of,
    // so every block of the walk is taken and returned through the counting pair. The movie's own
    // blocks came from the old one, which must be in place again when parsed is destroyed.
    movie.allocProc = testsupport::CountingAlloc;
    movie.freeProc = testsupport::CountingFree;
    movie.allocRefcon = &alloc;
    MovieSampleWalk *walk = nullptr;
    ASSERT_EQ(MovieSampleWalkNew(&walk, parsed.media(1), file.size()), 0);
    MovieSample s;
    ASSERT_EQ(MovieSampleWalkNext(walk, &s), 0);
    // Allocations are counted from the start, so this refuses exactly the next one. The walk
    // exists and has given a sample by now, which leaves the look's own block as the one that is
    // refused.
    alloc.failAt = alloc.allocations + 1;
    MovieSampleEncryption e{};
    e.size = sizeof e;
    EXPECT_EQ(MovieSampleWalkGetEncryption(walk, &e), alloc.failureCode);
    // Turns the refusals off. The second call uses the same walk and the same sample, so it
    // succeeds only if the first failure left the walk in a usable state.
    alloc.failAt = 0;
    EXPECT_EQ(MovieSampleWalkGetEncryption(walk, &e), 0);
    EXPECT_EQ(e.ivSize, 8);
    MovieSampleWalkDispose(walk);
    EXPECT_EQ(alloc.live, 0);
    movie.allocProc = oldAlloc;
    movie.freeProc = oldFree;
    movie.allocRefcon = oldRefcon;
}

// Failing reads while the information is looked up are passed back; nothing stays behind.
TEST(MovieSampleEncryption, FailingReadsArePassedBack) {
    for (const char *name : {"cenc.mp4", "cenc-fragmented-senc-pssh.mp4", "cenc-saio-only.mp4",
                             "cenc-saio-per-chunk.mp4", "cenc-fragmented-saio-per-run.mp4"}) {
        const Bytes file = Fixture(name);
        Parsed parsed(file);
        ASSERT_EQ(parsed.result, 0);
        // The round number says which read of a look fails. There is no upper limit; the loop ends
        // with the first round in which no look fails.
        for (long n = 1;; ++n) {
            testsupport::MemoryReader reader;
            reader.bytes = file;
            Movie &movie = *parsed.movie;
            // The reader lives for one round only, so the movie's own reading procedure is saved
            // here and restored at the end of the round, after the walk is disposed of.
            const ReadProc oldProc = movie.readProc;
            void *oldRefcon = movie.readRefcon;
            movie.readProc = testsupport::MemoryRead;
            movie.readRefcon = &reader;
            MovieSampleWalk *walk = nullptr;
            ASSERT_EQ(MovieSampleWalkNew(&walk, parsed.media(1), file.size()), 0);
            MovieSample s;
            int failed = 0;
            long samples = 0;
            // failAt is 0 whenever Next runs, so the walk's own reads succeed and only the look is
            // tested. Looks are made for at most four samples, which bounds the work per round.
            while (MovieSampleWalkNext(walk, &s) == 0 && samples++ < 4) {
                // reads has been counting since the walk was made, so the target is set relative
                // to it. With 12 reads done and n at 3, read 15 fails.
                reader.failAt = reader.reads + n; // the n-th read of the look up fails
                MovieSampleEncryption e{};
                e.size = sizeof e;
                MovieSubsample room[8];
                e.subsamples = room;
                e.subsampleCapacity = 8;
                const int result = MovieSampleWalkGetEncryption(walk, &e);
                if (result != 0) {
                    EXPECT_EQ(result, reader.failureCode) << name << " read " << n;
                    failed = result;
                    break;
                }
                // Disarms the reader after a look that needed fewer than n reads; otherwise the
                // pending failure would hit the following Next and end the loop early.
                reader.failAt = 0;
            }
            MovieSampleWalkDispose(walk);
            movie.readProc = oldProc;
            movie.readRefcon = oldRefcon;
            if (!failed) break; // n is past every read the look makes
        }
    }
}

} // namespace
