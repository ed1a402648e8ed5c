// The atom walk, the dispatch tables and the handlers that build the movie, track, media
// and sample-table model (user data and reference movies have sources of their own).
// Sizes from the file are 64-bit and untrusted: every block is sized by a checked
// narrowing, and no handler reads a field past its atom payload.
#include <cstdint>
#include <type_traits>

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

namespace {

void MovieMediaDispose(Movie *movie, MovieMedia *media) {
    if (!media) return;
    const media::ClientHeap heap = HeapOf(movie);
    heap.releaseList(media->sampleDescriptions);
    heap.releaseList(media->dataReferences);
    heap.release(media->chunkOffsets);
    heap.release(media->chunkOffsets64);
    heap.release(media->sampleSizes);
    heap.release(media->syncSamples);
    heap.release(media->sampleToChunk);
    heap.release(media->timeToSample);
    heap.release(media->compositionOffsets);
    heap.release(media);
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
    LinkLast(movie->tracks, t);
    *track = t;
    return 0;
}

int MovieNewMedia(MovieTrack *track, MovieMedia **media) {
    *media = nullptr;
    Movie *movie = track->movie;
    ClientBlock<MovieMedia> owned(HeapOf(movie));
    // The block carries the table facts behind the record (zero-filled: none yet).
    if (int err = owned.allocate(true, sizeof(MediaParser))) return err;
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

// Releases a track already taken off its movie's list, and everything it owns.
void MovieTrackDispose(MovieTrack *track) {
    Movie *movie = track->movie;
    MovieMediaDispose(movie, track->media);
    const media::ClientHeap heap = HeapOf(movie);
    heap.release(track->edits);
    heap.release(track->edits64);
    heap.release(track->trackReferences);
    heap.release(track->userData);
    heap.release(track);
}

// Converts `count` big-endian words of `width` bytes (4 or 8) in place.
void WordsToNative(void *block, uint64_t count, uint32_t width) {
    auto *p = static_cast<uint8_t *>(block);
    for (uint64_t i = 0; i < count; ++i, p += width) {
        ByteCursor c(p, width);
        if (width == 8) StoreU64(p, c.u64be());
        else StoreU32(p, c.u32be());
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
    ReplaceBlock(movie, movie->compatibleBrands, block);
    movie->compatibleBrandCount = static_cast<uint32_t>(count);
    return 0;
}

int ReadProfile(Movie *movie, uint64_t offset, int64_t size) {
    auto bytes = NarrowSize(size);
    if (!bytes) return kErrMalformed;
    void *block = nullptr;
    if (int err = MovieReadPayload(movie, offset, *bytes, &block)) return err;
    ReplaceBlock(movie, movie->profile, block);
    return 0;
}

// ---- movie ----------------------------------------------------------------------------

// A duration into its 32-bit field (all ones when it does not fit) and its full field.
void SetDuration(uint32_t &duration, uint64_t &duration64, uint64_t value) {
    duration = Clamp32(value);
    duration64 = value;
}

// Version 1 of the header atoms widens the creation and modification times and the
// duration to 64 bits, which moves every field behind them.
int ReadMovieHeader(Movie *movie, uint64_t offset, int64_t size) {
    // Fields past a short payload keep their creation values.
    FixedPrefix<32> p;
    if (int err = p.readWhole(movie, offset, size)) return err;
    const bool wide = p.version() == 1;
    if (auto v = p.u32(wide ? 20 : 12)) movie->timeScale = *v;
    if (auto v = p.time(wide ? 24 : 16, wide)) SetDuration(movie->duration, movie->duration64, *v);
    return 0;
}

// ---- tracks ---------------------------------------------------------------------------

int ReadTrackHeader(Movie *movie, uint64_t offset, int64_t size) {
    MovieTrack *track = movie->currentTrack;
    FixedPrefix<96> p;
    if (int err = p.readWhole(movie, offset, size)) return err;
    // Fields past a short payload keep their creation values.
    if (p.length >= 4) track->enabled = (p.bytes[3] & 1) ? 1 : 0;
    const bool wide = p.version() == 1;
    const size_t after = wide ? 12 : 0; // what the wider times add before the later fields
    if (auto v = p.u32(wide ? 20 : 12)) track->trackID = *v;
    if (auto v = p.time(wide ? 28 : 20, wide)) SetDuration(track->duration, track->duration64, *v);
    if (auto v = p.u16(36 + after)) track->volume = static_cast<int16_t>(*v);
    for (size_t i = 0; i < 9; ++i)
        if (auto v = p.u32(40 + after + 4 * i)) track->matrix[i] = static_cast<int32_t>(*v);
    if (auto v = p.u16(76 + after)) track->width = static_cast<int16_t>(*v);
    if (auto v = p.u16(80 + after)) track->height = static_cast<int16_t>(*v);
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

// A table of `Entry` records (32-bit words, or one 64-bit word) read as above, converted
// to native order and put in place of `field`, with its entry count.
template <typename Entry>
int ReadNativeTable(Movie *movie, uint64_t offset, int64_t size, uint32_t fixed, Entry *&field, uint32_t &count) {
    constexpr uint32_t wordWidth = std::is_same_v<Entry, uint64_t> ? 8 : 4;
    static_assert(sizeof(Entry) % wordWidth == 0);
    Table t;
    if (int err = ReadTable(movie, offset, size, fixed, sizeof(Entry), &t)) return err;
    WordsToNative(t.block, t.count * (sizeof(Entry) / wordWidth), wordWidth);
    ReplaceBlock(movie, field, t.block);
    count = static_cast<uint32_t>(t.count);
    return 0;
}

// Both edit arrays are filled whatever the version: `edits` with the values that fit in 32
// bits, `edits64` whole. A version-0 media time is signed, so an empty edit's -1 reads -1
// in `edits64` and 0xFFFFFFFF in `edits`.
int ReadEditList(Movie *movie, uint64_t offset, int64_t size) {
    MovieTrack *track = movie->currentTrack;
    const media::ClientHeap heap = HeapOf(movie);
    // The table's size is checked before anything is read.
    if (size < 8 || !NarrowSize(size - 8)) return kErrMalformed;
    uint8_t version = 0;
    if (int err = ReadBytes(movie, offset, &version, 1)) return err;
    const bool wide = version == 1;
    const uint32_t entryWidth = wide ? 20 : 12;
    Table t;
    if (int err = ReadTable(movie, offset, size, 8, entryWidth, &t)) return err;
    ClientBlock<> raw(heap, static_cast<uint8_t *>(t.block));
    const uint32_t count = static_cast<uint32_t>(t.count % 65536); // the count is held in 16 bits
    ClientBlock<MovieEdit64> full(heap);
    if (int err = full.allocate(true, count * uint32_t{sizeof(MovieEdit64)})) return err;
    ClientBlock<MovieEdit> narrow(heap);
    if (wide) {
        if (int err = narrow.allocate(true, count * uint32_t{sizeof(MovieEdit)})) return err;
    } else {
        // Version 0 entries are the 32-bit records already: converted in place.
        WordsToNative(raw.get(), uint64_t(count) * 3, 4);
        narrow = ClientBlock<MovieEdit>(heap, reinterpret_cast<MovieEdit *>(raw.release()));
    }
    for (uint32_t i = 0; i < count; ++i) {
        MovieEdit64 &edit = full.get()[i];
        if (wide) {
            ByteCursor c(raw.get() + size_t(i) * entryWidth, entryWidth);
            edit.segmentDuration = c.u64be();
            edit.mediaTime = static_cast<int64_t>(c.u64be());
            edit.mediaRate = c.u32be();
            narrow.get()[i] = MovieEdit{Clamp32(edit.segmentDuration), Clamp32(edit.mediaTime), edit.mediaRate};
        } else {
            const MovieEdit &e = narrow.get()[i];
            edit.segmentDuration = e.segmentDuration;
            edit.mediaTime = static_cast<int32_t>(e.mediaTime);
            edit.mediaRate = e.mediaRate;
        }
    }
    ReplaceBlock(movie, track->edits, narrow.release());
    ReplaceBlock(movie, track->edits64, full.release());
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
    ReplaceBlock(movie, track->trackReferences, block);
    track->trackReferenceSize = *bytes;
    return 0;
}

// ---- media ----------------------------------------------------------------------------

int ReadMediaHeader(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    FixedPrefix<36> p; // a version-0 payload is 24 bytes: only those are read
    if (int err = p.read(movie, offset, size)) return err;
    const bool wide = p.version() == 1;
    if (auto v = p.u32(wide ? 20 : 12)) media->timeScale = *v;
    if (auto v = p.time(wide ? 24 : 16, wide)) SetDuration(media->duration, media->duration64, *v);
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
    LinkLast(media->dataReferences, node);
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
    return ReadNativeTable(movie, offset, size, 8, media->timeToSample, media->timeToSampleCount);
}

int ReadSampleToChunk(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    return ReadNativeTable(movie, offset, size, 8, media->sampleToChunk, media->sampleToChunkCount);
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
    if ((size - 12) / 4 != 0) {
        if (int err = ReadNativeTable(movie, offset, size, 12, media->sampleSizes, media->sampleSizeCount)) return err;
    } else {
        // No table: the one size applies to every sample.
        ClientBlock<uint32_t> one(HeapOf(movie));
        if (int err = one.allocate(true, 4)) return err;
        *one.get() = sampleSize;
        ReplaceBlock(movie, media->sampleSizes, one.release());
        media->sampleSizeCount = 1;
    }
    media->sampleCount = sampleCount;
    TableFactsOf(media).sampleSize = sampleSize;
    return 0;
}

int ReadSyncSamples(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    TableFactsOf(media).hasSyncTable = 1; // even empty: then no sample is a key
    if ((size - 8) / 4 == 0) return 0;    // no entries: nothing is read or stored
    return ReadNativeTable(movie, offset, size, 8, media->syncSamples, media->syncSampleCount);
}

int ReadChunkOffsets(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    TableFactsOf(media).wideChunkOffsetsLast = 0;
    return ReadNativeTable(movie, offset, size, 8, media->chunkOffsets, media->chunkCount);
}

int ReadChunkOffsets64(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    TableFactsOf(media).wideChunkOffsetsLast = 1;
    return ReadNativeTable(movie, offset, size, 8, media->chunkOffsets64, media->chunkCount);
}

int ReadCompositionOffsets(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    const int64_t count = (size - 8) / 8;
    if (count == 0) return 0;
    if (count == 1) {
        // Not stored in the record, but it still moves every sample's composition time.
        uint8_t entry[8];
        if (int err = ReadBytes(movie, offset + 8, entry, 8)) return err;
        ByteCursor c(entry, sizeof entry);
        MediaTableFacts &facts = TableFactsOf(media);
        facts.singleOffset.sampleCount = c.u32be();
        facts.singleOffset.compositionOffset = c.u32be();
        facts.hasSingleOffset = 1;
        return 0;
    }
    return ReadNativeTable(movie, offset, size, 8, media->compositionOffsets, media->compositionOffsetCount);
}

// 'cslg': only the composition-to-decode shift, the first field (32 bits in version 0, 64
// in version 1), is kept; the walk moves decode times back by it. One too short is passed
// over, as an unknown atom is.
int ReadCompositionShift(Movie *movie, uint64_t offset, int64_t size) {
    FixedPrefix<12> p;
    if (int err = p.read(movie, offset, size)) return err;
    const bool wide = p.version() == 1;
    std::optional<int64_t> shift;
    if (wide) {
        if (auto v = p.u64(4)) shift = static_cast<int64_t>(*v);
    } else if (auto v = p.u32(4)) {
        shift = static_cast<int32_t>(*v);
    }
    if (!shift) return 0; // too short to say anything: as before the atom was read
    MediaTableFacts &facts = TableFactsOf(movie->currentMedia);
    facts.compositionShift = *shift;
    facts.hasCompositionShift = 1;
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
    {FourCC("cslg"), &ReadCompositionShift},
    {0, nullptr},
};
constexpr size_t kLeanSampleTableStart = 3;
static_assert(kSampleTableTable[kLeanSampleTableStart].type == FourCC("stsd"));

constexpr MovieAtomHandler kSampleDescriptionEntryTable[] = {{kAnyAtom, &MovieReadSampleDescription}, {0, nullptr}};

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
    {FourCC("tkhd"), &ReadTrackHeader}, {FourCC("edts"), &ReadEdits},         {FourCC("tref"), &ReadTrackReferences},
    {FourCC("mdia"), &ReadMedia},       {FourCC("udta"), &ReadTrackUserData}, {0, nullptr},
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
    {FourCC("mvex"), &NoteMovieExtends},
    {0, nullptr},
};

int ReadMovie(Movie *movie, uint64_t offset, int64_t size) {
    const int err = MovieWalkAtoms(movie, offset, size, kMovieTable);
    if (err == 0) ReadMovieExtends(movie);
    movie->done = 1;
    movie->movieEnd = offset + static_cast<uint64_t>(size);
    if (err == 0 && movie->duration64 == 0) {
        uint64_t longest = 0;
        for (const MovieTrack *t = movie->tracks; t; t = t->next)
            if (t->enabled && t->duration64 > longest) longest = t->duration64;
        SetDuration(movie->duration, movie->duration64, longest);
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
    while (MovieTrack *track = movie->tracks) {
        movie->tracks = track->next;
        MovieTrackDispose(track);
    }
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
