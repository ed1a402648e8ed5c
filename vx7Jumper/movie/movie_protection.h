// The protection of a model entry, for the readers of codecs and of sample encryption.
#pragma once

#include <cstdint>

#include "movie_codec.h"

namespace movie {

// 0 and the whole record; kMovieNotProtected; or -1 for a malformed protection.
int ReadProtection(const MovieSampleDescriptionEntry *entry, MovieProtection &protection);

} // namespace movie

namespace movie {

// 0 and the whole record; kMovieNoCodecConfiguration (the format and string filled in);
// or -1 for a malformed record.
int ReadCodec(const MovieSampleDescriptionEntry *entry, MovieCodec &codec);

} // namespace movie

namespace movie {

// An atom found by ReadAtomHeader: its whole size, type and header length.
struct AtomPlace {
    uint64_t size = 0;
    uint32_t type = 0;
    uint32_t length = 0;
};

// Reads `size` bytes at `offset` through the movie's reader (nothing for 0).
int ReadInput(const Movie *movie, uint64_t offset, void *buffer, uint32_t size);

// The header of the atom at `offset` inside a parent that ends at `end`: 0; 1 at the end;
// kMovieErrEndOfInput where it runs past the input; -1 where it runs past its parent or
// is smaller than its header; or the read error.
int ReadAtomHeader(const Movie *movie, uint64_t offset, uint64_t end, uint64_t inputSize, AtomPlace &atom);

} // namespace movie
