// Opening: the atom walk, atom sizes, where the walk stops, tracks and the movie duration.
#include <gtest/gtest.h>

#include "movie_builder.h"

using namespace moviebuild;

namespace {

// Tracks are looked up by position starting at 1, which is separate from the stored trackID, here
// 7. The enabled field follows the flags value 1 in tkhd, and a track without mdia keeps a null
// media.
TEST(MovieOpen, ReadsHeaderBrandsAndTracks) {
    Parsed p(MovieFile({Track({Tkhd(1, 7, 450, 320, 240)})}, 1000, 500));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.movie->timeScale, 1000u);
    EXPECT_EQ(p.movie->duration, 500u);
    EXPECT_EQ(p.movie->majorBrand, FourCC("isom"));
    ASSERT_EQ(p.movie->compatibleBrandCount, 2u);
    EXPECT_EQ(p.movie->compatibleBrands[0], FourCC("isom"));
    EXPECT_EQ(p.movie->compatibleBrands[1], FourCC("iso2"));
    MovieTrack *t = p.track(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->trackID, 7u);
    EXPECT_EQ(t->duration, 450u);
    EXPECT_EQ(t->width, 320);
    EXPECT_EQ(t->height, 240);
    EXPECT_EQ(t->volume, 0x100);
    EXPECT_EQ(t->enabled, 1);
    EXPECT_EQ(t->movie, p.movie);
    EXPECT_EQ(t->matrix[0], 0x10000);
    EXPECT_EQ(t->matrix[4], 0x10000);
    EXPECT_EQ(t->matrix[8], 0x40000000);
    EXPECT_EQ(t->media, nullptr);
    EXPECT_EQ(t->next, nullptr);
}

// mdat claims 100000 bytes and has 20. The open still succeeds because the walk ends with the moov
// and does not use the size of what follows.
TEST(MovieOpen, MoovFirstThenTruncatedMdatOpens) {
    Bytes file = Cat({Atom("moov", {Mvhd(600, 60)}), Be32(100000), Text("mdat"), Zeros(20)});
    Parsed p(file);
    EXPECT_EQ(p.result, 0);
}

// A missing moov has no error of its own. The walk steps over the atoms it finds until a read past
// the end fails, and the reader's -49 is passed on unchanged.
TEST(MovieOpen, NoMoovFailsWithTheReadersErrorAtTheEnd) {
    Parsed p(Cat({Atom("ftyp", Text("isom")), Atom("mdat", Zeros(64))}));
    EXPECT_EQ(p.result, -49);
}

// Header atoms are read whole: a cut in their tail is a short read like any other.
TEST(MovieOpen, AFileCutInsideAHeaderAtomFailsWithTheReadersError) {
    const Bytes mvhd = Mvhd(600, 60);
    const Bytes track = Track({Tkhd(1, 1, 60)});
    for (const Bytes &file : {Atom("moov", {track, mvhd}), Atom("moov", {mvhd, track})}) {
        // Dropping 8 bytes leaves the stored sizes as they were, so the atom still claims its full
        // length and the read comes up short. The two orders put the cut in the mvhd and in the
        // tkhd.
        Parsed p(Bytes(file.begin(), file.end() - 8));
        EXPECT_EQ(p.result, -49);
    }
}

