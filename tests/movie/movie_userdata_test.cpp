// The movie's user data (whole, or filtered in lean mode) and reference movies.
#include <gtest/gtest.h>

#include <cstring>

#include "movie_builder.h"

using namespace moviebuild;

namespace {

// Copies exactly the counted bytes, leaving out the zeros that follow them. The movie must have
// user data, since the pointer is not checked here.
Bytes UserDataOf(const Movie *movie) {
    const uint8_t *data = MovieUserDataBytes(movie->userData);
    return Bytes(data, data + movie->userData->size);
}

const Bytes kHdlr = Atom("hdlr", Cat({Zeros(8), Text("mdirappl"), Zeros(9)}));
// The hex escape ends at the n, which is not a hex digit, so the type is the four bytes A9, n, a,
// m.
const Bytes kTitle = Atom("\xA9nam", {Atom("data", Cat({Be32(1), Zeros(4), Text("Title")}))});
const Bytes kCover = Atom("covr", {Atom("data", Cat({Be32(13), Zeros(4), Zeros(40)}))});
const Bytes kName = Atom("name", Text("clip"));

TEST(MovieUserData, LeanDropsCoverArtAndFreeAndRewritesSizes) {
    Bytes udta = Cat({kName, Atom("meta", {Zeros(4), kHdlr, Atom("ilst", {kCover, kTitle}), Atom("free", Zeros(20))})});
    // The covr atom is 64 bytes and the free atom 28, so the ilst size must drop by 64 and the
    // meta size by 92. Items that are kept stay byte for byte the same and in order.
    Bytes expected = Cat({kName, Atom("meta", {Zeros(4), kHdlr, Atom("ilst", {kTitle})})});
    Bytes file = MovieFile({Atom("udta", udta)});
    {
        Parsed lean(file, true);
        ASSERT_EQ(lean.result, 0);
        ASSERT_NE(lean.movie->userData, nullptr);
        EXPECT_EQ(lean.movie->userData->owner, lean.movie);
        EXPECT_EQ(UserDataOf(lean.movie), expected);
        EXPECT_EQ(0, memcmp(MovieUserDataBytes(lean.movie->userData) + expected.size(), "\0\0\0\0", 4));
    }
    Parsed full(file);
    ASSERT_EQ(full.result, 0);
    EXPECT_EQ(UserDataOf(full.movie), udta);
    EXPECT_EQ(0, memcmp(MovieUserDataBytes(full.movie->userData) + udta.size(), "\0\0\0\0", 4));
}

// 64-bit items that are kept are copied with their 16-byte headers, and a 64-bit covr is dropped
// like a short one.
TEST(MovieUserData, LeanCopiesSixtyFourBitItems) {
    const Bytes title64 = Atom64("\xA9nam", Text("t"));
    Bytes udta = Cat({Atom64("name", Text("clip")),
                      Atom64("meta", Cat({Zeros(4), Atom("ilst", {Atom64("covr", Zeros(9)), title64})}))});
    // meta is rebuilt around its filtered children, so it comes out with an 8-byte header although
    // it went in with a 16-byte one.
    Bytes expected = Cat({Atom64("name", Text("clip")), Atom("meta", {Zeros(4), Atom("ilst", {title64})})});
    Parsed lean(MovieFile({Atom("udta", udta)}), true);
    ASSERT_EQ(lean.result, 0);
    EXPECT_EQ(UserDataOf(lean.movie), expected);
}

// An empty udta still produces a user-data object, with size 0. A meta with 2 payload bytes has no
// room for the 4 that come before its children, so it is copied as it stands instead of being
// filtered or failing the open.
TEST(MovieUserData, LeanEmptyAndShortMeta) {
    Parsed empty(MovieFile({Atom("udta", {})}), true);
    ASSERT_EQ(empty.result, 0);
    EXPECT_EQ(empty.movie->userData->size, 0u);
    Bytes shortMeta = Atom("meta", Zeros(2));
    Parsed kept(MovieFile({Atom("udta", shortMeta)}), true);
    ASSERT_EQ(kept.result, 0);
    EXPECT_EQ(UserDataOf(kept.movie), shortMeta);
}

// Lean copies grow with blocks that are not zero-filled; a growth that gets no block
// fails the open with -1, any other failed allocation with the allocator's error.
TEST(MovieUserData, FailedGrowthFailsWithMinusOne) {
    Bytes file = MovieFile({Atom("udta", {kName, Atom("meta", {Zeros(4), kHdlr, Atom("ilst", {kTitle})})})});
    int growths = 0;
    // Fails the k-th allocation of a fresh open, one further on each round, until k lies past the
    // last request and the open succeeds. Each failed round must leave no movie and no live block.
    for (long k = 1;; ++k) {
        testsupport::RecordingAllocator r;
        r.counting.failAt = k;
        testsupport::MemoryReader reader;
        reader.bytes = file;
        Movie *movie = nullptr;
        int result = MovieNew(&movie, 1, testsupport::MemoryRead, &reader, testsupport::RecordingAlloc,
                              testsupport::RecordingFree, &r);
        if (result == 0) {
            MovieDispose(movie);
            EXPECT_EQ(r.counting.live, 0);
            // A complete open makes zeroFill.size() requests, so the first k that hits none of
            // them is one more than that.
            EXPECT_LT(k, long(r.zeroFill.size()) + 2);
            break;
        }
        ASSERT_EQ(movie, nullptr);
        EXPECT_EQ(r.counting.live, 0) << "allocation " << k;
        // The allocator logs the zero-fill flag of a request even when it refuses it, so entry k -
        // 1 describes the one that failed.
        const bool growth = r.zeroFill.at(size_t(k - 1)) == 0;
        growths += growth;
        EXPECT_EQ(result, growth ? -1 : r.counting.failureCode) << "allocation " << k;
    }
    EXPECT_EQ(growths, 5); // name, meta, hdlr, ilst, title
}

// The fixed part is 12 bytes: flags, type and data length. The array parameter admits just a
// four-character literal with its terminator.
Bytes Rdrf(uint32_t flags, const char (&type)[5], const Bytes &data) {
    return Atom("rdrf", Cat({Be32(flags), Text(type), Be32(uint32_t(data.size())), data}));
}
Bytes Rmvc(const char (&selector)[5], uint32_t first, uint32_t second) {
    return Atom("rmvc", Cat({Zeros(4), Text(selector), Be32(first), Be32(second), Zeros(2)}));
}

TEST(MovieReferences, EntriesKeepUrlRateAndMobileFlag) {
    // The explicit length of 25 keeps the terminator after the 24 characters, and urlSize counts
    // it because it was stored. The second entry stores none, so its urlSize is 8.
    const Bytes url1 = Text(std::string("http://a.example/low.3gp\0", 25));
    Bytes rmra = Atom(
        "rmra",
        {Atom("rmda", {Rdrf(0, "url ", url1), Atom("rmdr", Cat({Zeros(4), Be32(64000)})), Rmvc("mobi", 1, 1)}),
         Atom("rmda", {Rmvc("mobi", 1, 0), Rdrf(0, "url ", Text("high.mov"))}), Atom("rmda", {Rmvc("qtim", 1, 1)})});
    // A moov that holds nothing but rmra opens, without mvhd or tracks.
    Parsed p(Atom("moov", {rmra}));
    ASSERT_EQ(p.result, 0);
    const MovieReferenceEntry *r = p.movie->references;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->urlSize, url1.size());
    EXPECT_EQ(0, memcmp(r->url, url1.data(), url1.size()));
    EXPECT_EQ(r->dataRate, 64000u);
    EXPECT_EQ(r->mobile, 1);
    r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r->url), r->urlSize), "high.mov");
    // A reference stored without its terminator still reads as a C string.
    EXPECT_STREQ(reinterpret_cast<const char *>(r->url), "high.mov");
    EXPECT_EQ(r->mobile, 0);
    r = r->next;
    ASSERT_NE(r, nullptr);
    // An rmda without an rdrf still yields an entry, with a null url. Its qtim selector leaves
    // mobile at 0 despite the same two values that set it in the first entry.
    EXPECT_EQ(r->url, nullptr);
    EXPECT_EQ(r->mobile, 0);
    EXPECT_EQ(r->next, nullptr);
}

TEST(MovieReferences, ReferencesThatAreNotPlainUrlsFailTheOpen) {
    // A well-formed reference of another kind, or a url with flag 1, gives -9. Sizes that do not
    // add up give -1: 50 bytes claimed where 1 is present, or 8 bytes where the fixed part needs
    // 12.
    const struct {
        const char *what;
        Bytes rdrf;
        int result;
    } cases[] = {
        {"alias reference", Rdrf(0, "alis", Zeros(20)), -9},
        {"url with flags 1", Rdrf(1, "url ", Text("x")), -9},
        {"reference longer than its atom", Atom("rdrf", Cat({Be32(0), Text("url "), Be32(50), Text("x")})), -1},
        {"atom shorter than its fixed part", Atom("rdrf", Zeros(8)), -1},
    };
    for (const auto &c : cases) {
        Parsed p(MovieFile({Atom("rmra", {Atom("rmda", {c.rdrf})})}));
        EXPECT_EQ(p.result, c.result) << c.what;
    }
}

} // namespace
