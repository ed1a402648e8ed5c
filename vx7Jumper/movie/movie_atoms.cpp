// The atom walk, the dispatch tables and the handlers that build the movie model.
// Sizes from the file are 64-bit and untrusted: every block is sized by a checked
// narrowing, and no handler reads a field past its atom's payload.
#include <cstdint>
#include <optional>

#include "movie_internal.h"

using media::ByteCursor;
using media::CheckedTableSize;
using media::ClientBlock;
using media::NarrowSize;

namespace movie {

int ReadBytes(Movie *movie, uint64_t offset, void *buffer, uint32_t size) {
    if (size == 0) return 0;
    return movie->readProc(movie->readRefcon, buffer, offset, size);
}

int MovieReadPayload(Movie *movie, uint64_t offset, uint32_t size, void **block) {
    *block = nullptr;
    ClientBlock<> owned(HeapOf(movie));
    if (int err = owned.allocate(true, size)) return err;
    if (int err = ReadBytes(movie, offset, owned.get(), size)) return err;
    *block = owned.release();
    return 0;
}

int MovieWalkAtoms(Movie *movie, uint64_t offset, int64_t size, const MovieAtomHandler *table) {
    while (size >= 8) {
        if (movie->done) return 0;
        uint8_t header[8];
        if (int err = ReadBytes(movie, offset, header, 8)) return err;
        ByteCursor cursor(header, sizeof header);
        uint64_t atomSize = cursor.u32be();
        const uint32_t type = cursor.u32be();
        uint32_t headerLength = 8;
        if (atomSize == 1) {
            // A 64-bit size needs 16 bytes; do not read beyond the container for it.
            if (size < 16) return kErrMalformed;
            if (int err = ReadBytes(movie, offset + 8, header, 8)) return err;
            atomSize = ByteCursor(header, sizeof header).u64be();
            headerLength = 16;
        }
        if (atomSize < 8 || atomSize < headerLength || atomSize > static_cast<uint64_t>(size)) return kErrMalformed;
        for (const MovieAtomHandler *row = table; row->type != 0; ++row) {
            if (row->type != type && row->type != kAnyAtom) continue;
            reinterpret_cast<MovieParser *>(movie)->atom = AtomHeader{type, headerLength};
            if (int err = row->handler(movie, offset + headerLength, static_cast<int64_t>(atomSize - headerLength)))
                return err;
            break;
        }
        offset += atomSize;
        size -= static_cast<int64_t>(atomSize);
    }
    return 0;
}

int MovieNewTrack(Movie *movie, MovieTrack **track) {
    *track = nullptr;
    ClientBlock<MovieTrack> owned(HeapOf(movie));
    if (int err = owned.allocate(true, sizeof(MovieTrack))) return err;
    MovieTrack *t = owned.release();
    t->movie = movie;
    t->enabled = 1;
    t->matrix[0] = 0x10000;
    t->matrix[4] = 0x10000;
    t->matrix[8] = 0x40000000;
    MovieTrack **link = &movie->tracks;
    while (*link) link = &(*link)->next;
    *link = t;
    *track = t;
    return 0;
}

int MovieNewMedia(MovieTrack *track, MovieMedia **media) {
    *media = nullptr;
    Movie *movie = track->movie;
    ClientBlock<MovieMedia> owned(HeapOf(movie));
    if (int err = owned.allocate(true, sizeof(MovieMedia))) return err;
    MovieMedia *m = owned.release();
    m->track = track;
    m->timeScale = 600;
    m->handlerType = 0;
    // A second 'mdia' in one track replaces the first.
    MovieMediaDispose(movie, track->media);
    track->media = m;
    *media = m;
    return 0;
}

void MovieMediaDispose(Movie *movie, MovieMedia *media) {
    if (!media) return;
    const media::ClientHeap heap = HeapOf(movie);
    while (MovieSampleDescription *node = media->sampleDescriptions) {
        media->sampleDescriptions = node->next;
        heap.release(node);
    }
    while (MovieDataReference *node = media->dataReferences) {
        media->dataReferences = node->next;
        heap.release(node);
    }
    heap.release(media->chunkOffsets);
    heap.release(media->chunkOffsets64);
    heap.release(media->sampleSizes);
    heap.release(media->syncSamples);
    heap.release(media->sampleToChunk);
    heap.release(media->timeToSample);
    heap.release(media->compositionOffsets);
    heap.release(media);
}

void MovieTrackDispose(MovieTrack *track) {
    Movie *movie = track->movie;
    for (MovieTrack **link = &movie->tracks; *link; link = &(*link)->next) {
        if (*link == track) {
            *link = track->next;
            break;
        }
    }
    if (movie->currentTrack == track) movie->currentTrack = nullptr;
    if (track->media && movie->currentMedia == track->media) movie->currentMedia = nullptr;
    MovieMediaDispose(movie, track->media);
    const media::ClientHeap heap = HeapOf(movie);
    heap.release(track->edits);
    heap.release(track->trackReferences);
    heap.release(track->userData);
    heap.release(track);
}

namespace {

// Replaces an owned block by a new one, releasing the old.
template <typename T>
void Replace(Movie *movie, T *&field, void *block) {
    HeapOf(movie).release(field);
    field = static_cast<T *>(block);
}

// Converts `count` big-endian words of `width` bytes (4 or 8) in place.
void WordsToNative(void *block, uint64_t count, uint32_t width) {
    auto *p = static_cast<uint8_t *>(block);
    for (uint64_t i = 0; i < count; ++i, p += width) {
        ByteCursor c(p, width);
        if (width == 8)
            StoreU64(p, c.u64be());
        else
            StoreU32(p, c.u32be());
    }
}

// ---- top level ------------------------------------------------------------------------

int ReadFileType(Movie *movie, uint64_t offset, int64_t size) {
    uint8_t brand[4] = {};
    if (size >= 4) {
        if (int err = ReadBytes(movie, offset, brand, 4)) return err;
    }
    movie->majorBrand = LoadBE32(brand);
    if (size <= 8) return 0;
    const int64_t count = (size - 8) / 4;
    auto bytes = CheckedTableSize(static_cast<uint64_t>(count), 4);
    if (!bytes) return kErrMalformed;
    void *block = nullptr;
    if (int err = MovieReadPayload(movie, offset + 8, *bytes, &block)) return err;
    WordsToNative(block, static_cast<uint64_t>(count), 4);
    Replace(movie, movie->compatibleBrands, block);
    movie->compatibleBrandCount = static_cast<uint32_t>(count);
    return 0;
}

int ReadProfile(Movie *movie, uint64_t offset, int64_t size) {
    auto bytes = NarrowSize(size);
    if (!bytes) return kErrMalformed;
    void *block = nullptr;
    if (int err = MovieReadPayload(movie, offset, *bytes, &block)) return err;
    Replace(movie, movie->profile, block);
    return 0;
}

// Reads the first min(size, N) bytes of a payload into a fixed buffer; the cursor over
// them fails for any field that lies past the payload.
template <size_t N>
struct FixedPrefix {
    uint8_t bytes[N] = {};
    size_t length = 0;
    int read(Movie *movie, uint64_t offset, int64_t size) {
        length = size < static_cast<int64_t>(N) ? static_cast<size_t>(size) : N;
        return ReadBytes(movie, offset, bytes, static_cast<uint32_t>(length));
    }
    std::optional<uint32_t> u32(size_t at) const {
        ByteCursor c(bytes, length);
        if (!c.skip(at)) return std::nullopt;
        uint32_t v = c.u32be();
        return c.ok() ? std::optional<uint32_t>(v) : std::nullopt;
    }
    std::optional<uint16_t> u16(size_t at) const {
        ByteCursor c(bytes, length);
        if (!c.skip(at)) return std::nullopt;
        uint16_t v = c.u16be();
        return c.ok() ? std::optional<uint16_t>(v) : std::nullopt;
    }
};

// ---- movie ----------------------------------------------------------------------------

int ReadMovieHeader(Movie *movie, uint64_t offset, int64_t size) {
    // Fields past a short payload keep their creation values.
    FixedPrefix<20> p;
    if (int err = p.read(movie, offset, size)) return err;
    if (auto v = p.u32(12)) movie->timeScale = *v;
    if (auto v = p.u32(16)) movie->duration = *v;
    return 0;
}

int ReadUserDataWhole(Movie *movie, MovieUserData *&field, uint64_t offset, int64_t size) {
    auto payload = NarrowSize(size);
    if (!payload) return kErrMalformed;
    auto bytes = CheckedTableSize(*payload, 1, sizeof(MovieUserData) + 8);
    if (!bytes) return kErrMalformed;
    ClientBlock<MovieUserData> owned(HeapOf(movie));
    if (int err = owned.allocate(true, *bytes)) return err;
    owned->owner = movie;
    owned->size = *payload;
    MovieUserData *data = owned.release();
    // A later 'udta' replaces the earlier copy; the block stays even when the read fails.
    Replace(movie, field, data);
    return ReadBytes(movie, offset, data + 1, *payload);
}

// Lean copy of the movie's user data: rebuilt item by item without cover art and
// 'free' atoms inside 'meta'. After every growth the block holds the header, `size`
// bytes of data and 8 zero bytes.
uint8_t *UserDataBytesOf(Movie *movie) { return reinterpret_cast<uint8_t *>(movie->userData + 1); }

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
    uint8_t *data = UserDataBytesOf(movie);
    StoreBE32(data + start, movie->userData->size - start);
    StoreU32(data + movie->userData->size, 0);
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
    if (int err = MovieWalkAtoms(movie, offset, size, kListItemTable)) return err;
    CloseCopiedContainer(movie, start);
    return 0;
}

constexpr MovieAtomHandler kMetaItemTable[] = {{kAnyAtom, &CopyMetaItem}, {0, nullptr}};

int CopyUserDataItem(Movie *movie, uint64_t offset, int64_t size) {
    const uint32_t type = CurrentAtom(movie).type;
    // A 'meta' too short for its version and flags is kept as it is.
    if (type != FourCC("meta") || size < 4) {
        if (int err = AppendWholeItem(movie, offset, size)) return err;
    } else {
        uint32_t start = 0;
        if (int err = OpenCopiedContainer(movie, type, offset, 4, &start)) return err;
        if (int err = MovieWalkAtoms(movie, offset + 4, size - 4, kMetaItemTable)) return err;
        CloseCopiedContainer(movie, start);
    }
    StoreU32(UserDataBytesOf(movie) + movie->userData->size, 0);
    return 0;
}

constexpr MovieAtomHandler kUserDataItemTable[] = {{kAnyAtom, &CopyUserDataItem}, {0, nullptr}};

int ReadMovieUserData(Movie *movie, uint64_t offset, int64_t size) {
    if (!movie->lean) return ReadUserDataWhole(movie, movie->userData, offset, size);
    ClientBlock<MovieUserData> owned(HeapOf(movie));
    if (int err = owned.allocate(true, sizeof(MovieUserData) + 8)) return err;
    owned->owner = movie;
    Replace(movie, movie->userData, owned.release());
    return MovieWalkAtoms(movie, offset, size, kUserDataItemTable);
}

// ---- reference movies -----------------------------------------------------------------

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
    void *block = nullptr;
    if (int err = MovieReadPayload(movie, offset + 12, *bytes - 1, &block)) return err;
    HeapOf(movie).release(entry->url);
    entry->url = static_cast<uint8_t *>(block);
    entry->urlSize = length;
    return 0;
}