TEST(MovieOpen, OnlyTheFirstMoovIsParsed) {
    Bytes second = Atom("moov", {Mvhd(90000, 1), Track({Tkhd(1, 2, 5)})});
    // The last atom has size 3, which would fail the open if it were reached, so success shows
    // that the walk stopped after the first moov.
    Parsed p(Cat({Atom("moov", {Mvhd(600, 60), Track({Tkhd(1, 1, 60)})}), second, AtomSized(3, "junk")}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.movie->timeScale, 600u);
    EXPECT_NE(p.track(1), nullptr);
    EXPECT_EQ(p.track(2), nullptr);
}

// Sizes are checked where the walk reads them, at every level.
TEST(MovieOpen, AtomSizesThatCannotBeWalkedFailTheOpen) {
    struct Case {
        const char *what;
        Bytes file;
        int result;
    };
    const Bytes mvhd = Mvhd(600, 60);
    // In the third case 12 bytes remain in the moov, too few for a 16-byte header. In the fourth
    // the atom claims 9 bytes with 8 left. The size 0x100000000 has a low word of zero, and
    // 0xFFFFFFFFFFFFFFF0 would be -16 as a signed number, so neither may be narrowed or added to a
    // position unchecked.
    std::vector<Case> cases = {
        {"size 0 at top level", Cat({AtomSized(0, "free"), Atom("moov", {mvhd})}), -1},
        {"64-bit size below 16", Cat({Be32(1), Text("free"), Be64(15), Atom("moov", {mvhd})}), -1},
        {"64-bit size in a container too small for it", Atom("moov", {mvhd, Be32(1), Text("free"), Zeros(4)}), -1},
        {"child longer than its container", Atom("moov", {mvhd, AtomSized(9, "free")}), -1},
        {"64-bit child longer than its container", Atom("moov", {mvhd, Be32(1), Text("free"), Be64(0x100000000ull)}),
         -1},
        {"64-bit size beyond any signed size",
         Cat({Be32(1), Text("free"), Be64(0xFFFFFFFFFFFFFFF0ull), Atom("moov", {mvhd})}), -1},
    };
    // Size 1 is left out because it announces a 64-bit size, and 8 because a bare header is a
    // valid atom.
    for (uint32_t size = 2; size < 8; ++size)
        cases.push_back({"small size", Atom("moov", {mvhd, AtomSized(size, "free", Zeros(8))}), -1});
    for (const Case &c : cases) {
        Parsed p(c.file);
        EXPECT_EQ(p.result, c.result) << c.what;
    }
}

// ftyp, moov, mvhd and trak have 16-byte headers here while tkhd keeps the short form, so both
// forms must work inside one another.
TEST(MovieOpen, SixtyFourBitSizesAreWalked) {
    Bytes file = Cat({Atom64("ftyp", Text("mp42")),
                      Atom64("moov", Cat({Atom64("mvhd", Zeros(100)), Atom64("trak", Tkhd(1, 3, 10))}))});
    Parsed p(file);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.movie->majorBrand, FourCC("mp42"));
    ASSERT_NE(p.track(1), nullptr);
    EXPECT_EQ(p.track(1)->trackID, 3u);
}

// One to seven bytes cannot hold an atom header, so they end the walk of their container without
// an error. They are placed at the end of both the trak and the moov.
TEST(MovieOpen, TrailingBytesShorterThanAnAtomAreIgnored) {
    for (size_t extra = 1; extra < 8; ++extra) {
        Parsed p(Atom("moov", {Mvhd(600, 60), Track({Tkhd(1, 1, 60), Zeros(extra)}), Zeros(extra)}));
        EXPECT_EQ(p.result, 0) << extra << " trailing bytes";
    }
}

TEST(MovieOpen, SkippedAtomsCostOneHeaderRead) {
    Parsed p(Cat({Atom("free", Zeros(1000)), Atom("wide", {}), Atom("moov", {Mvhd(600, 60)})}));
    ASSERT_EQ(p.result, 0);
    // The 1000 bytes of the free atom are passed over by moving the position, so their number adds
    // no reads.
    EXPECT_EQ(p.reads(), 5); // three headers, the mvhd header and its fields
}

// A zero movie duration is filled in from the tracks. The disabled track's 950 is passed over in
// favour of 900, the longest of the enabled ones.
TEST(MovieOpen, ZeroDurationIsTheLongestEnabledTrack) {
    Parsed p(MovieFile({Track({Tkhd(1, 1, 300)}), Track({Tkhd(1, 2, 900)}), Track({Tkhd(0, 3, 950)})}, 600, 0));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.movie->duration, 900u);
    EXPECT_EQ(p.movie->duration64, 900u);
    EXPECT_EQ(p.track(3)->enabled, 0);
    Parsed wide(MovieFile(
        {Track({Tkhd1(1, 1, 0x300000000ull)}), Track({Tkhd(1, 2, 900)}), Track({Tkhd1(0, 3, 0x400000000ull)})}, 600,
        0));
    ASSERT_EQ(wide.result, 0);
    // The comparison must use the 64-bit durations. The low word of 0x300000000 is zero, so in 32
    // bits the 900 track would win. The longer duration of the disabled third track does not
    // count.
    EXPECT_EQ(wide.movie->duration64, 0x300000000ull);
    EXPECT_EQ(wide.movie->duration, 0xFFFFFFFFu);
}

