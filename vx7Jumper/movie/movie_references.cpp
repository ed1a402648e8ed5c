// Reference movies ('rmra'): one entry per 'rmda', with its URL, data rate and whether
// its version check asks for a mobile player.
#include <cstdint>

#include "movie_internal.h"

using media::ByteCursor;
using media::CheckedTableSize;
using media::ClientBlock;

namespace movie {

namespace {

// Fills the entry that ReadReferenceMovie put in currentReference, which is used here without a
// null check. A reference of another type, or with any flag set, returns kErrNotPlainURL and
// leaves the entry unchanged.
int ReadDataReferenceAtom(Movie *movie, uint64_t offset, int64_t size) {
    MovieReferenceEntry *entry = movie->currentReference;
    if (size < 12) return kErrMalformed;
    uint8_t fixed[12];
    if (int err = ReadBytes(movie, offset, fixed, 12)) return err;
    ByteCursor c(fixed, sizeof fixed);
    const uint32_t flags = c.u32be();
    const uint32_t type = c.u32be();
    const uint32_t length = c.u32be();
    if (type != FourCC("url ") || flags != 0) return kErrNotPlainURL;
    // The reference must lie inside its atom.
    if (length > static_cast<uint64_t>(size - 12)) return kErrMalformed;
    // One spare zero byte keeps the copy terminated for clients that print it.
    auto bytes = CheckedTableSize(length, 1, 1);
    if (!bytes) return kErrMalformed;
    // Comes before the allocation, so a failure here returns with no block taken.
    if (int err = ConfirmBytes(movie, offset + 12, length)) return err;
    ClientBlock<uint8_t> url(HeapOf(movie));
    if (int err = url.allocate(true, *bytes)) return err;
    if (int err = ReadBytes(movie, offset + 12, url.get(), length)) return err;
    // The entry changes only once the whole string has been read; a failed read above leaves its
    // earlier url and urlSize in place.
    ReplaceBlock(movie, entry->url, url.release());
    // The spare byte is not counted: a 30-byte URL gives urlSize 30.
    entry->urlSize = length;
    return 0;
}

int ReadDataRate(Movie *movie, uint64_t offset, int64_t size) {
    FixedPrefix<8> p;
    if (int err = p.read(movie, offset, size)) return err;
    // With no value at byte 4, dataRate stays as it was and the atom still succeeds.
    if (auto v = p.u32(4)) movie->currentReference->dataRate = *v;
    return 0;
}

int ReadVersionCheck(Movie *movie, uint64_t offset, int64_t size) {
    FixedPrefix<16> p;
    if (int err = p.read(movie, offset, size)) return err;
    auto selector = p.u32(4), first = p.u32(8), second = p.u32(12);
    // Only bit 0 counts in both words: 3 and 1 pass, 2 and 1 do not. Nothing here clears mobile,
    // so one matching check among several is enough.
    if (selector && first && second && *selector == FourCC("mobi") && (*first & 1) && (*second & 1))
        movie->currentReference->mobile = 1;
    return 0;
}

constexpr MovieAtomHandler kReferenceTable[] = {
    {FourCC("rdrf"), &ReadDataReferenceAtom},
    {FourCC("rmdr"), &ReadDataRate},
    {FourCC("rmvc"), &ReadVersionCheck},
    {0, nullptr},
};

int ReadReferenceMovie(Movie *movie, uint64_t offset, int64_t size) {
    // A refused charge reports success without adding an entry, and this atom's children go
    // unread.
    if (!ChargeRecord(movie, sizeof(MovieReferenceEntry))) return 0;
    ClientBlock<MovieReferenceEntry> owned(HeapOf(movie));
    if (int err = owned.allocate(true, sizeof(MovieReferenceEntry))) return err;
    MovieReferenceEntry *entry = owned.release();
    // Linked before its children are read, so the entry stays in the list, perhaps partly filled,
    // when the walk fails.
    LinkLast(movie->references, ParserOf(movie)->lastReference, entry);
    // Must precede the walk, since the handlers in kReferenceTable write through this pointer.
    movie->currentReference = entry;
    return MovieWalkAtoms(movie, offset, size, kReferenceTable);
}

constexpr MovieAtomHandler kReferenceMoviesTable[] = {{FourCC("rmda"), &ReadReferenceMovie}, {0, nullptr}};

} // namespace

int ReadReferenceMovies(Movie *movie, uint64_t offset, int64_t size) {
    return MovieWalkAtoms(movie, offset, size, kReferenceMoviesTable);
}

} // namespace movie