int ReadDataRate(Movie *movie, uint64_t offset, int64_t size) {
    FixedPrefix<8> p;
    if (int err = p.read(movie, offset, size)) return err;
    if (auto v = p.u32(4)) movie->currentReference->dataRate = *v;
    return 0;
}

int ReadVersionCheck(Movie *movie, uint64_t offset, int64_t size) {
    FixedPrefix<16> p;
    if (int err = p.read(movie, offset, size)) return err;
    auto selector = p.u32(4), first = p.u32(8), second = p.u32(12);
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
    ClientBlock<MovieReferenceEntry> owned(HeapOf(movie));
    if (int err = owned.allocate(true, sizeof(MovieReferenceEntry))) return err;
    MovieReferenceEntry *entry = owned.release();
    MovieReferenceEntry **link = &movie->references;
    while (*link) link = &(*link)->next;
    *link = entry;
    movie->currentReference = entry;
    return MovieWalkAtoms(movie, offset, size, kReferenceTable);
}

constexpr MovieAtomHandler kReferenceMoviesTable[] = {{FourCC("rmda"), &ReadReferenceMovie}, {0, nullptr}};

int ReadReferenceMovies(Movie *movie, uint64_t offset, int64_t size) {
    return MovieWalkAtoms(movie, offset, size, kReferenceMoviesTable);
}

