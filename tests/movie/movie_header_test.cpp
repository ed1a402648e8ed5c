// The public header stands alone in C++ and gives C and C++ the same record layout.
#include "movie.h"
#include "movie_samples.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "movie_header_layout.h"

extern "C" size_t MovieRecordLayoutFromC(const size_t **values);

namespace {

TEST(MovieHeader, RecordsHaveTheSameLayoutInCAndCpp) {
    static const size_t fromCpp[] = {MOVIE_RECORD_LAYOUT(MOVIE_LIST_ITEM)};
    const size_t *fromC = nullptr;
    ASSERT_EQ(MovieRecordLayoutFromC(&fromC), std::size(fromCpp));
    for (size_t i = 0; i < std::size(fromCpp); ++i) EXPECT_EQ(fromC[i], fromCpp[i]) << "item " << i;
}

TEST(MovieHeader, FieldsFollowTheDeclaredOrder) {
    EXPECT_LT(offsetof(Movie, duration), offsetof(Movie, timeScale));
    EXPECT_LT(offsetof(Movie, readRefcon), offsetof(Movie, currentTrack));
    EXPECT_LT(offsetof(Movie, lean), offsetof(Movie, currentReference));
    EXPECT_EQ(offsetof(MovieTrack, next), 0u);
    EXPECT_LT(offsetof(MovieTrack, volume), offsetof(MovieTrack, enabled));
    EXPECT_EQ(offsetof(MovieMedia, track), 0u);
    EXPECT_EQ(offsetof(MovieUserData, owner), 0u);
    // Fields added later come after every earlier one, so that clients built against the
    // earlier header read the records as before.
    EXPECT_LT(offsetof(Movie, currentReference), offsetof(Movie, duration64));
    EXPECT_LT(offsetof(MovieTrack, trackReferences), offsetof(MovieTrack, duration64));
    EXPECT_LT(offsetof(MovieMedia, compositionOffsetCount), offsetof(MovieMedia, duration64));
    EXPECT_LT(offsetof(Movie, fragmented), offsetof(Movie, damage));
    EXPECT_LT(offsetof(MovieTrack, hasExtends), offsetof(MovieTrack, damage));
    // The fragments' summary as declared, the same on every target.
    EXPECT_EQ(offsetof(MovieFragmentsSummary, duration), 8u);
    EXPECT_EQ(sizeof(MovieFragmentsSummary), 24u);
    // The discard flag took a byte that was reserved: the sample record kept its size.
    EXPECT_EQ(offsetof(MovieSample, discard), offsetof(MovieSample, fragment) + 1);
    EXPECT_EQ(offsetof(MovieSample, reserved), offsetof(MovieSample, discard) + 1);
    EXPECT_EQ(sizeof(MovieSample), 64u);
}

} // namespace
