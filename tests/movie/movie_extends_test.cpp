// Movie extends: the per-track fragment defaults and the fragment duration that MovieNew
// keeps from 'mvex', and that nothing in them can fail the open.
#include <gtest/gtest.h>

#include "movie_builder.h"

using namespace moviebuild;

namespace {

Bytes Trex(uint32_t trackID, uint32_t description, uint32_t duration, uint32_t size, uint32_t flags) {
    return Atom("trex", Cat({Zeros(4), Words({trackID, description, duration, size, flags})}));
}
Bytes Mehd0(uint32_t duration) { return Atom("mehd", Cat({Zeros(4), Be32(duration)})); }
Bytes Mehd1(uint64_t duration) { return Atom("mehd", Cat({Be32(0x01000000), Be64(duration)})); }

TEST(MovieExtends, TrackDefaultsAreMatchedByTrackIdWhereverMvexLies) {
    const Bytes mvex = Atom("mvex", {Mehd1(0x123456789ull), Trex(2, 1, 1024, 0, 0x02000000),
                                     Trex(1, 3, 512, 77, 0x01010000), Trex(9, 1, 1, 1, 1)});
    const Bytes video = TableTrack("vide", {}, 1);
    const Bytes sound = TableTrack("soun", {}, 2);
    for (const Bytes &file : {MovieFile({video, sound, mvex}), MovieFile({mvex, video, sound})}) {
        Parsed p(file);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.movie->fragmented, 1);
        EXPECT_EQ(p.movie->fragmentDuration, 0x123456789ull);
        const MovieTrack *v = p.track(1), *s = p.track(2);
        ASSERT_EQ(v->hasExtends, 1);
        EXPECT_EQ(v->extends.sampleDescriptionIndex, 3u);
        EXPECT_EQ(v->extends.sampleDuration, 512u);
        EXPECT_EQ(v->extends.sampleSize, 77u);
        EXPECT_EQ(v->extends.sampleFlags, 0x01010000u);
        ASSERT_EQ(s->hasExtends, 1);
        EXPECT_EQ(s->extends.sampleDuration, 1024u);
        EXPECT_EQ(s->extends.sampleFlags, 0x02000000u);
        EXPECT_EQ(p.track(3), nullptr); // a 'trex' for an undeclared track makes none
    }
}

TEST(MovieExtends, WithoutMvexTheMovieIsNotFragmented) {
    Parsed p(MovieFile({TableTrack("vide", {}, 1)}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.movie->fragmented, 0);
    EXPECT_EQ(p.movie->fragmentDuration, 0u);
    EXPECT_EQ(p.track(1)->hasExtends, 0);
}

// Whatever is wrong inside 'mvex', the movie opens as it did without it; what could be read
// before the fault is kept.
TEST(MovieExtends, NothingInsideMvexFailsTheOpen) {
    struct Case {
        const char *what;
        Bytes mvex;
        uint64_t fragmentDuration;
        bool extends;
    };
    const Bytes trex = Trex(1, 1, 40, 0, 0);
    const std::vector<Case> cases = {
        {"version-0 mehd", Atom("mvex", {Mehd0(9000), trex}), 9000, true},
        {"mehd too short for its version", Atom("mvex", {Atom("mehd", Cat({Be32(0x01000000), Be32(5)})), trex}), 0,
         true},
        {"empty mehd", Atom("mvex", {Atom("mehd", {}), trex}), 0, true},
        {"trex one byte short", Atom("mvex", {Mehd0(7), Atom("trex", Zeros(23))}), 7, false},
        {"child size past mvex", Atom("mvex", {Mehd0(7), AtomSized(200, "trex", Zeros(24))}), 7, false},
        {"child size below 8", Atom("mvex", {trex, AtomSized(3, "mehd", Zeros(8))}), 0, true},
        {"64-bit size below 16", Atom("mvex", {Be32(1), Text("trex"), Be64(4), Zeros(8)}), 0, false},
        {"empty mvex", Atom("mvex", {}), 0, false},
    };
    for (const Case &c : cases) {
        Parsed p(MovieFile({TableTrack("vide", {}, 1), c.mvex, TableTrack("soun", {}, 2)}));
        ASSERT_EQ(p.result, 0) << c.what;
        EXPECT_EQ(p.movie->fragmented, 1) << c.what;
        EXPECT_EQ(p.movie->fragmentDuration, c.fragmentDuration) << c.what;
        EXPECT_EQ(p.track(1)->hasExtends, c.extends ? 1 : 0) << c.what;
        EXPECT_NE(p.track(2), nullptr) << c.what << ": the tracks after it are still read";
    }
}

// An 'mvex' that claims more than the file holds: the open succeeds, as it did when the
// atom was skipped by its size.
TEST(MovieExtends, AnMvexCutByTheEndOfTheFileDoesNotFailTheOpen) {
    Bytes file = MovieFile({TableTrack("vide", {}, 1), Atom("mvex", {Mehd0(5), Trex(1, 1, 40, 0, 0)})});
    for (size_t cut : {size_t(4), size_t(20), size_t(30)}) {
        Bytes shorter(file.begin(), file.end() - long(cut));
        // Every enclosing size stays as it was: only the bytes are missing.
        Parsed p(shorter);
        ASSERT_EQ(p.result, 0) << "cut " << cut;
        EXPECT_EQ(p.movie->fragmented, 1);
    }
}

} // namespace