// ---- tracks ---------------------------------------------------------------------------

int ReadTrackHeader(Movie *movie, uint64_t offset, int64_t size) {
    MovieTrack *track = movie->currentTrack;
    FixedPrefix<84> p;
    if (int err = p.read(movie, offset, size)) return err;
    // Fields past a short payload keep their creation values.
    if (p.length >= 4) track->enabled = (p.bytes[3] & 1) ? 1 : 0;
    if (auto v = p.u32(12)) track->trackID = *v;
    if (auto v = p.u32(20)) track->duration = *v;
    if (auto v = p.u16(36)) track->volume = static_cast<int16_t>(*v);
    for (size_t i = 0; i < 9; ++i)
        if (auto v = p.u32(40 + 4 * i)) track->matrix[i] = static_cast<int32_t>(*v);
    if (auto v = p.u16(76)) track->width = static_cast<int16_t>(*v);
    if (auto v = p.u16(80)) track->height = static_cast<int16_t>(*v);
    return 0;
}

// Reads the table that fills the payload after `fixed` bytes. The count comes from the
// payload size; the whole rest is read so that no entry is ever converted outside it.
struct Table {
    void *block = nullptr;
    uint64_t count = 0;
};

int ReadTable(Movie *movie, uint64_t offset, int64_t size, uint32_t fixed, uint32_t entryWidth, Table *table) {
    if (size < static_cast<int64_t>(fixed)) return kErrMalformed;
    auto bytes = NarrowSize(size - static_cast<int64_t>(fixed));
    if (!bytes) return kErrMalformed;
    if (int err = MovieReadPayload(movie, offset + fixed, *bytes, &table->block)) return err;
    table->count = *bytes / entryWidth;
    return 0;
}

