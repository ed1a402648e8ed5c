// Sample tables, edit lists, track references, data references and replacement of
// repeated atoms.
#include <gtest/gtest.h>

#include <cstring>

#include "movie_builder.h"

using namespace moviebuild;

namespace {

// Entry counts are worked out from the atom sizes. Eight bytes of fixed part precede the entries,
// so four stts words are 16 bytes at 8 per entry, which makes two entries, and three stsc words
// make one 12-byte entry. stsz has a 12-byte fixed part whose second word, zero here, says that
// individual sizes follow.
TEST(MovieSampleTables, AreReadWithCountsFromThePayloadSize) {
    Bytes file = MovieFile({TableTrack(
        "vide",
        {TableAtom("stts", 99, Words({3, 512, 1, 256})), TableAtom("stsc", 1, Words({1, 2, 1})),
         Atom("stsz", Cat({Zeros(4), Be32(0), Be32(3), Words({10, 20, 30})})), TableAtom("stss", 1, Words({1})),
         TableAtom("stco", 2, Cat({Words({100, 200}), Bytes{7, 7}})), TableAtom("ctts", 2, Words({1, 0, 2, 512}))})});
    Parsed p(file);
    ASSERT_EQ(p.result, 0);
    MovieMedia *m = p.media();
    ASSERT_NE(m, nullptr);
    // The counts are asserted, not just expected, before the arrays are indexed, so a wrong count
    // ends the test instead of reading past an array.
    ASSERT_EQ(m->timeToSampleCount, 2u); // the stored count 99 is not read
    EXPECT_EQ(m->timeToSample[0].sampleCount, 3u);
    EXPECT_EQ(m->timeToSample[1].sampleDuration, 256u);
    ASSERT_EQ(m->sampleToChunkCount, 1u);
    EXPECT_EQ(m->sampleToChunk[0].samplesPerChunk, 2u);
    EXPECT_EQ(m->sampleCount, 3u);
    ASSERT_EQ(m->sampleSizeCount, 3u);
    EXPECT_EQ(m->sampleSizes[2], 30u);
    ASSERT_EQ(m->syncSampleCount, 1u);
    EXPECT_EQ(m->syncSamples[0], 1u);
    ASSERT_EQ(m->chunkCount, 2u); // 8 + 4n + 2 bytes: n entries
    EXPECT_EQ(m->chunkOffsets[1], 200u);
    EXPECT_EQ(m->chunkOffsets64, nullptr);
    ASSERT_EQ(m->compositionOffsetCount, 2u);
    EXPECT_EQ(m->compositionOffsets[1].compositionOffset, 512u);
}

// A nonzero uniform size in stsz is stored as a one-element array while sampleCount keeps the 4410
// from the atom, so sampleSizeCount and sampleCount differ here. A ctts with one entry and an stss
// with none leave a zero count and a null array, and the open still succeeds.
TEST(MovieSampleTables, SpecialRulesForUniformSizesAndShortTables) {
    Bytes file = MovieFile({TableTrack("soun", {Atom("stsz", Cat({Zeros(4), Be32(1024), Be32(4410)})),
                                                TableAtom("ctts", 1, Words({5, 100})), TableAtom("stss", 0, {}),
                                                Atom("co64", Cat({Zeros(8), Be64(0x123456789ull)}))})});
    Parsed p(file);
    ASSERT_EQ(p.result, 0);
    MovieMedia *m = p.media();
    ASSERT_EQ(m->sampleSizeCount, 1u);
    EXPECT_EQ(m->sampleSizes[0], 1024u);
    EXPECT_EQ(m->sampleCount, 4410u);
    EXPECT_EQ(m->compositionOffsetCount, 0u);
    EXPECT_EQ(m->compositionOffsets, nullptr);
    EXPECT_EQ(m->syncSampleCount, 0u);
    EXPECT_EQ(m->syncSamples, nullptr);
    ASSERT_EQ(m->chunkCount, 1u);
    // This offset needs 33 bits; narrowed to 32 it would read 0x23456789.
    EXPECT_EQ(m->chunkOffsets64[0], 0x123456789ull);
}

// Both offset tables write the one chunkCount. co64 sets it to 1, then stco sets it to 2, and the
// 64-bit array with its single offset stays in place beside the 32-bit one.
TEST(MovieSampleTables, ChunkCountBelongsToTheLastOffsetTable) {
    Parsed p(MovieFile({TableTrack("vide", {TableAtom("co64", 1, Be64(5)), TableAtom("stco", 2, Words({1, 2}))})}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.media()->chunkCount, 2u);
    EXPECT_NE(p.media()->chunkOffsets64, nullptr);
}

// Repeated atoms are not appended: stco atoms with one and two offsets give a count of 2, not 3,
// and the first offset is the 7 of the second atom.
TEST(MovieSampleTables, ALaterTableReplacesTheEarlier) {
    Parsed p(
        MovieFile({TableTrack("vide", {TableAtom("stco", 1, Words({1})), TableAtom("stco", 2, Words({7, 8})),
                                       TableAtom("stts", 1, Words({1, 1})), TableAtom("stts", 1, Words({9, 9}))})}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.media()->chunkCount, 2u);
    EXPECT_EQ(p.media()->chunkOffsets[0], 7u);
    EXPECT_EQ(p.media()->timeToSample[0].sampleCount, 9u);
}

TEST(MovieSampleTables, PayloadShorterThanTheFixedPartFails) {
    struct Case {
        const char *what;
        Bytes atom;
        int result;
    };
    // The limits differ by table. stts fails with 7 bytes and stsz with 11, each one short of its
    // fixed part, but stss opens with 5 bytes and fails with 4, and ctts opens with 3 and fails
    // with none.
    const Case cases[] = {
        {"stts", Atom("stts", Zeros(7)), -1},  {"stsc", Atom("stsc", Zeros(4)), -1},
        {"stsz", Atom("stsz", Zeros(11)), -1}, {"stco", Atom("stco", Zeros(0)), -1},
        {"co64", Atom("co64", Zeros(6)), -1},  {"stss, empty count", Atom("stss", Zeros(5)), 0},
        {"stss", Atom("stss", Zeros(4)), -1},  {"ctts, count 1 by truncation", Atom("ctts", Zeros(3)), 0},
        {"ctts", Atom("ctts", Zeros(0)), -1},
    };
    for (const Case &c : cases) {
        Parsed p(MovieFile({TableTrack("vide", {c.atom})}));
        EXPECT_EQ(p.result, c.result) << c.what;
    }
    // elst sits under the track's edts rather than under stbl, so it needs a nest of its own. Its
    // 7 bytes are one short of the fixed part.
    Parsed elst(MovieFile({Track({Atom("edts", {Atom("elst", Zeros(7))})})}));
    EXPECT_EQ(elst.result, -1);
}

// Lean mode leaves stts, stsc and stsz unread, and sampleCount stays 0 with them because its value
// comes from stsz. The other tables and the sample descriptions load as usual.
TEST(MovieSampleTables, LeanSkipsTheThreeLargestTables) {
    Bytes file = MovieFile({TableTrack(
        "vide", {TableAtom("stts", 1, Words({3, 512})), TableAtom("stsc", 1, Words({1, 2, 1})),
                 Atom("stsz", Cat({Zeros(4), Be32(0), Be32(1), Words({10})})), Stsd({VideoEntry("avc1", 8, 8)}),
                 TableAtom("stss", 1, Words({1})), TableAtom("stco", 1, Words({100})), TableAtom("co64", 1, Be64(100)),
                 TableAtom("ctts", 2, Words({1, 0, 1, 1}))})});
    Parsed p(file, true);
    ASSERT_EQ(p.result, 0);
    MovieMedia *m = p.media();
    EXPECT_EQ(m->timeToSample, nullptr);
    EXPECT_EQ(m->sampleToChunk, nullptr);
    EXPECT_EQ(m->sampleSizes, nullptr);
    EXPECT_EQ(m->sampleCount, 0u);
    EXPECT_NE(m->sampleDescriptions, nullptr);
    EXPECT_EQ(m->syncSampleCount, 1u);
    EXPECT_NE(m->chunkOffsets, nullptr);
    EXPECT_NE(m->chunkOffsets64, nullptr);
    EXPECT_EQ(m->compositionOffsetCount, 2u);
}

TEST(MovieTracks, EditListTrackReferencesAndUserData) {
    Bytes entries = Words({600, 0, 0x10000, 300, 1024, 0x10000});
    // The tref payload is kept as raw bytes with the child's header included, so the expected size
    // is 8 for the header plus 4 for the value, 12 in all.
    Bytes tref = Atom("chap", Be32(2));
    Bytes file = MovieFile({Track({Tkhd(1, 1, 900), Atom("edts", {TableAtom("elst", 2, entries)}), Atom("tref", tref),
                                   Atom("udta", {Atom("name", Text("x"))})})});
    Parsed p(file);
    ASSERT_EQ(p.result, 0);
    MovieTrack *t = p.track(1);
    ASSERT_EQ(t->editCount, 2u);
    EXPECT_EQ(t->edits[1].segmentDuration, 300u);
    EXPECT_EQ(t->edits[1].mediaTime, 1024u);
    EXPECT_EQ(t->edits[1].mediaRate, 0x10000u);
    EXPECT_EQ(t->edits64[1].segmentDuration, 300u);
    EXPECT_EQ(t->edits64[1].mediaTime, 1024);
    ASSERT_EQ(t->trackReferenceSize, tref.size());
    EXPECT_EQ(0, memcmp(t->trackReferences, tref.data(), tref.size()));
    ASSERT_NE(t->userData, nullptr);
    // Track user data names the movie as its owner, not the track.
    EXPECT_EQ(t->userData->owner, p.movie);
    ASSERT_EQ(t->userData->size, 9u);
    EXPECT_EQ(0, memcmp(MovieUserDataBytes(t->userData), Atom("name", Text("x")).data(), 9));
    // The byte just past the size can be read and is zero. The nine counted bytes are an 8-byte
    // atom header and the x.
    EXPECT_EQ(MovieUserDataBytes(t->userData)[9], 0);
}

// Both versions fill both arrays: the 32-bit one with what fits (all ones otherwise, as
// for an empty edit), the 64-bit one whole; a version-0 media time is signed.
TEST(MovieTracks, EditListsOfBothVersions) {
    // In version 1 the media time 0x100000007 becomes all ones in the narrow array, not its low
    // word 7. In version 0 the word 0x80000000 stays as it is there and becomes INT32_MIN in the
    // wide array, while a duration of 0xFFFFFFFF is unsigned and stays positive. Entries listed
    // without a rate expect 0x10000.
    const struct {
        const char *what;
        Bytes edts;
        MovieEdit narrow[3];
        MovieEdit64 full[3];
    } cases[] = {
        {"version 1",
         Elst(1, {{0x200000000ull, -1}, {1000, 0x100000007ll, 0x8000}, {5, 1024}}),
         {{0xFFFFFFFFu, 0xFFFFFFFFu, 0x10000}, {1000, 0xFFFFFFFFu, 0x8000}, {5, 1024, 0x10000}},
         {{0x200000000ull, -1, 0x10000, 0}, {1000, 0x100000007ll, 0x8000, 0}, {5, 1024, 0x10000, 0}}},
        {"version 0",
         Elst(0, {{600, 0xFFFFFFFFll}, {300, 0x80000000ll}, {0xFFFFFFFFull, 1024}}),
         {{600, 0xFFFFFFFFu, 0x10000}, {300, 0x80000000u, 0x10000}, {0xFFFFFFFFu, 1024, 0x10000}},
         {{600, -1, 0x10000, 0}, {300, INT32_MIN, 0x10000, 0}, {0xFFFFFFFFull, 1024, 0x10000, 0}}},
    };
    for (const auto &c : cases) {
        Parsed p(MovieFile({Track({Tkhd(1, 1, 900), c.edts})}));
        ASSERT_EQ(p.result, 0) << c.what;
        const MovieTrack *t = p.track(1);
        ASSERT_EQ(t->editCount, 3u) << c.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t->edits[i].segmentDuration, c.narrow[i].segmentDuration) << c.what << ", edit " << i;
            EXPECT_EQ(t->edits[i].mediaTime, c.narrow[i].mediaTime) << c.what << ", edit " << i;
            EXPECT_EQ(t->edits[i].mediaRate, c.narrow[i].mediaRate) << c.what << ", edit " << i;
            EXPECT_EQ(t->edits64[i].segmentDuration, c.full[i].segmentDuration) << c.what << ", edit " << i;
            EXPECT_EQ(t->edits64[i].mediaTime, c.full[i].mediaTime) << c.what << ", edit " << i;
            EXPECT_EQ(t->edits64[i].mediaRate, c.full[i].mediaRate) << c.what << ", edit " << i;
        }
    }
    // A version-1 list cut inside an entry counts whole entries; a second list replaces the first.
    Bytes cut = Elst(1, {{1, 2}, {3, 4}});
    // A version-1 entry takes 20 bytes, so two are 40. Cutting 3 leaves 37, which holds one whole
    // entry.
    cut.resize(cut.size() - 3);
    // Both headers must shrink with the cut: edts at offset 0, and elst at offset 8, just behind
    // the edts header. A child that claims more than its container holds would fail the open.
    Poke32(cut, 0, uint32_t(cut.size()));
    Poke32(cut, 8, uint32_t(cut.size() - 8));
    // Three entries come first, so a count of 1 shows that the cut list took their place rather
    // than being added to them.
    Parsed p(MovieFile({Track({Tkhd(1, 1, 900), Elst(0, {{9, 9}, {9, 9}, {9, 9}}), cut})}));
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.track(1)->editCount, 1u);
    EXPECT_EQ(p.track(1)->edits64[0].mediaTime, 2);
}

