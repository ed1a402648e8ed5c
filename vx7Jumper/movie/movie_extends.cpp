// Movie extends ('mvex'): the defaults that a track's fragment samples fall back on
// ('trex') and the duration of the whole fragmented movie ('mehd'). Nothing here can fail
// the open: fragments only matter to the sample walk, and a movie must open, and be judged,
// exactly as it did before its extends were read.
#include <cstdint>

#include "movie_internal.h"

namespace movie {

namespace {

// 'mehd': version and flags, then the fragment duration, 32 bits in version 0, 64 in 1.
int ReadMovieExtendsHeader(Movie *movie, uint64_t offset, int64_t size) {
    FixedPrefix<12> p;
    if (int err = p.read(movie, offset, size)) return err;
    if (p.length < 4) return 0;
    media::ByteCursor c(p.bytes, p.length);
    const uint8_t version = c.u8();
    c.skip(3);
    const uint64_t duration = version == 1 ? c.u64be() : c.u32be();
    if (c.ok()) movie->fragmentDuration = duration;
    return 0;
}

// 'trex': version and flags, track ID, then the four defaults. The tracks are all known by
// now, since the extends are read once 'moov' has been walked; the first 'trex' of a track
// counts, and one for a track that 'moov' does not declare says nothing.
int ReadTrackExtends(Movie *movie, uint64_t offset, int64_t size) {
    FixedPrefix<24> p;
    if (int err = p.read(movie, offset, size)) return err;
    if (p.length < 24) return 0;
    media::ByteCursor c(p.bytes, p.length);
    c.skip(4);
    const uint32_t trackID = c.u32be();
    MovieTrackExtends extends;
    extends.sampleDescriptionIndex = c.u32be();
    extends.sampleDuration = c.u32be();
    extends.sampleSize = c.u32be();
    extends.sampleFlags = c.u32be();
    for (MovieTrack *t = movie->tracks; t; t = t->next) {
        if (t->trackID != trackID) continue;
        if (!t->hasExtends) {
            t->extends = extends;
            t->hasExtends = 1;
        }
        break;
    }
    return 0;
}

constexpr MovieAtomHandler kMovieExtendsTable[] = {
    {FourCC("mehd"), &ReadMovieExtendsHeader},
    {FourCC("trex"), &ReadTrackExtends},
    {0, nullptr},
};

} // namespace

int NoteMovieExtends(Movie *movie, uint64_t offset, int64_t size) {
    MovieParser *parser = ParserOf(movie);
    movie->fragmented = 1;
    if (!parser->extendsSeen) {
        parser->extendsSeen = true;
        parser->extendsOffset = offset;
        parser->extendsSize = size;
    }
    return 0;
}

void ReadMovieExtends(Movie *movie) {
    const MovieParser *parser = reinterpret_cast<const MovieParser *>(movie);
    if (!parser->extendsSeen) return;
    // A short read, a size past the container, a cut file: what was read stays, and the
    // open goes on as if the rest were not there.
    (void)MovieWalkAtoms(movie, parser->extendsOffset, parser->extendsSize, kMovieExtendsTable);
}

} // namespace movie