int ReadEditList(Movie *movie, uint64_t offset, int64_t size) {
    MovieTrack *track = movie->currentTrack;
    Table t;
    if (int err = ReadTable(movie, offset, size, 8, 12, &t)) return err;
    const uint32_t count = static_cast<uint32_t>(t.count % 65536); // the count is held in 16 bits
    WordsToNative(t.block, uint64_t(count) * 3, 4);
    Replace(movie, track->edits, t.block);
    track->editCount = count;
    return 0;
}

constexpr MovieAtomHandler kEditsTable[] = {{FourCC("elst"), &ReadEditList}, {0, nullptr}};

int ReadEdits(Movie *movie, uint64_t offset, int64_t size) { return MovieWalkAtoms(movie, offset, size, kEditsTable); }

int ReadTrackReferences(Movie *movie, uint64_t offset, int64_t size) {
    MovieTrack *track = movie->currentTrack;
    auto bytes = NarrowSize(size);
    if (!bytes) return kErrMalformed;
    void *block = nullptr;
    if (int err = MovieReadPayload(movie, offset, *bytes, &block)) return err;
    Replace(movie, track->trackReferences, block);
    track->trackReferenceSize = *bytes;
    return 0;
}

int ReadTrackUserData(Movie *movie, uint64_t offset, int64_t size) {
    return ReadUserDataWhole(movie, movie->currentTrack->userData, offset, size);
}

