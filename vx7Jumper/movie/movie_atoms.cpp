// The atom walk, the dispatch tables and the handlers that build the movie, track, media
// and sample-table model (user data and reference movies have sources of their own).
// Sizes from the file are 64-bit and untrusted: every block is sized by a checked
// narrowing, and no handler reads a field past its atom payload.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "movie_internal.h"

using media::ByteCursor;
using media::CheckedTableSize;
using media::ClientBlock;
using media::NarrowSize;

namespace movie {

// Every read of the file passes through here. A zero size succeeds without calling the client's
// callback, so an empty payload needs no special case in the handlers; any nonzero result of the
// callback travels up as the error.
int ReadBytes(Movie *movie, uint64_t offset, void *buffer, uint32_t size) {
    if (size == 0) return 0;
    return movie->readProc(movie->readRefcon, buffer, offset, size);
}

int ConfirmBytes(Movie *movie, uint64_t offset, uint64_t size) {
    const AtomSource &source = ParserOf(movie)->source;
    if (source.knowsInputSize())
        return offset <= source.inputSize && size <= source.inputSize - offset ? 0 : kAtomCutShort;
    if (size <= kUnconfirmedBlockLimit) return 0;
    uint8_t last = 0;
    return ReadBytes(movie, offset + size - 1, &last, 1);
}

bool ChargeRecord(Movie *movie, uint64_t bytes, uint64_t atomBytes) {
    MovieParser *parser = ParserOf(movie);
    if (atomBytes >= (bytes + 1) / 2) return true;
    bytes -= 2 * atomBytes;
    if (bytes > kRecordBytesLimit - parser->recordBytes) return false;
    parser->recordBytes += bytes;
    return true;
}

int MovieReadPayload(Movie *movie, uint64_t offset, uint32_t size, void **block) {
    *block = nullptr;
    if (int err = ConfirmBytes(movie, offset, size)) return err;
    ClientBlock<> owned(HeapOf(movie));
    if (int err = owned.allocate(true, size)) return err;
    if (int err = ReadBytes(movie, offset, owned.get(), size)) return err;
    *block = owned.release();
    return 0;
}

namespace {

// Containers whose contents a tolerant open keeps up to where the input cuts them: the movie
// and its user data, item by item. A cut track is not whole, and is left out.
bool KeptWhenCut(uint32_t type) {
    return type == FourCC("moov") || type == FourCC("udta") || type == FourCC("meta") || type == FourCC("ilst");
}

// Whether a tolerant open reads on past a malformed atom (or an atom's malformed contents),
// and what it costs: the track's samples, the user data's later items, or the rest of
// 'moov'. A failed procedure is never malformed, and before 'moov' nothing is kept.
bool AbsorbMalformed(Movie *movie, int depth) {
    MovieParser *parser = ParserOf(movie);
    if (!parser->tolerant || parser->procedureFailed) return false;
    if (parser->openTrack)
        parser->openTrack->damage |= parser->inDescriptions ? kMovieDamageDescription : kMovieDamageTables;
    else if (parser->inUserData) movie->damage |= kMovieDamageUserData;
    else if (depth > 0) movie->damage |= kMovieDamageMovie;
    else return false;
    return true;
}

// A cut that a tolerant open keeps: the input ended inside 'moov'.
int CutShort(Movie *movie) {
    MovieParser *parser = ParserOf(movie);
    if (parser->tolerant && !parser->procedureFailed) movie->damage |= kMovieDamageCutShort;
    return kAtomCutShort;
}

} // namespace

int WalkAtoms(Movie *movie, AtomCursor atoms, const MovieAtomHandler *table) {
    MovieParser *parser = ParserOf(movie);
    for (;;) {
        if (movie->done) return 0;
        AtomHeader atom;
        const int r = atoms.next(&atom);
        if (r == kAtomsEnd) return 0;
        bool cut = false;
        if (r == kAtomCutShort && parser->tolerant && !parser->procedureFailed && atom.headerLength != 0 &&
            KeptWhenCut(atom.type)) {
            // Its handler reads what the input holds of it: a child that the cut reaches is
            // cut short in turn, the atoms before it are whole.
            cut = true;
        } else if (r == kAtomCutShort) {
            return CutShort(movie);
        } else if (r != 0) {
            // The rest of this container cannot be walked.
            if (r == kAtomMalformed && AbsorbMalformed(movie, atoms.depth())) return 0;
            return r;
        }
        for (const MovieAtomHandler *row = table; row->type != 0; ++row) {
            if (row->type != atom.type && row->type != kAnyAtom) continue;
            parser->atom = atom;
            ++parser->depth;
            const int err = row->handler(movie, atom.payloadOffset(), static_cast<int64_t>(atom.payloadSize()));
            --parser->depth;
            // On with the next atom; a reference movie that is no plain URL is left out as a
            // malformed atom is.
            if ((err == kErrMalformed || err == kErrNotPlainURL) && AbsorbMalformed(movie, atoms.depth())) break;
            if (err == kAtomCutShort && !parser->procedureFailed) return CutShort(movie);
            if (err != 0) return err;
            break;
        }
        if (cut) return CutShort(movie);
    }
}

int MovieWalkAtoms(Movie *movie, uint64_t offset, int64_t size, const MovieAtomHandler *table) {
    MovieParser *parser = ParserOf(movie);
    if (size < 8) return 0;
    const uint64_t end =
        static_cast<uint64_t>(size) > UINT64_MAX - 1 - offset ? UINT64_MAX - 1 : offset + static_cast<uint64_t>(size);
    return WalkAtoms(movie, AtomCursor(parser->source, offset, end, parser->depth), table);
}

namespace {

// Releases the sample tables and forgets what they said: the media has no samples.
void MovieMediaDropTables(Movie *movie, MovieMedia *media) {
    const media::ClientHeap heap = HeapOf(movie);
    for (auto *table :
         {static_cast<void *>(media->chunkOffsets), static_cast<void *>(media->chunkOffsets64),
          static_cast<void *>(media->sampleSizes), static_cast<void *>(media->syncSamples),
          static_cast<void *>(media->sampleToChunk), static_cast<void *>(media->timeToSample),
          static_cast<void *>(media->compositionOffsets), static_cast<void *>(TableFactsOf(media).compactSizes)})
        heap.release(table);
    media->chunkOffsets = nullptr;
    media->chunkOffsets64 = nullptr;
    media->sampleSizes = nullptr;
    media->syncSamples = nullptr;
    media->sampleToChunk = nullptr;
    media->timeToSample = nullptr;
    media->compositionOffsets = nullptr;
    media->chunkCount = media->sampleSizeCount = media->sampleCount = media->syncSampleCount = 0;
    media->sampleToChunkCount = media->timeToSampleCount = media->compositionOffsetCount = 0;
    TableFactsOf(media) = MediaTableFacts{};
}

void MovieMediaDispose(Movie *movie, MovieMedia *media) {
    if (!media) return;
    const media::ClientHeap heap = HeapOf(movie);
    heap.releaseList(media->sampleDescriptions);
    heap.releaseList(media->dataReferences);
    heap.release(TableFactsOf(media).compactSizes);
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
    LinkLast(movie->tracks, ParserOf(movie)->lastTrack, t);
    *track = t;
    return 0;
}

int MovieNewMedia(MovieTrack *track, MovieMedia **media) {
    *media = nullptr;
    Movie *movie = track->movie;
    ClientBlock<MovieMedia> owned(HeapOf(movie));
    // The block carries the table facts behind the record (none yet).
    if (int err = owned.allocate(true, sizeof(MediaParser))) return err;
    MovieMedia *m = &(new (owned.release()) MediaParser{})->media;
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
    // The movie is fetched first because it supplies the heap for every release below, and `track`
    // itself is freed last.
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
    // Each word is loaded completely before it is stored back over the same bytes, so the
    // conversion needs no second buffer. Bytes beyond `count` words are left as they were.
    for (uint64_t i = 0; i < count; ++i, p += width) {
        ByteCursor c(p, width);
        if (width == 8) StoreU64(p, c.u64be());
        else StoreU32(p, c.u32be());
    }
}

// ---- top level ------------------------------------------------------------------------

int ReadFileType(Movie *movie, uint64_t offset, int64_t size) {
    // The brand stays zero when the payload is too short to hold one.
    uint8_t brand[4] = {};
    if (size >= 4) {
        if (int err = ReadBytes(movie, offset, brand, 4)) return err;
    }
    movie->majorBrand = LoadBE32(brand);
    if (size <= 8) return 0;
    // The first 8 bytes are the major brand and the minor version; the rest are compatible brands
    // of 4 bytes each. A payload of 20 bytes gives (20 - 8) / 4 = 3 brands, and a trailing partial
    // brand is dropped.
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

// Keeps the payload as raw bytes in file order; no word of it is converted here.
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
    // Version 0 has 4 bytes of version and flags and two 4-byte times, which puts the time scale
    // at 12 and the duration at 16. With 8-byte times they move to 4 + 8 + 8 = 20 and to 24, and
    // the wide duration ends at byte 32, the size of the prefix.
    if (auto v = p.u32(wide ? 20 : 12)) movie->timeScale = *v;
    if (auto v = p.time(wide ? 24 : 16, wide)) SetDuration(movie->duration, movie->duration64, *v);
    return 0;
}

// ---- tracks ---------------------------------------------------------------------------

int ReadTrackHeader(Movie *movie, uint64_t offset, int64_t size) {
    MovieTrack *track = movie->currentTrack;
    // 96 bytes reach the end of the widest layout: in version 1 the height starts at 80 + 12 = 92
    // and takes 4 bytes.
    FixedPrefix<96> p;
    if (int err = p.readWhole(movie, offset, size)) return err;
    // Fields past a short payload keep their creation values.
    if (p.length >= 4) track->enabled = (p.bytes[3] & 1) ? 1 : 0;
    const bool wide = p.version() == 1;
    const size_t after = wide ? 12 : 0; // what the wider times add before the later fields
    // Only two widened times precede the track ID, so it moves by 8, from 12 to 20. The duration
    // follows 4 reserved bytes, at 20 or 28. Being wide itself, it pushes everything after it by
    // 12 in all.
    if (auto v = p.u32(wide ? 20 : 12)) track->trackID = *v;
    if (auto v = p.time(wide ? 28 : 20, wide)) SetDuration(track->duration, track->duration64, *v);
    if (auto v = p.u16(36 + after)) track->volume = static_cast<int16_t>(*v);
    // Each entry is tested on its own, so a payload that ends inside the matrix replaces the
    // entries it holds and leaves the others at their identity values.
    for (size_t i = 0; i < 9; ++i)
        if (auto v = p.u32(40 + after + 4 * i)) track->matrix[i] = static_cast<int32_t>(*v);
    // Width and height are 16.16 fixed-point in the file; reading the first two bytes takes the
    // whole part and drops the fraction.
    if (auto v = p.u16(76 + after)) track->width = static_cast<int16_t>(*v);
    if (auto v = p.u16(80 + after)) track->height = static_cast<int16_t>(*v);
    return 0;
}

// Reads the table that fills the payload after `fixed` bytes, whose entry count (when the
// table states one) is the u32 just before the entries.
// MovieNew: the count comes from the payload size, and the whole rest is read so that no
// entry is ever converted outside it; the count the table states is read with the entries
// (one read) and kept in `stated` for the sample walk.
// MovieOpen: the stated count, which must fit in the payload; only those entries are read.
struct Table {
    void *block = nullptr;
    uint64_t count = 0;
    uint32_t stated = 0;
};

int ReadTable(Movie *movie, uint64_t offset, int64_t size, uint32_t fixed, uint32_t entryWidth, Table *table,
              bool statesCount = true) {
    if (size < static_cast<int64_t>(fixed)) return kErrMalformed;
    auto bytes = NarrowSize(size - static_cast<int64_t>(fixed));
    if (!bytes) return kErrMalformed;
    // A table too long for its count to come along in one block states no limit to MovieNew;
    // nor does one without entries, whose count is not read (a fragmented movie's tables are
    // empty: they cost no read, as before).
    if (!statesCount || (!ParserOf(movie)->counted && (*bytes == 0 || *bytes > 0xFFFFFFFFu - 4))) {
        if (int err = MovieReadPayload(movie, offset + fixed, *bytes, &table->block)) return err;
        table->count = *bytes / entryWidth;
        table->stated = UINT32_MAX;
        return 0;
    }
    if (ParserOf(movie)->counted) {
        uint8_t count[4];
        if (int err = ReadBytes(movie, offset + fixed - 4, count, 4)) return err;
        table->stated = LoadBE32(count);
        if (table->stated > *bytes / entryWidth) return kErrMalformed; // more entries than the atom holds
        table->count = table->stated;
        return MovieReadPayload(movie, offset + fixed, table->stated * entryWidth, &table->block);
    }
    // The count and the entries in one read, then the entries moved to the block's start.
    void *block = nullptr;
    if (int err = MovieReadPayload(movie, offset + fixed - 4, *bytes + 4, &block)) return err;
    auto *p = static_cast<uint8_t *>(block);
    table->stated = LoadBE32(p);
    std::memmove(p, p + 4, *bytes);
    std::memset(p + *bytes, 0, 4);
    table->block = block;
    table->count = *bytes / entryWidth;
    return 0;
}

// A table of `Entry` records (32-bit words, or one 64-bit word) read as above, converted
// to native order and put in place of `field`, with its entry count.
// `stated` receives the count the table states (the stored count for a table that states
// none).
template <typename Entry>
int ReadNativeTable(Movie *movie, uint64_t offset, int64_t size, uint32_t fixed, Entry *&field, uint32_t &count,
                    uint32_t *stated = nullptr) {
    constexpr uint32_t wordWidth = std::is_same_v<Entry, uint64_t> ? 8 : 4;
    static_assert(sizeof(Entry) % wordWidth == 0);
    Table t;
    if (int err = ReadTable(movie, offset, size, fixed, sizeof(Entry), &t, stated != nullptr)) return err;
    WordsToNative(t.block, t.count * (sizeof(Entry) / wordWidth), wordWidth);
    ReplaceBlock(movie, field, t.block);
    count = static_cast<uint32_t>(t.count);
    if (stated) *stated = t.stated;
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
    const bool counted = ParserOf(movie)->counted;
    if (int err = ReadTable(movie, offset, size, 8, entryWidth, &t, counted)) return err;
    ClientBlock<> raw(heap, static_cast<uint8_t *>(t.block));
    // The count is held in 16 bits: MovieNew keeps it modulo 65536, MovieOpen has no room for more.
    if (counted && t.count > 0xFFFF) return kErrMalformed;
    const uint32_t count = static_cast<uint32_t>(t.count % 65536);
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

// Stores the whole payload in file order together with its size; the references inside are not
// parsed or converted here.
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

// MovieReadSampleDescription uses this handler type to choose the video, sound or common
// conversion. It has effect only for descriptions read after it, so 'hdlr' must come before 'minf'
// in the file; until then the type is 0 and just the common fields are converted.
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
    if (!ChargeRecord(movie, *bytes, uint64_t(size) + CurrentAtom(movie).headerLength)) return 0;
    if (int err = ConfirmBytes(movie, offset + 4, *length)) return err;
    ClientBlock<MovieDataReference> owned(HeapOf(movie));
    if (int err = owned.allocate(true, *bytes)) return err;
    if (int err = ReadBytes(movie, offset + 4, owned.get() + 1, *length)) return err;
    MovieDataReference *node = owned.release();
    node->flags = LoadBE32(flags);
    node->type = type;
    node->size = *length;
    LinkLast(media->dataReferences, MediaParserOf(media)->lastDataReference, node);
    return 0;
}

constexpr MovieAtomHandler kDataReferenceEntryTable[] = {{kAnyAtom, &ReadDataReferenceEntry}, {0, nullptr}};

// Skips version, flags and the stored entry count, which is not consulted: the walk finds the
// entries by their own sizes. A payload shorter than 8 bytes gives a negative size, and the walk
// returns at once with no entries.
int ReadDataReferences(Movie *movie, uint64_t offset, int64_t size) {
    return MovieWalkAtoms(movie, offset + 8, size - 8, kDataReferenceEntryTable);
}

constexpr MovieAtomHandler kDataInformationTable[] = {{FourCC("dref"), &ReadDataReferences}, {0, nullptr}};

int ReadDataInformation(Movie *movie, uint64_t offset, int64_t size) {
    return MovieWalkAtoms(movie, offset, size, kDataInformationTable);
}

int ReadTimeToSample(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    return ReadNativeTable(movie, offset, size, 8, media->timeToSample, media->timeToSampleCount,
                           &TableFactsOf(media).timeToSampleCount);
}

int ReadSampleToChunk(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    return ReadNativeTable(movie, offset, size, 8, media->sampleToChunk, media->sampleToChunkCount,
                           &TableFactsOf(media).sampleToChunkCount);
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
    if (ParserOf(movie)->counted) {
        // By its count: no table when every sample has the one size.
        if (sampleSize == 0) {
            const auto bytes = CheckedTableSize(sampleCount, 4);
            if (!bytes || *bytes > static_cast<uint64_t>(size - 12)) return kErrMalformed; // past the atom
            void *block = nullptr;
            if (int err = MovieReadPayload(movie, offset + 12, *bytes, &block)) return err;
            WordsToNative(block, sampleCount, 4);
            ReplaceBlock(movie, media->sampleSizes, block);
            media->sampleSizeCount = sampleCount;
        } else {
            ClientBlock<uint32_t> one(HeapOf(movie));
            if (int err = one.allocate(true, 4)) return err;
            *one.get() = sampleSize;
            ReplaceBlock(movie, media->sampleSizes, one.release());
            media->sampleSizeCount = 1;
        }
    } else if ((size - 12) / 4 != 0) {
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
    MediaTableFacts &facts = TableFactsOf(media);
    facts.hasSyncTable = 1; // even empty: then no sample is a key
    if (ParserOf(movie)->counted) {
        Table t;
        if (int err = ReadTable(movie, offset, size, 8, 4, &t)) return err;
        ClientBlock<uint32_t> table(HeapOf(movie), static_cast<uint32_t *>(t.block));
        if (t.count == 0) return 0; // no entries: nothing is stored
        WordsToNative(table.get(), t.count, 4);
        ReplaceBlock(movie, media->syncSamples, table.release());
        media->syncSampleCount = facts.syncSampleCount = t.stated;
        return 0;
    }
    if ((size - 8) / 4 == 0) return 0; // no entries: nothing is read or stored
    return ReadNativeTable(movie, offset, size, 8, media->syncSamples, media->syncSampleCount, &facts.syncSampleCount);
}

int ReadChunkOffsets(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    TableFactsOf(media).wideChunkOffsetsLast = 0;
    return ReadNativeTable(movie, offset, size, 8, media->chunkOffsets, media->chunkCount,
                           &TableFactsOf(media).chunkCount);
}

int ReadChunkOffsets64(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    TableFactsOf(media).wideChunkOffsetsLast = 1;
    return ReadNativeTable(movie, offset, size, 8, media->chunkOffsets64, media->chunkCount,
                           &TableFactsOf(media).chunkCount);
}

int ReadCompositionOffsets(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    MediaTableFacts &facts = TableFactsOf(media);
    int64_t count = (size - 8) / 8; // 0 also for a payload of 1 to 7 bytes, as MovieNew reads it
    uint8_t entry[12];
    if (ParserOf(movie)->counted && size >= 8) {
        if (int err = ReadBytes(movie, offset + 4, entry, 4)) return err;
        const uint32_t stated = LoadBE32(entry);
        if (stated > count) return kErrMalformed; // more entries than the atom holds
        count = stated;
    }
    if (count == 0) return 0;
    if (count == 1) {
        // Not stored in the record, but it still moves every sample's composition time. The
        // count is read with the entry.
        if (int err = ReadBytes(movie, offset + 4, entry, 12)) return err;
        ByteCursor c(entry, sizeof entry);
        facts.compositionOffsetCount = c.u32be();
        facts.singleOffset.sampleCount = c.u32be();
        facts.singleOffset.compositionOffset = c.u32be();
        facts.hasSingleOffset = 1;
        return 0;
    }
    return ReadNativeTable(movie, offset, size, 8, media->compositionOffsets, media->compositionOffsetCount,
                           &facts.compositionOffsetCount);
}

// 'stz2': compact sample sizes of 4, 8 or 16 bits (two 4-bit sizes a byte, the first in the
// high half), expanded to 32-bit sizes. MovieOpen puts them in the public table; MovieNew,
// whose model knows no 'stz2', keeps them for the sample walk only. A table that states
// more sizes than it holds, or a field size other than these, is malformed for MovieOpen
// and left unread for MovieNew, which opened such a file before it knew the atom.
int ReadCompactSampleSizes(Movie *movie, uint64_t offset, int64_t size) {
    MovieMedia *media = movie->currentMedia;
    const bool counted = ParserOf(movie)->counted;
    if (size < 12) return counted ? kErrMalformed : 0;
    uint8_t header[12];
    if (int err = ReadBytes(movie, offset, header, 12)) return err;
    const uint32_t fieldSize = header[7];
    const uint32_t count = LoadBE32(header + 8);
    const uint64_t bytes = (uint64_t{count} * fieldSize + 7) / 8;
    if ((fieldSize != 4 && fieldSize != 8 && fieldSize != 16) || bytes > static_cast<uint64_t>(size - 12))
        return counted ? kErrMalformed : 0;
    // The sizes (8 bytes for each packed byte at most, all of them backed by the atom's
    // bytes), expanded from the packed fields read in steps.
    auto sizeBytes = CheckedTableSize(count, 4);
    if (!sizeBytes) return counted ? kErrMalformed : 0;
    if (int err = ConfirmBytes(movie, offset + 12, bytes)) return err;
    ClientBlock<uint32_t> sizes(HeapOf(movie));
    if (int err = sizes.allocate(false, *sizeBytes)) return err;
    uint8_t step[4096];
    uint32_t given = 0;
    for (uint64_t done = 0; done < bytes;) {
        const uint32_t n = static_cast<uint32_t>(bytes - done < sizeof step ? bytes - done : sizeof step);
        if (int err = ReadBytes(movie, offset + 12 + done, step, n)) return err;
        for (uint32_t i = 0; i < n && given < count; ++i) {
            if (fieldSize == 4) {
                sizes.get()[given++] = step[i] >> 4;
                if (given < count) sizes.get()[given++] = step[i] & 0xF;
            } else if (fieldSize == 8) {
                sizes.get()[given++] = step[i];
            } else if (i + 1 < n) { // n is even: the steps keep 16-bit fields whole
                sizes.get()[given++] = uint32_t{step[i]} << 8 | step[i + 1];
                ++i;
            }
        }
        done += n;
    }
    MediaTableFacts &facts = TableFactsOf(media);
    if (counted) {
        ReplaceBlock(movie, media->sampleSizes, sizes.release());
        media->sampleSizeCount = count;
        media->sampleCount = count;
        facts.sampleSize = 0;
    } else {
        ReplaceBlock(movie, facts.compactSizes, sizes.release());
        facts.compactSizeCount = count;
    }
    return 0;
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

// With `lean` the walk starts at the 'stsd' row, leaving out the largest tables.
constexpr MovieAtomHandler kSampleTableTable[] = {
    {FourCC("stts"), &ReadTimeToSample},
    {FourCC("stsc"), &ReadSampleToChunk},
    {FourCC("stsz"), &ReadSampleSizes},
    {FourCC("stz2"), &ReadCompactSampleSizes},
    {FourCC("stsd"), &ReadSampleDescriptions},
    {FourCC("stss"), &ReadSyncSamples},
    {FourCC("stco"), &ReadChunkOffsets},
    {FourCC("co64"), &ReadChunkOffsets64},
    {FourCC("ctts"), &ReadCompositionOffsets},
    {FourCC("cslg"), &ReadCompositionShift},
    {0, nullptr},
};
constexpr size_t kLeanSampleTableStart = 4;
static_assert(kSampleTableTable[kLeanSampleTableStart].type == FourCC("stsd"));

// The type of an entry is its data format, which is open-ended, so any type is accepted and the
// handler takes it from the current atom.
constexpr MovieAtomHandler kSampleDescriptionEntryTable[] = {{kAnyAtom, &MovieReadSampleDescription}, {0, nullptr}};

int ReadSampleDescriptions(Movie *movie, uint64_t offset, int64_t size) {
    MovieParser *parser = ParserOf(movie);
    parser->inDescriptions = true;
    const int err = MovieWalkAtoms(movie, offset + 8, size - 8, kSampleDescriptionEntryTable);
    parser->inDescriptions = false;
    return err;
}

int ReadSampleTable(Movie *movie, uint64_t offset, int64_t size) {
    // In a lean parse the skipped atoms match no row, so the media keeps its zero-filled
    // time-to-sample, sample-to-chunk and sample-size fields, and `sampleCount` stays 0.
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
    if (!ChargeRecord(movie, sizeof(MediaParser), uint64_t(size) + CurrentAtom(movie).headerLength)) return 0;
    MovieMedia *media = nullptr;
    if (int err = MovieNewMedia(movie->currentTrack, &media)) return err;
    movie->currentMedia = media;
    return MovieWalkAtoms(movie, offset, size, kMediaTable);
}

constexpr MovieAtomHandler kTrackTable[] = {
    {FourCC("tkhd"), &ReadTrackHeader}, {FourCC("edts"), &ReadEdits},         {FourCC("tref"), &ReadTrackReferences},
    {FourCC("mdia"), &ReadMedia},       {FourCC("udta"), &ReadTrackUserData}, {0, nullptr},
};

// A tolerant open keeps a track whose tables or descriptions are malformed, without its
// samples, and leaves out a track that the input cuts.
int ReadTrack(Movie *movie, uint64_t offset, int64_t size) {
    MovieParser *parser = ParserOf(movie);
    MovieTrack *before = parser->lastTrack;
    if (!ChargeRecord(movie, sizeof(MovieTrack), uint64_t(size) + CurrentAtom(movie).headerLength)) return 0;
    MovieTrack *track = nullptr;
    if (int err = MovieNewTrack(movie, &track)) return err;
    movie->currentTrack = track;
    parser->openTrack = track;
    const int err = MovieWalkAtoms(movie, offset, size, kTrackTable);
    parser->openTrack = nullptr;
    if (!parser->tolerant || parser->procedureFailed) return err;
    if (err == kAtomCutShort) {
        if (before) before->next = nullptr;
        else movie->tracks = nullptr;
        parser->lastTrack = before;
        movie->currentTrack = before;
        movie->currentMedia = nullptr;
        MovieTrackDispose(track);
        return err;
    }
    if (track->damage != 0 && track->media) MovieMediaDropTables(movie, track->media);
    return err;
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
    // A 'moov' that a tolerant open cut short is read as far as it goes.
    const bool kept =
        err == 0 || (err == kAtomCutShort && ParserOf(movie)->tolerant && !ParserOf(movie)->procedureFailed);
    if (kept) ReadMovieExtends(movie);
    movie->done = 1;
    movie->movieEnd = offset + static_cast<uint64_t>(size);
    if (kept && movie->duration64 == 0) {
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
    Movie *movie = &(new (block) MovieParser{})->movie;
    movie->allocProc = allocProc;
    movie->freeProc = freeProc;
    movie->allocRefcon = allocRefcon;
    movie->timeScale = 600;
    movie->readProc = readProc;
    movie->readRefcon = readRefcon;
    movie->lean = lean ? 1 : 0;
    MovieParser *parser = ParserOf(movie);
    parser->source = AtomSource{readProc, readRefcon, kUnknownInputSize};
    // No input length: the walk runs until 'moov' has been read or a read fails.
    const int err = WalkAtoms(movie, AtomCursor(parser->source, 0, INT64_MAX), kFileTable);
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

namespace {

// MovieOpen's stand-ins for the client's procedures while it runs: each failure is noted, so
// that a tolerant open never takes it for damage.
int TrackedRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *parser = static_cast<MovieParser *>(refcon);
    const int err = parser->clientRead(parser->clientReadRefcon, buffer, offset, size);
    if (err != 0 && !parser->procedureFailed) {
        parser->procedureFailed = true;
        parser->procedureError = err;
    }
    return err;
}

int TrackedAlloc(void *refcon, int zeroFill, uint32_t size, void **block) {
    auto *parser = static_cast<MovieParser *>(refcon);
    const int err = parser->clientAlloc(parser->clientAllocRefcon, zeroFill, size, block);
    if (err != 0 && !parser->procedureFailed) {
        parser->procedureFailed = true;
        parser->procedureError = err;
    }
    return err;
}

void TrackedFree(void *refcon, void *block) {
    auto *parser = static_cast<MovieParser *>(refcon);
    parser->clientFree(parser->clientAllocRefcon, block);
}

} // namespace

extern "C" int MovieOpen(Movie **out, const MovieOpenOptions *options, ReadProc readProc, void *readRefcon,
                         AllocProc allocProc, FreeProc freeProc, void *allocRefcon) {
    if (!out) return kErrMalformed;
    *out = nullptr;
    // As much of the options as the caller's record holds; the rest reads 0.
    MovieOpenOptions o{};
    if (options) std::memcpy(&o, options, options->size < sizeof o ? options->size : sizeof o);
    const media::ClientHeap heap{allocProc, freeProc, allocRefcon};
    void *block = nullptr;
    if (int err = heap.allocate(true, sizeof(MovieParser), &block)) return err;
    MovieParser *parser = new (block) MovieParser{};
    Movie *movie = &parser->movie;
    parser->clientRead = readProc;
    parser->clientReadRefcon = readRefcon;
    parser->clientAlloc = allocProc;
    parser->clientFree = freeProc;
    parser->clientAllocRefcon = allocRefcon;
    movie->allocProc = &TrackedAlloc;
    movie->freeProc = &TrackedFree;
    movie->allocRefcon = parser;
    movie->readProc = &TrackedRead;
    movie->readRefcon = parser;
    movie->timeScale = 600;
    movie->lean = (o.flags & kMovieOpenLean) ? 1 : 0;
    parser->counted = true;
    parser->tolerant = (o.flags & kMovieOpenTolerant) != 0;
    parser->source = AtomSource{&TrackedRead, parser, o.inputSize != 0 ? o.inputSize : kUnknownInputSize};
    // With the input's length known the top level ends with the input; without it, as
    // MovieNew's does, where a read fails.
    const uint64_t top = o.inputSize != 0 ? UINT64_MAX : INT64_MAX;
    int err = WalkAtoms(movie, AtomCursor(parser->source, 0, top), kFileTable);
    if (err == 0 && !movie->done) err = kMovieErrEndOfInput; // no 'moov' in the input
    // A failed procedure fails the open with its own result, also where a reader of
    // optional parts set it aside (the movie extends): MovieOpen takes no failure for an
    // absent part.
    if (parser->procedureFailed) err = parser->procedureError;
    // What a tolerant open read of a damaged 'moov' is the movie; a failed procedure is not.
    if (err != 0 && parser->tolerant && movie->done && !parser->procedureFailed &&
        (err == kAtomCutShort || err == kErrMalformed))
        err = 0;
    if (err != 0) {
        MovieDispose(movie);
        return err;
    }
    movie->allocProc = allocProc;
    movie->freeProc = freeProc;
    movie->allocRefcon = allocRefcon;
    movie->readProc = readProc;
    movie->readRefcon = readRefcon;
    for (const MovieTrack *t = movie->tracks; t; t = t->next) movie->damage |= t->damage;
    movie->currentTrack = nullptr;
    movie->currentMedia = nullptr;
    movie->currentReference = nullptr;
    *out = movie;
    return 0;
}

// Also serves for a half-built movie when MovieNew fails, which works because tracks and media are
// linked before they are filled. Null is ignored.
extern "C" void MovieDispose(Movie *movie) {
    if (!movie) return;
    while (MovieTrack *track = movie->tracks) {
        // The list head moves on before the track is freed, since `track->next` cannot be read
        // afterwards.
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
    // Comes last because the lists and blocks above are reached through the movie. It is the start
    // of the MovieParser block, so this frees the parser state as well.
    heap.release(movie);
}