// Version 1 widens times and durations to 64 bits: the 32-bit fields keep a value that
// fits and read all ones otherwise, the appended fields hold it whole.
TEST(MovieOpen, VersionOneHeadersHaveTheirOwnLayout) {
    // The last case puts 0xFFFFFFFF next to 0x100000000. Both read all ones in the 32-bit field,
    // the first because it fits and the second because it does not, so the 64-bit field alone
    // tells them apart.
    const struct {
        const char *what;
        uint64_t movieDuration, trackDuration, mediaDuration;
    } cases[] = {
        {"values past 32 bits", 12000000000ull, 0x100000005ull, 6000000000ull},
        {"values that fit", 5000, 77, 96000},
        {"all ones and one more", 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFull},
    };
    for (const auto &c : cases) {
        Parsed p(Atom("moov", {Mvhd1(2000000000, c.movieDuration),
                               Track({Tkhd1(1, 4, c.trackDuration, 320, 240),
                                      Atom("mdia", {Mdhd1(1000000000, c.mediaDuration)})}),
                               Track({Tkhd(1, 5, 60, 16, 8), Atom("mdia", {Mdhd(48000, 96000)})})}));
        ASSERT_EQ(p.result, 0) << c.what;
        // Works out the expected 32-bit value: 5000 stays 5000, while 12000000000 becomes
        // 0xFFFFFFFF and not its low word.
        const auto narrow = [](uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); };
        EXPECT_EQ(p.movie->timeScale, 2000000000u) << c.what;
        EXPECT_EQ(p.movie->duration, narrow(c.movieDuration)) << c.what;
        EXPECT_EQ(p.movie->duration64, c.movieDuration) << c.what;
        const MovieTrack *t = p.track(1);
        EXPECT_EQ(t->trackID, 4u) << c.what;
        EXPECT_EQ(t->enabled, 1) << c.what;
        EXPECT_EQ(t->duration, narrow(c.trackDuration)) << c.what;
        EXPECT_EQ(t->duration64, c.trackDuration) << c.what;
        EXPECT_EQ(t->volume, 0x100) << c.what;
        EXPECT_EQ(t->matrix[4], 0x10000) << c.what;
        EXPECT_EQ(t->matrix[8], 0x40000000) << c.what;
        EXPECT_EQ(t->width, 320) << c.what;
        EXPECT_EQ(t->height, 240) << c.what;
        EXPECT_EQ(p.media(1)->timeScale, 1000000000u) << c.what;
        EXPECT_EQ(p.media(1)->duration, narrow(c.mediaDuration)) << c.what;
        EXPECT_EQ(p.media(1)->duration64, c.mediaDuration) << c.what;
        // Version 0 beside it fills the appended fields too.
        EXPECT_EQ(p.track(2)->trackID, 5u) << c.what;
        EXPECT_EQ(p.track(2)->duration64, 60u) << c.what;
        EXPECT_EQ(p.track(2)->width, 16) << c.what;
        EXPECT_EQ(p.media(2)->timeScale, 48000u) << c.what;
        EXPECT_EQ(p.media(2)->duration64, 96000u) << c.what;
    }
}