// ---- media ----------------------------------------------------------------------------

int ReadMediaHeader(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    FixedPrefix<24> p;
    if (int err = p.read(movie, offset, size)) return err;
    if (auto v = p.u32(12)) media->timeScale = *v;
    if (auto v = p.u32(16)) media->duration = *v;
    return 0;
}

int ReadHandlerReference(Movie *movie, uint64_t offset, int64_t size) {
    FixedPrefix<28> p;
    if (int err = p.read(movie, offset, size)) return err;
    if (auto v = p.u32(8)) movie->currentMedia->handlerType = *v;
    return 0;
}

// The node of a data reference holds the entry data after its fixed part, plus 4 zero bytes.
int ReadDataReferenceEntry(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    const uint32_t type = CurrentAtom(movie).type;
    if (size < 4) return kErrMalformed;
    auto length = NarrowSize(size - 4);
    if (!length) return kErrMalformed;
    auto bytes = CheckedTableSize(1, sizeof(MovieDataReference) + 4, *length);
    if (!bytes) return kErrMalformed;
    uint8_t flags[4];
    if (int err = ReadBytes(movie, offset, flags, 4)) return err;
    ClientBlock<MovieDataReference> owned(HeapOf(movie));
    if (int err = owned.allocate(true, *bytes)) return err;
    if (int err = ReadBytes(movie, offset + 4, owned.get() + 1, *length)) return err;
    MovieDataReference *node = owned.release();
    node->flags = LoadBE32(flags);
    node->type = type;
    node->size = *length;
    MovieDataReference **link = &media->dataReferences;
    while (*link) link = &(*link)->next;
    *link = node;
    return 0;
}

constexpr MovieAtomHandler kDataReferenceEntryTable[] = {{kAnyAtom, &ReadDataReferenceEntry}, {0, nullptr}};

int ReadDataReferences(Movie *movie, uint64_t offset, int64_t size) {
    return MovieWalkAtoms(movie, offset + 8, size - 8, kDataReferenceEntryTable);
}

constexpr MovieAtomHandler kDataInformationTable[] = {{FourCC("dref"), &ReadDataReferences}, {0, nullptr}};

int ReadDataInformation(Movie *movie, uint64_t offset, int64_t size) {
    return MovieWalkAtoms(movie, offset, size, kDataInformationTable);
}

int ReadTimeToSample(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    Table t;
    if (int err = ReadTable(movie, offset, size, 8, 8, &t)) return err;
    WordsToNative(t.block, t.count * 2, 4);
    Replace(movie, media->timeToSample, t.block);
    media->timeToSampleCount = static_cast<uint32_t>(t.count);
    return 0;
}

int ReadSampleToChunk(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    Table t;
    if (int err = ReadTable(movie, offset, size, 8, 12, &t)) return err;
    WordsToNative(t.block, t.count * 3, 4);
    Replace(movie, media->sampleToChunk, t.block);
    media->sampleToChunkCount = static_cast<uint32_t>(t.count);
    return 0;
}

int ReadSampleSizes(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    if (size < 12) return kErrMalformed;
    uint8_t header[12];
    if (int err = ReadBytes(movie, offset, header, 12)) return err;
    ByteCursor c(header, sizeof header);
    c.skip(4);
    const uint32_t sampleSize = c.u32be();
    const uint32_t sampleCount = c.u32be();
    Table t;
    if ((size - 12) / 4 == 0) {
        // No table: the one size applies to every sample.
        ClientBlock<uint32_t> one(HeapOf(movie));
        if (int err = one.allocate(true, 4)) return err;
        *one.get() = sampleSize;
        t.block = one.release();
        t.count = 1;
    } else {
        if (int err = ReadTable(movie, offset, size, 12, 4, &t)) return err;
        WordsToNative(t.block, t.count, 4);
    }
    Replace(movie, media->sampleSizes, t.block);
    media->sampleSizeCount = static_cast<uint32_t>(t.count);
    media->sampleCount = sampleCount;
    return 0;
}

