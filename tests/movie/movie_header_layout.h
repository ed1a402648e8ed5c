/* Record sizes and offsets compared between C and C++ (included after movie_samples.h). */
#include <stddef.h>

/* clang-format off: one record field a line */
#define MOVIE_RECORD_LAYOUT(X)                                                                                         \
    X(sizeof(Movie))                                                                                                   \
    X(offsetof(Movie, profile))                                                                                        \
    X(offsetof(Movie, done))                                                                                           \
    X(offsetof(Movie, currentReference))                                                                               \
    X(sizeof(MovieTrack))                                                                                              \
    X(offsetof(MovieTrack, enabled))                                                                                   \
    X(offsetof(MovieTrack, matrix))                                                                                    \
    X(offsetof(MovieTrack, trackReferences))                                                                           \
    X(sizeof(MovieMedia))                                                                                              \
    X(offsetof(MovieMedia, chunkOffsets64))                                                                            \
    X(offsetof(MovieMedia, compositionOffsetCount))                                                                    \
    X(sizeof(MovieSampleDescription))                                                                                  \
    X(sizeof(MovieDataReference))                                                                                      \
    X(sizeof(MovieReferenceEntry))                                                                                     \
    X(offsetof(MovieReferenceEntry, mobile))                                                                           \
    X(sizeof(MovieUserData))                                                                                           \
    X(sizeof(MovieAtomHandler))                                                                                        \
    X(sizeof(MovieSoundDescription))                                                                                   \
    X(offsetof(MovieVideoDescription, colorTableID))                                                                   \
    X(offsetof(Movie, duration64))                                                                                     \
    X(offsetof(Movie, fragmented))                                                                                     \
    X(offsetof(MovieTrack, edits64))                                                                                   \
    X(offsetof(MovieTrack, hasExtends))                                                                                \
    X(offsetof(MovieMedia, duration64))                                                                                \
    X(sizeof(MovieEdit64))                                                                                             \
    X(sizeof(MovieSample))                                                                                             \
    X(offsetof(MovieSample, size))                                                                                     \
    X(offsetof(MovieSample, key))                                                                                      \
    X(offsetof(Movie, damage))                                                                                         \
    X(offsetof(MovieTrack, damage))                                                                                    \
    X(sizeof(MovieOpenOptions))                                                                                        \
    X(offsetof(MovieOpenOptions, inputSize))                                                                           \
    X(sizeof(MovieFragmentsSummary))                                                                                   \
    X(offsetof(MovieFragmentsSummary, duration))                                                                       \
    X(offsetof(MovieFragmentsSummary, hasMfra))                                                                        \
    X(offsetof(MovieSample, discard))
/* clang-format on */

#define MOVIE_LIST_ITEM(value) (size_t)(value),
