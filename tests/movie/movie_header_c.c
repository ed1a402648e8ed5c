/* Compiled as C: the public header must stand alone in C, with the same record layout
 * that C++ code sees. */
#include "movie.h"
#include "movie_samples.h"

#include <stddef.h>

#include "movie_header_layout.h"

size_t MovieRecordLayoutFromC(const size_t **values) {
    static const size_t layout[] = {MOVIE_RECORD_LAYOUT(MOVIE_LIST_ITEM)};
    *values = layout;
    return sizeof layout / sizeof layout[0];
}