int ReadSyncSamples(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    if ((size - 8) / 4 == 0) return 0; // no entries: nothing is read or stored
    Table t;
    if (int err = ReadTable(movie, offset, size, 8, 4, &t)) return err;
    WordsToNative(t.block, t.count, 4);
    Replace(movie, media->syncSamples, t.block);
    media->syncSampleCount = static_cast<uint32_t>(t.count);
    return 0;
}

int ReadChunkOffsets(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    Table t;
    if (int err = ReadTable(movie, offset, size, 8, 4, &t)) return err;
    WordsToNative(t.block, t.count, 4);
    Replace(movie, media->chunkOffsets, t.block);
    media->chunkCount = static_cast<uint32_t>(t.count);
    return 0;
}

int ReadChunkOffsets64(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    Table t;
    if (int err = ReadTable(movie, offset, size, 8, 8, &t)) return err;
    WordsToNative(t.block, t.count, 8);
    Replace(movie, media->chunkOffsets64, t.block);
    media->chunkCount = static_cast<uint32_t>(t.count);
    return 0;
}

int ReadCompositionOffsets(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    const int64_t count = (size - 8) / 8;
    if (count == 0 || count == 1) return 0; // a single entry says nothing: not stored
    Table t;
    if (int err = ReadTable(movie, offset, size, 8, 8, &t)) return err;
    WordsToNative(t.block, t.count * 2, 4);
    Replace(movie, media->compositionOffsets, t.block);
    media->compositionOffsetCount = static_cast<uint32_t>(t.count);
    return 0;
}

int ReadSampleDescriptions(Movie *movie, uint64_t offset, int64_t size);

// With `lean` the walk starts at the 'stsd' row, leaving out the three largest tables.
constexpr MovieAtomHandler kSampleTableTable[] = {
    {FourCC("stts"), &ReadTimeToSample},
    {FourCC("stsc"), &ReadSampleToChunk},
    {FourCC("stsz"), &ReadSampleSizes},
    {FourCC("stsd"), &ReadSampleDescriptions},
    {FourCC("stss"), &ReadSyncSamples},
    {FourCC("stco"), &ReadChunkOffsets},
    {FourCC("co64"), &ReadChunkOffsets64},
    {FourCC("ctts"), &ReadCompositionOffsets},
    {0, nullptr},
};
constexpr size_t kLeanSampleTableStart = 3;
static_assert(kSampleTableTable[kLeanSampleTableStart].type == FourCC("stsd"));

constexpr MovieAtomHandler kSampleDescriptionEntryTable[] = {{kAnyAtom, &MovieReadSampleDescription},
                                                            {0, nullptr}};

int ReadSampleDescriptions(Movie *movie, uint64_t offset, int64_t size) {
    return MovieWalkAtoms(movie, offset + 8, size - 8, kSampleDescriptionEntryTable);
}

int ReadSampleTable(Movie *movie, uint64_t offset, int64_t size) {
    const MovieAtomHandler *table = movie->lean ? &kSampleTableTable[kLeanSampleTableStart] : kSampleTableTable;
    return MovieWalkAtoms(movie, offset, size, table);
}

constexpr MovieAtomHandler kMediaInformationTable[] = {
    {FourCC("dinf"), &ReadDataInformation},
    {FourCC("stbl"), &ReadSampleTable},
    {0, nullptr},
};

int ReadMediaInformation(Movie *movie, uint64_t offset, int64_t size) {
    return MovieWalkAtoms(movie, offset, size, kMediaInformationTable);
}

constexpr MovieAtomHandler kMediaTable[] = {
    {FourCC("mdhd"), &ReadMediaHeader},
    {FourCC("hdlr"), &ReadHandlerReference},
    {FourCC("minf"), &ReadMediaInformation},
    {0, nullptr},
};

int ReadMedia(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = nullptr;
    if (int err = MovieNewMedia(movie->currentTrack, &media)) return err;
    movie->currentMedia = media;
    return MovieWalkAtoms(movie, offset, size, kMediaTable);
}

