/* Compiled as C: the codec header stands alone in strict C, with the record layout that
 * C++ code sees. */
#include "movie_codec.h"

#include <stddef.h>

/* Lists sizes and member offsets of the codec and protection records, which the function below
   returns as one table of numbers. The C++ layout test compares that table with its own `fromCpp`
   array by position, so an entry added, removed or moved here needs the same change there. */
#define MOVIE_CODEC_LAYOUT(X)                                                                                          \
    X(sizeof(MovieCodec))                                                                                              \
    X(offsetof(MovieCodec, configOffset))                                                                              \
    X(offsetof(MovieCodec, string))                                                                                    \
    X(offsetof(MovieCodec, objectType))                                                                                \
    X(sizeof(MovieProtection))                                                                                         \
    X(offsetof(MovieProtection, defaultKID))                                                                           \
    X(sizeof(MovieProtectionSystem))                                                                                   \
    X(offsetof(MovieProtectionSystem, keyIDs))                                                                         \
    X(offsetof(MovieProtectionSystem, dataSize))                                                                       \
    X(sizeof(MovieProtectionSystemCursor))                                                                             \
    X(sizeof(MovieSampleEncryption))                                                                                   \
    X(offsetof(MovieSampleEncryption, subsamples))                                                                     \
    X(offsetof(MovieSampleEncryption, infoOffset))                                                                     \
    X(sizeof(MovieSubsample))
/* The trailing comma separates the array elements, since the list puts nothing between its X(...)
   items; C allows the one left after the last. */
#define MOVIE_CODEC_ITEM(value) (size_t)(value),

/* Points `*values` at a table with static storage, so it stays valid after the return and the
   caller must not free it. */
size_t MovieCodecLayoutFromC(const size_t **values) {
    static const size_t layout[] = {MOVIE_CODEC_LAYOUT(MOVIE_CODEC_ITEM)};
    *values = layout;
    /* Counted from the array, 14 with the present list, so the test's length check notices a list
       that grew on one side only. */
    return sizeof layout / sizeof layout[0];
}
