// The user data of the movie and its tracks: a whole copy of the payload, or for the
// movie in lean mode a copy rebuilt item by item that leaves out cover art and 'free'
// atoms inside 'meta'.
#include <cstdint>

#include "movie_internal.h"

using media::CheckedTableSize;
using media::ClientBlock;
using media::NarrowSize;

namespace movie {

namespace {

int ReadUserDataWhole(Movie *movie, MovieUserData *&field, uint64_t offset, int64_t size) {
    // A tolerant open copies what the input holds of user data that it cuts.
    const MovieParser *parser = ParserOf(movie);
    if (parser->tolerant && parser->source.knowsInputSize() && offset <= parser->source.inputSize &&
        static_cast<uint64_t>(size) > parser->source.inputSize - offset)
        size = static_cast<int64_t>(parser->source.inputSize - offset);
    auto payload = NarrowSize(size);
    if (!payload) return kErrMalformed;
    auto bytes = CheckedTableSize(*payload, 1, sizeof(MovieUserData) + 8);
    if (!bytes) return kErrMalformed;
    if (!ChargeRecord(movie, sizeof(MovieUserData) + 8)) return 0;
    if (int err = ConfirmBytes(movie, offset, *payload)) return err;
    ClientBlock<MovieUserData> owned(HeapOf(movie));
    if (int err = owned.allocate(true, *bytes)) return err;
    owned->owner = movie;
    owned->size = *payload;
    MovieUserData *data = owned.release();
    // A later 'udta' replaces the earlier copy; the block stays even when the read fails.
    ReplaceBlock(movie, field, data);
    return ReadBytes(movie, offset, data + 1, *payload);
}

// Lean copy of the movie's user data: rebuilt item by item without cover art and
// 'free' atoms inside 'meta'. After every growth the block holds the header, `size`
// bytes of data and 8 zero bytes; nothing is written past the data, so the copy stays
// terminated without stores of its own.
uint8_t *UserDataBytesOf(Movie *movie) { return reinterpret_cast<uint8_t *>(movie->userData + 1); }

int MovieUserDataResize(Movie *movie, uint32_t newLength) {
    const media::ClientHeap heap = HeapOf(movie);
    MovieUserData *old = movie->userData;
    const size_t used = sizeof(MovieUserData) + old->size;
    if (newLength < used + 8) return kErrMalformed;
    void *block = nullptr;
    // MovieNew's rule: a growth that fails is -1; MovieOpen passes the allocator's error on.
    const int err = heap.allocate(false, newLength, &block);
    if (err != 0 && ParserOf(movie)->counted) return err;
    if (err != 0 || !block) return kErrMalformed;
    auto *bytes = static_cast<uint8_t *>(block);
    std::memcpy(bytes, old, used);
    // Everything after the data reads as zero, whatever the allocator left there.
    std::memset(bytes + used, 0, newLength - used);
    heap.release(old);
    movie->userData = static_cast<MovieUserData *>(block);
    return 0;
}

int GrowUserData(Movie *movie, uint64_t extra) {
    const uint64_t newLength = uint64_t(sizeof(MovieUserData)) + movie->userData->size + extra + 8;
    auto narrow = NarrowSize(newLength);
    if (!narrow) return kErrMalformed;
    return MovieUserDataResize(movie, *narrow);
}

// Appends the current atom whole (its own header, 8 or 16 bytes, included).
int AppendWholeItem(Movie *movie, uint64_t offset, int64_t size) {
    const AtomHeader atom = CurrentAtom(movie);
    const uint64_t total = uint64_t(size) + atom.headerLength;
    if (!NarrowSize(uint64_t(sizeof(MovieUserData)) + movie->userData->size + total + 8)) return kErrMalformed;
    if (int err = ConfirmBytes(movie, offset - atom.headerLength, total)) return err;
    if (int err = GrowUserData(movie, total)) return err;
    uint8_t *data = UserDataBytesOf(movie);
    if (int err = ReadBytes(movie, offset - atom.headerLength, data + movie->userData->size, uint32_t(total)))
        return err;
    movie->userData->size += uint32_t(total);
    return 0;
}

// Opens a rewritten container in the copy: a compact header (its size written when the
// container is closed) and `extraBytes` bytes read from the payload start.
int OpenCopiedContainer(Movie *movie, uint32_t type, uint64_t offset, uint32_t extraBytes, uint32_t *start) {
    if (int err = GrowUserData(movie, 8 + extraBytes)) return err;
    uint8_t *data = UserDataBytesOf(movie) + movie->userData->size;
    StoreBE32(data, 0);
    StoreBE32(data + 4, type);
    if (int err = ReadBytes(movie, offset, data + 8, extraBytes)) return err;
    *start = movie->userData->size;
    movie->userData->size += 8 + extraBytes;
    return 0;
}

void CloseCopiedContainer(Movie *movie, uint32_t start) {
    StoreBE32(UserDataBytesOf(movie) + start, movie->userData->size - start);
}

int CopyListItem(Movie *movie, uint64_t offset, int64_t size) {
    if (CurrentAtom(movie).type == FourCC("covr")) return 0;
    return AppendWholeItem(movie, offset, size);
}

constexpr MovieAtomHandler kListItemTable[] = {{kAnyAtom, &CopyListItem}, {0, nullptr}};

int CopyMetaItem(Movie *movie, uint64_t offset, int64_t size) {
    const uint32_t type = CurrentAtom(movie).type;
    if (type == FourCC("free")) return 0;
    if (type != FourCC("ilst")) return AppendWholeItem(movie, offset, size);
    uint32_t start = 0;
    if (int err = OpenCopiedContainer(movie, type, offset, 0, &start)) return err;
    // Closed also when the walk ends early, so that a tolerant open keeps the items before.
    const int err = MovieWalkAtoms(movie, offset, size, kListItemTable);
    CloseCopiedContainer(movie, start);
    return err;
}

constexpr MovieAtomHandler kMetaItemTable[] = {{kAnyAtom, &CopyMetaItem}, {0, nullptr}};

// Whether a 'meta' payload begins with a child atom rather than a version and flags, as
// QuickTime writes it (MovieOpen reads it so; MovieNew takes every 'meta' as a full atom).
bool IsQuickTimeMeta(Movie *movie, uint64_t offset, int64_t size, int *err) {
    *err = 0;
    if (!ParserOf(movie)->counted || size < 8) return false;
    uint8_t head[8];
    if ((*err = ReadBytes(movie, offset, head, 8)) != 0) return false;
    const uint32_t type = LoadBE32(head + 4);
    return type == FourCC("hdlr") || type == FourCC("keys") || type == FourCC("ilst") || type == FourCC("free");
}

int CopyUserDataItem(Movie *movie, uint64_t offset, int64_t size) {
    const uint32_t type = CurrentAtom(movie).type;
    // A 'meta' too short for its version and flags is kept as it is.
    if (type != FourCC("meta") || size < 4) return AppendWholeItem(movie, offset, size);
    int err = 0;
    const uint32_t versionBytes = IsQuickTimeMeta(movie, offset, size, &err) ? 0 : 4;
    if (err != 0) return err;
    uint32_t start = 0;
    if (int e = OpenCopiedContainer(movie, type, offset, versionBytes, &start)) return e;
    // Closed also when the walk ends early, so that a tolerant open keeps the items before.
    err = MovieWalkAtoms(movie, offset + versionBytes, size - versionBytes, kMetaItemTable);
    CloseCopiedContainer(movie, start);
    return err;
}

constexpr MovieAtomHandler kUserDataItemTable[] = {{kAnyAtom, &CopyUserDataItem}, {0, nullptr}};

} // namespace

int ReadMovieUserData(Movie *movie, uint64_t offset, int64_t size) {
    if (!movie->lean) return ReadUserDataWhole(movie, movie->userData, offset, size);
    ClientBlock<MovieUserData> owned(HeapOf(movie));
    if (int err = owned.allocate(true, sizeof(MovieUserData) + 8)) return err;
    owned->owner = movie;
    ReplaceBlock(movie, movie->userData, owned.release());
    MovieParser *parser = ParserOf(movie);
    parser->inUserData = true;
    const int err = MovieWalkAtoms(movie, offset, size, kUserDataItemTable);
    parser->inUserData = false;
    return err;
}

int ReadTrackUserData(Movie *movie, uint64_t offset, int64_t size) {
    return ReadUserDataWhole(movie, movie->currentTrack->userData, offset, size);
}

} // namespace movie