constexpr MovieAtomHandler kTrackTable[] = {
    {FourCC("tkhd"), &ReadTrackHeader},
    {FourCC("edts"), &ReadEdits},
    {FourCC("tref"), &ReadTrackReferences},
    {FourCC("mdia"), &ReadMedia},
    {FourCC("udta"), &ReadTrackUserData},
    {0, nullptr},
};

int ReadTrack(Movie *movie, uint64_t offset, int64_t size) {
    MovieTrack *track = nullptr;
    if (int err = MovieNewTrack(movie, &track)) return err;
    movie->currentTrack = track;
    return MovieWalkAtoms(movie, offset, size, kTrackTable);
}

constexpr MovieAtomHandler kMovieTable[] = {
    {FourCC("mvhd"), &ReadMovieHeader},
    {FourCC("trak"), &ReadTrack},
    {FourCC("udta"), &ReadMovieUserData},
    {FourCC("rmra"), &ReadReferenceMovies},
    {0, nullptr},
};

int ReadMovie(Movie *movie, uint64_t offset, int64_t size) {
    const int err = MovieWalkAtoms(movie, offset, size, kMovieTable);
    movie->done = 1;
    if (err == 0 && movie->duration == 0) {
        for (const MovieTrack *t = movie->tracks; t; t = t->next)
            if (t->enabled && t->duration > movie->duration) movie->duration = t->duration;
    }
    return err;
}

constexpr MovieAtomHandler kFileTable[] = {
    {FourCC("moov"), &ReadMovie},
    {FourCC("ftyp"), &ReadFileType},
    {FourCC("prfl"), &ReadProfile},
    {0, nullptr},
};

} // namespace

int MovieUserDataResize(Movie *movie, uint32_t newLength) {
    const media::ClientHeap heap = HeapOf(movie);
    MovieUserData *old = movie->userData;
    const size_t used = sizeof(MovieUserData) + old->size;
    if (newLength < used + 8) return kErrMalformed;
    void *block = nullptr;
    if (heap.allocate(false, newLength, &block) != 0 || !block) return kErrMalformed;
    auto *bytes = static_cast<uint8_t *>(block);
    std::memcpy(bytes, old, used);
    // Everything after the data reads as zero, whatever the allocator left there.
    std::memset(bytes + used, 0, newLength - used);
    heap.release(old);
    movie->userData = static_cast<MovieUserData *>(block);
    return 0;
}

} // namespace movie

using namespace movie;

extern "C" int MovieNew(Movie **out, uint8_t lean, ReadProc readProc, void *readRefcon, AllocProc allocProc,
                        FreeProc freeProc, void *allocRefcon) {
    *out = nullptr;
    const media::ClientHeap heap{allocProc, freeProc, allocRefcon};
    void *block = nullptr;
    if (int err = heap.allocate(true, sizeof(MovieParser), &block)) return err;
    Movie *movie = &static_cast<MovieParser *>(block)->movie;
    movie->allocProc = allocProc;
    movie->freeProc = freeProc;
    movie->allocRefcon = allocRefcon;
    movie->timeScale = 600;
    movie->readProc = readProc;
    movie->readRefcon = readRefcon;
    movie->lean = lean ? 1 : 0;
    const int err = MovieWalkAtoms(movie, 0, INT64_MAX, kFileTable);
    if (err != 0) {
        MovieDispose(movie);
        return err;
    }
    movie->currentTrack = nullptr;
    movie->currentMedia = nullptr;
    movie->currentReference = nullptr;
    *out = movie;
    return 0;
}

extern "C" void MovieDispose(Movie *movie) {
    if (!movie) return;
    while (movie->tracks) MovieTrackDispose(movie->tracks);
    const media::ClientHeap heap = HeapOf(movie);
    while (MovieReferenceEntry *entry = movie->references) {
        movie->references = entry->next;
        heap.release(entry->url);
        heap.release(entry);
    }
    heap.release(movie->compatibleBrands);
    heap.release(movie->profile);
    heap.release(movie->userData);
    heap.release(movie);
}