// The first mdia has sample descriptions and a chunk table and the second has neither, so a null
// sampleDescriptions shows that the media starts afresh instead of being merged. User data is
// replaced the same way on the track and on the movie. Its all-zero bytes are accepted because
// outside lean mode they are copied, not walked as atoms.
TEST(MovieTracks, SecondMediaAndUserDataReplaceTheFirst) {
    Bytes mdia1 = Atom(
        "mdia", {Mdhd(1000, 1), Hdlr("soun"),
                 Atom("minf", {Atom("stbl", {Stsd({SoundEntry("mp4a", 0, {})}), TableAtom("stco", 1, Words({1}))})})});
    Bytes mdia2 = Atom("mdia", {Mdhd(2000, 2), Hdlr("vide")});
    Parsed p(MovieFile({Track({mdia1, Atom("udta", Zeros(8)), mdia2, Atom("udta", Zeros(16))}), Atom("udta", Zeros(4)),
                        Atom("udta", Zeros(12))}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.media()->timeScale, 2000u);
    EXPECT_EQ(p.media()->handlerType, FourCC("vide"));
    EXPECT_EQ(p.media()->sampleDescriptions, nullptr);
    EXPECT_EQ(p.media()->track, p.track(1));
    EXPECT_EQ(p.track(1)->userData->size, 16u);
    EXPECT_EQ(p.movie->userData->size, 12u);
}

// Four flag bytes open an entry and are left out of its size, so the first entry, which has
// nothing else, gets size 0. The media is created even though its mdia has neither mdhd nor hdlr.
TEST(MovieDataReferences, EntriesAreKeptInOrder) {
    Bytes dref = Atom("dref", {Zeros(4), Be32(3), Atom("url ", Be32(1)), Atom("alis", Cat({Be32(0), Text("abc")})),
                               Atom64("url ", Cat({Be32(0), Text("http://h/")}))});
    Parsed p(MovieFile({Track({Atom("mdia", {Atom("minf", {Atom("dinf", {dref})})})})}));
    ASSERT_EQ(p.result, 0);
    const MovieDataReference *r = p.media()->dataReferences;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, FourCC("url "));
    EXPECT_EQ(r->flags, 1u);
    EXPECT_EQ(r->size, 0u);
    r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, FourCC("alis"));
    ASSERT_EQ(r->size, 3u);
    EXPECT_EQ(0, memcmp(MovieDataReferenceData(r), "abc", 4)); // with its terminating zeros
    r = r->next;
    ASSERT_NE(r, nullptr); // a 64-bit entry keeps its type and data
    EXPECT_EQ(r->type, FourCC("url "));
    ASSERT_EQ(r->size, 9u);
    EXPECT_EQ(0, memcmp(MovieDataReferenceData(r), "http://h/", 9));
    EXPECT_EQ(r->next, nullptr);
}

TEST(MovieDataReferences, EntryShorterThanItsFlagsFails) {
    // The stored entry count is 0, yet the entry is still visited, and it fails because its 3
    // bytes are one short of the flags.
    Bytes dref = Atom("dref", {Zeros(8), Atom("url ", Zeros(3))});
    Parsed p(MovieFile({Track({Atom("mdia", {Atom("minf", {Atom("dinf", {dref})})})})}));
    EXPECT_EQ(p.result, -1);
}

} // namespace