// A version-1 payload too short for a field leaves that field as created; it never fails.
TEST(MovieOpen, ShortVersionOneHeadersKeepCreationValues) {
    // The last argument is the payload length. In a version-1 mvhd or mdhd the time scale ends at
    // byte 24 and the duration at byte 32, so 28 bytes keep the scale and cut the duration in
    // half. In tkhd the track ID ends at 24 and the duration at 36, so 32 bytes do the same there.
    Parsed p(Atom("moov", {Mvhd1(1000, 5000, 28),
                           Track({Tkhd1(1, 9, 0x100000000ull, 8, 8, 32), Atom("mdia", {Mdhd1(44100, 9, 28)})}),
                           Track({Tkhd1(1, 3, 0x200000000ull), Atom("mdia", {Mdhd1(90000, 1, 20)})})}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.movie->timeScale, 1000u);
    // mvhd lacked its duration: the longest enabled track's, whole.
    EXPECT_EQ(p.movie->duration64, 0x200000000ull);
    EXPECT_EQ(p.movie->duration, 0xFFFFFFFFu);
    EXPECT_EQ(p.track(1)->trackID, 9u);
    // Half a duration counts as none: the 4 bytes that are present are not used, and the field
    // stays 0.
    EXPECT_EQ(p.track(1)->duration64, 0u);
    EXPECT_EQ(p.track(1)->width, 0);
    EXPECT_EQ(p.track(1)->matrix[0], 0x10000);
    EXPECT_EQ(p.media(1)->timeScale, 44100u);
    EXPECT_EQ(p.media(1)->duration64, 0u);
    // Twenty bytes end just before the time scale, so the media keeps the 600 it was created with.
    EXPECT_EQ(p.media(2)->timeScale, 600u);
}

TEST(MovieOpen, MovieEndIsJustPastTheFirstMoov) {
    const Bytes ftyp = Atom("ftyp", Text("isom"));
    const Bytes moov = Atom("moov", {Mvhd(600, 60)});
    Parsed p(Cat({ftyp, Atom("free", Zeros(3)), moov, Atom("moov", {Mvhd(600, 1)}), Atom("mdat", Zeros(4))}));
    ASSERT_EQ(p.result, 0);
    // The free atom adds 11 bytes, its 8-byte header and 3 of payload. The second moov and the
    // mdat do not move the end.
    EXPECT_EQ(p.movie->movieEnd, ftyp.size() + 11 + moov.size());
    Parsed wide(Cat({ftyp, Atom64("moov", Mvhd(600, 60))}));
    ASSERT_EQ(wide.result, 0);
    // The 16 is the long header of a 64-bit moov, which counts towards the end position like the
    // short one.
    EXPECT_EQ(wide.movie->movieEnd, ftyp.size() + 16 + Mvhd(600, 60).size());
}

// Header atoms too short for their fields keep the creation values of what is missing.
TEST(MovieOpen, ShortHeadersKeepDefaultsForFieldsTheyLack) {
    // Version-0 fields are narrower. The mvhd time scale ends at byte 16 and its duration at 20,
    // so 16 bytes keep just the scale. The tkhd duration ends exactly at byte 24 and is kept,
    // without matrix or size. In mdhd the time scale ends at 16, so 12 bytes lose it.
    Parsed p(
        Atom("moov", {Mvhd(1000, 5000, 16), Track({Tkhd(1, 9, 300, 0, 0, 24), Atom("mdia", {Mdhd(44100, 9, 12)})})}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.movie->timeScale, 1000u);
    EXPECT_EQ(p.movie->duration, 300u); // mvhd had none: the enabled track's
    MovieTrack *t = p.track(1);
    EXPECT_EQ(t->trackID, 9u);
    EXPECT_EQ(t->duration, 300u);
    EXPECT_EQ(t->width, 0);
    EXPECT_EQ(t->matrix[8], 0x40000000);
    EXPECT_EQ(p.media()->timeScale, 600u);
    EXPECT_EQ(p.media()->duration, 0u);
}

// A trak without tkhd still takes its place in the list, with ID 0 and enabled set to 1, so later
// tracks keep their positions. Asking past the last one gives null.
TEST(MovieOpen, TracksFollowTheOrderOfTheirAtoms) {
    Parsed p(MovieFile({Track({Tkhd(1, 5, 1)}), Track({}), Track({Tkhd(1, 2, 1)})}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.track(1)->trackID, 5u);
    EXPECT_EQ(p.track(2)->trackID, 0u);
    EXPECT_EQ(p.track(2)->enabled, 1);
    EXPECT_EQ(p.track(3)->trackID, 2u);
    EXPECT_EQ(p.track(4), nullptr);
}

// Indexes start at 1. With two descriptions, 0, -1 and 3 answer null, as do a null track and a
// track that has no media.
TEST(MovieSampleDescriptionQuery, AnswersNoneOutsideTheList) {
    Parsed p(MovieFile({Track({Tkhd(1, 1, 1)}),
                        TableTrack("vide", {Stsd({VideoEntry("avc1", 64, 48), VideoEntry("mp4v", 32, 16)})}, 2)}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(MovieTrackGetSampleDescription(p.track(1), 1), nullptr); // no mdia
    EXPECT_EQ(MovieTrackGetSampleDescription(nullptr, 1), nullptr);
    MovieTrack *t = p.track(2);
    EXPECT_EQ(MovieTrackGetSampleDescription(t, 0), nullptr);
    EXPECT_EQ(MovieTrackGetSampleDescription(t, -1), nullptr);
    EXPECT_EQ(MovieTrackGetSampleDescription(t, 3), nullptr);
    ASSERT_NE(MovieTrackGetSampleDescription(t, 2), nullptr);
    EXPECT_EQ(MovieTrackGetSampleDescription(t, 1)->dataFormat, FourCC("avc1"));
    EXPECT_EQ(MovieTrackGetSampleDescription(t, 2)->dataFormat, FourCC("mp4v"));
}

// There is nothing to compare; the test passes if the call returns.
TEST(MovieDispose, AcceptsNone) { MovieDispose(nullptr); }

TEST(MovieOpen, ProfileIsCopiedUnconverted) {
    // prfl must come before the moov, because the walk ends there.
    Parsed p(Cat({Atom("prfl", Words({1, 2, 3})), Atom("moov", {Mvhd(600, 1)})}));
    ASSERT_EQ(p.result, 0);
    ASSERT_NE(p.movie->profile, nullptr);
    // Words gives the bytes as they are stored in the file, so a profile swapped to the machine's
    // byte order would differ on a little-endian host.
    Bytes expected = Words({1, 2, 3});
    EXPECT_EQ(0, memcmp(p.movie->profile, expected.data(), expected.size()));
}

} // namespace

namespace {

// Sizes are 64-bit in the file while blocks are sized in 32 bits: an atom that the model
// would copy but that cannot fit in a block fails the open before anything is allocated
// for it or read from it.
TEST(MovieOpen, AtomsTooLargeForABlockFailCleanly) {
    // The low 32 bits are 16, so a size narrowed too early would pass for a tiny block.
    const uint64_t big = 0x100000010ull; // past 4 GiB even without a fixed part
    const Bytes mvhd = Mvhd(600, 1);
    const Bytes tkhd = Tkhd(1, 1, 1);
    const Bytes hdlr = Hdlr("soun");
    // The second list gives the bytes that precede the nested atom at the same level, such as the
    // mvhd inside moov or the 4 bytes that open meta. For the brands, 0x400000000 bytes at 4 each
    // are 0x100000000 entries, one more than a 32-bit count can hold. Two cases are lean because
    // user data is then copied item by item.
    const struct {
        const char *what;
        Bytes file;
        bool lean;
    } cases[] = {
        {"profile", ClaimedNest({"prfl"}, {}, big), false},
        {"brands whose table size overflows", ClaimedNest({"ftyp"}, {Text("isom")}, 0x400000000ull), false},
        {"movie user data", ClaimedNest({"moov", "udta"}, {mvhd}, big), false},
        {"lean user-data item", ClaimedNest({"moov", "udta", "name"}, {mvhd}, big), true},
        {"lean list item", ClaimedNest({"moov", "udta", "meta", "ilst", "titl"}, {mvhd, {}, Zeros(4)}, big), true},
        {"track user data", ClaimedNest({"moov", "trak", "udta"}, {mvhd, tkhd}, big), false},
        {"track references", ClaimedNest({"moov", "trak", "tref"}, {mvhd, tkhd}, big), false},
        {"edit list", ClaimedNest({"moov", "trak", "edts", "elst"}, {mvhd, tkhd}, big), false},
        {"chunk offsets", ClaimedNest({"moov", "trak", "mdia", "minf", "stbl", "stco"}, {mvhd, tkhd, hdlr}, big),
         false},
        {"sample sizes",
         ClaimedNest({"moov", "trak", "mdia", "minf", "stbl", "stsz"}, {mvhd, tkhd, hdlr, {}, {}, Zeros(12)}, big),
         false},
        {"sample description",
         ClaimedNest({"moov", "trak", "mdia", "minf", "stbl", "stsd", "mp4a"}, {mvhd, tkhd, hdlr, {}, {}, Zeros(8)},
                     big),
         false},
        {"data reference",
         ClaimedNest({"moov", "trak", "mdia", "minf", "dinf", "dref", "url "}, {mvhd, tkhd, hdlr, {}, {}, Zeros(8)},
                     big),
         false},
    };
    for (const auto &c : cases) {
        Parsed p(c.file, c.lean);
        // The result separates a refused size from a short read, which would return the reader's
        // -49.
        EXPECT_EQ(p.result, -1) << c.what;
        // The peak covers the whole open, so the few blocks allocated before the oversized atom
        // have to fit under this limit as well.
        EXPECT_LT(p.peakBytes(), 4096u) << c.what;
    }
}

} // namespace
