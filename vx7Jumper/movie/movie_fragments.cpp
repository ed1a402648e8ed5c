// Movie fragments: one track's samples from the 'moof' atoms after 'moov'. Each 'moof' is
// read whole into one block when the walk reaches it (its track runs are what the samples
// are made of); 'mdat' and everything else at the top level is skipped by its size. Sizes
// and counts come from the file and are untrusted: every atom is bounded by its container
// through ByteCursor, every offset sum is checked, and every track run is read by one run
// reader, so that the walk, the seek and the summary cannot disagree on what a run holds.
#include "movie_fragments.h"

#include <initializer_list>
#include <span>

#include "atom_reader.h"

#include "movie_internal.h"
#include "movie_sample_walk.h"
#include "movie_samples.h"

using media::ByteCursor;

namespace movie {

// A 'moof' read into memory: its payload's bytes, where they lie in the file, and the
// input's length, for the atom reader's rule over bytes in memory.
struct MoofBytes {
    const uint8_t *data = nullptr;
    uint64_t fileOffset = 0;
    uint64_t inputSize = 0;
};

namespace {

constexpr uint32_t kMoof = FourCC("moof");
constexpr uint32_t kTraf = FourCC("traf");
constexpr uint32_t kTfhd = FourCC("tfhd");
constexpr uint32_t kTfdt = FourCC("tfdt");
constexpr uint32_t kTrun = FourCC("trun");
constexpr uint32_t kSidx = FourCC("sidx");
constexpr uint32_t kMfra = FourCC("mfra");
constexpr uint32_t kMfro = FourCC("mfro");
constexpr uint32_t kTfra = FourCC("tfra");

// Track fragment header flags.
constexpr uint32_t kBaseDataOffset = 0x1;
constexpr uint32_t kDescriptionIndex = 0x2;
constexpr uint32_t kDefaultDuration = 0x8;
constexpr uint32_t kDefaultSize = 0x10;
constexpr uint32_t kDefaultFlags = 0x20;
constexpr uint32_t kDurationIsEmpty = 0x10000;
constexpr uint32_t kDefaultBaseIsMoof = 0x20000;
// Track run flags.
constexpr uint32_t kDataOffset = 0x1;
constexpr uint32_t kFirstSampleFlags = 0x4;
constexpr uint32_t kSampleDuration = 0x100;
constexpr uint32_t kSampleSize = 0x200;
constexpr uint32_t kSampleFlags = 0x400;
constexpr uint32_t kCompositionOffset = 0x800;
// Sample flags: sample_is_non_sync_sample, and sample_depends_on (two bits) = 1, "depends
// on others": neither can start decoding.
constexpr uint32_t kNonSync = 0x10000;
constexpr uint32_t kDependsOnShift = 24;
constexpr uint32_t kDependsOnOthers = 1;

// An index entry that names no place of the fragments: the one before it may still.
constexpr int kUnusableEntry = 2;

// How far back from the entry at or before the time a seek looks through an index before it
// makes one pass over every fragment instead: a key whose composition offset puts it later
// than its entry says is met one entry back.
constexpr uint32_t kMostIndexSteps = 3;

int Read(const Movie *movie, uint64_t offset, void *buffer, uint32_t size) {
    if (size == 0) return 0;
    return movie->readProc(movie->readRefcon, buffer, offset, size);
}

using Child = BlockChild;

// The child at `at` of the container that ends at `end` (positions in the block): 1 and the
// child; 0 when fewer than 8 bytes remain (they are ignored, as everywhere in a movie); -1
// for a size below its header or past its container (a size of 0 runs to the end of the
// input, so past any container but the last).
int ChildAt(const MoofBytes &block, uint32_t at, uint32_t end, Child *child) {
    if (at > end) return 0;
    AtomHeader atom;
    const int r = ParseAtomHeader(std::span<const uint8_t>(block.data + at, end - at), block.fileOffset + at,
                                  block.fileOffset + end, block.inputSize, &atom);
    if (r == kAtomsEnd) return 0;
    if (r != 0) return kErrMalformed;
    child->type = atom.type;
    child->payload = at + atom.headerLength;
    child->payloadSize = static_cast<uint32_t>(atom.payloadSize());
    child->end = at + static_cast<uint32_t>(atom.size);
    return 1;
}

// The first child of `type` in [at, end): 1 and the child, 0 when there is none, -1 for a
// malformed child before it.
int FindChild(const MoofBytes &block, uint32_t at, uint32_t end, uint32_t type, Child *found) {
    Child c;
    for (;;) {
        const int r = ChildAt(block, at, end, &c);
        if (r <= 0) return r;
        if (c.type == type) {
            *found = c;
            return 1;
        }
        at = c.end;
    }
}

// base + a signed offset, or nothing when it leaves the 64-bit range.
bool AddSigned(uint64_t base, int64_t delta, uint64_t *out) {
    if (delta < 0) {
        const uint64_t down = uint64_t(0) - static_cast<uint64_t>(delta);
        if (down > base) return false;
        *out = base - down;
    } else {
        if (static_cast<uint64_t>(delta) > UINT64_MAX - base) return false;
        *out = base + static_cast<uint64_t>(delta);
    }
    return true;
}

// The fields of a track fragment header.
struct TrackFragmentHeader {
    uint32_t flags = 0;
    uint32_t trackID = 0;
    uint64_t baseDataOffset = 0;
    uint32_t sampleDescriptionIndex = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t sampleFlags = 0;
};

bool ParseTrackFragmentHeader(const MoofBytes &block, const Child &tfhd, TrackFragmentHeader *h) {
    ByteCursor c(block.data + tfhd.payload, tfhd.payloadSize);
    h->flags = c.u32be() & 0xFFFFFF;
    h->trackID = c.u32be();
    if (h->flags & kBaseDataOffset) h->baseDataOffset = c.u64be();
    if (h->flags & kDescriptionIndex) h->sampleDescriptionIndex = c.u32be();
    if (h->flags & kDefaultDuration) h->duration = c.u32be();
    if (h->flags & kDefaultSize) h->size = c.u32be();
    if (h->flags & kDefaultFlags) h->sampleFlags = c.u32be();
    return c.ok();
}

// The defaults of a track fragment: its header's, then the track's 'trex'.
TrackRunDefaults FragmentDefaults(const TrackRunDefaults &track, const TrackFragmentHeader &h) {
    TrackRunDefaults d = track;
    if (h.flags & kDescriptionIndex) d.sampleDescriptionIndex = h.sampleDescriptionIndex;
    if (h.flags & kDefaultDuration) d.duration = h.duration;
    if (h.flags & kDefaultSize) d.size = h.size;
    if (h.flags & kDefaultFlags) {
        d.flags = h.sampleFlags;
        d.hasFlags = true;
    }
    return d;
}

TrackRunDefaults TrackDefaults(const MovieTrack *track) {
    TrackRunDefaults d;
    if (track && track->hasExtends) {
        d.sampleDescriptionIndex = track->extends.sampleDescriptionIndex;
        d.duration = track->extends.sampleDuration;
        d.size = track->extends.sampleSize;
        d.flags = track->extends.sampleFlags;
        d.hasFlags = true;
    }
    return d;
}

const MovieTrack *TrackOf(const Movie *movie, uint32_t trackID) {
    for (const MovieTrack *t = movie->tracks; t; t = t->next)
        if (t->trackID == trackID) return t;
    return nullptr;
}

// Where a track fragment's data starts: its own base data offset; the 'moof' when it says
// so or when it is the first of the 'moof'; else where the one before it ended.
uint64_t FragmentBase(const TrackFragmentHeader &h, bool firstTraf, uint64_t moofOffset, uint64_t chainEnd) {
    if (h.flags & kBaseDataOffset) return h.baseDataOffset;
    if ((h.flags & kDefaultBaseIsMoof) || firstTraf) return moofOffset;
    return chainEnd;
}

// A 'tfdt': 1 and its decode time; 0 when the track fragment has none; -1 when it is malformed.
int FragmentDecodeTime(const MoofBytes &block, const Child &traf, uint64_t *time) {
    Child tfdt;
    const int found = FindChild(block, traf.payload, traf.end, kTfdt, &tfdt);
    if (found <= 0) return found;
    ByteCursor c(block.data + tfdt.payload, tfdt.payloadSize);
    const uint8_t version = c.u8();
    c.skip(3);
    const uint64_t decodeTime = version == 1 ? c.u64be() : c.u32be();
    if (!c.ok()) return kErrMalformed;
    *time = decodeTime;
    return 1;
}

bool IsKey(bool hasFlags, uint32_t flags) {
    return !hasFlags || (!(flags & kNonSync) && ((flags >> kDependsOnShift) & 3) != kDependsOnOthers);
}

} // namespace

// ---- the run reader ---------------------------------------------------------------------

int ReadTrackRun(const uint8_t *block, const BlockChild &trun, const TrackRunDefaults &defaults, uint64_t base,
                 uint64_t previousEnd, bool firstRun, RunBudget *budget, TrackRun *run) {
    ByteCursor c(block + trun.payload, trun.payloadSize);
    const uint32_t versionAndFlags = c.u32be();
    TrackRun r;
    r.version = static_cast<uint8_t>(versionAndFlags >> 24);
    r.flags = versionAndFlags & 0xFFFFFF;
    r.count = c.u32be();
    int32_t dataOffset = 0;
    if (r.flags & kDataOffset) dataOffset = static_cast<int32_t>(c.u32be());
    if (r.flags & kFirstSampleFlags) r.firstFlags = c.u32be();
    if (!c.ok()) return kErrMalformed;
    // Counted flag by flag: std::popcount would call libgcc's helper on targets without a
    // population-count instruction, and the library needs nothing beyond the C library.
    for (const uint32_t field : {kSampleDuration, kSampleSize, kSampleFlags, kCompositionOffset})
        if (r.flags & field) r.fieldBytes += 4;
    r.fields = trun.payload + static_cast<uint32_t>(c.position());
    // The count must fit in what the run holds.
    if (r.fieldBytes != 0 && r.count > c.remaining() / r.fieldBytes) return kErrMalformed;
    r.start = firstRun ? base : previousEnd;
    if ((r.flags & kDataOffset) && !AddSigned(base, dataOffset, &r.start)) return kErrMalformed;

    // Sizes and durations summed: from the fields (as many as the run's bytes hold), or the
    // defaults times the count. Neither sum can pass 64 bits: 2^32 samples of under 2^32.
    uint64_t bytes = 0;
    if (r.flags & (kSampleDuration | kSampleSize)) {
        const uint32_t sizeAt = (r.flags & kSampleDuration) ? 4 : 0;
        for (uint32_t i = 0; i < r.count; ++i) {
            const uint8_t *fields = block + r.fields + size_t(i) * r.fieldBytes;
            r.duration += (r.flags & kSampleDuration) ? ByteCursor(fields, 4).u32be() : defaults.duration;
            bytes += (r.flags & kSampleSize) ? ByteCursor(fields + sizeAt, 4).u32be() : defaults.size;
        }
    } else {
        r.duration = uint64_t(r.count) * defaults.duration;
        bytes = uint64_t(r.count) * defaults.size;
    }
    if (bytes > UINT64_MAX - r.start) return kErrMalformed;
    r.dataEnd = r.start + bytes;

    if (budget) {
        // Samples without fields of their own are described by no byte of the run: those
        // that take no bytes, or only bytes that the track's data already covered, count
        // against the 'moof'; the others are backed by the data they cover.
        const bool ownBytes = r.fieldBytes == 0 && defaults.size != 0 && r.start >= budget->highWater;
        if (r.fieldBytes == 0 && !ownBytes) {
            budget->used += r.count;
            if (budget->used > budget->limit) return kErrMalformed;
        }
        if (r.dataEnd > budget->highWater) budget->highWater = r.dataEnd;
    }
    *run = r;
    return 0;
}

RunSample TrackRunSample(const uint8_t *block, const TrackRun &run, const TrackRunDefaults &defaults, uint32_t i) {
    ByteCursor c(block + run.fields + size_t(i) * run.fieldBytes, run.fieldBytes);
    RunSample s;
    s.duration = (run.flags & kSampleDuration) ? c.u32be() : defaults.duration;
    s.size = (run.flags & kSampleSize) ? c.u32be() : defaults.size;
    uint32_t flags = defaults.flags;
    bool hasFlags = defaults.hasFlags;
    if (run.flags & kSampleFlags) {
        flags = c.u32be();
        hasFlags = true;
    }
    // Signed in both versions: muxers write small negative offsets into version 0 too.
    if (run.flags & kCompositionOffset) s.compositionOffset = static_cast<int32_t>(c.u32be());
    if (i == 0 && (run.flags & kFirstSampleFlags)) {
        flags = run.firstFlags;
        hasFlags = true;
    }
    s.key = IsKey(hasFlags, flags);
    return s;
}

// ---- the top level ----------------------------------------------------------------------

int64_t PresentationTime(const SourceSample &sample, int64_t shift) {
    return static_cast<int64_t>(sample.decodeTime + static_cast<uint64_t>(sample.compositionOffset) -
                                static_cast<uint64_t>(shift));
}

namespace {

// The movie's read procedure as the atom reader's source, remembering a failure: a
// procedure may fail with any value, -1 included, which must not be taken for a malformed
// atom.
struct WatchedRead {
    const Movie *movie;
    bool failed = false;
    static int Proc(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
        auto *self = static_cast<WatchedRead *>(refcon);
        const int err = self->movie->readProc(self->movie->readRefcon, buffer, offset, size);
        if (err != 0) self->failed = true;
        return err;
    }
};

} // namespace

int ReadTopLevelAtom(const Movie *movie, uint64_t offset, uint64_t inputSize, TopLevelAtom *atom, bool *readFailed) {
    if (offset >= inputSize) return offset == inputSize ? kMovieEndOfSamples : kErrMalformed;
    WatchedRead watched{movie};
    const AtomSource source{&WatchedRead::Proc, &watched, inputSize};
    AtomHeader header;
    const int r = ReadAtomHeader(source, offset, UINT64_MAX, &header);
    if (watched.failed) {
        if (readFailed) *readFailed = true;
        return r;
    }
    // A few bytes after the last atom are the start of a header the input cuts: a walk that
    // meets them has not met the input's whole top level.
    if (r == kAtomsEnd) return kMovieErrEndOfInput;
    if (r != 0) return r; // kAtomMalformed, kAtomCutShort
    atom->offset = header.offset;
    atom->size = header.size;
    atom->type = header.type;
    atom->headerLength = header.headerLength;
    return 0;
}

int ScanFragmentLayout(const Movie *movie, uint64_t offset, uint64_t inputSize, FragmentLayout *layout,
                       bool *readFailed) {
    *layout = FragmentLayout{};
    for (;;) {
        TopLevelAtom atom;
        const int r = ReadTopLevelAtom(movie, offset, inputSize, &atom, readFailed);
        if (r == kMovieEndOfSamples) return 0;
        if (r != 0) return r;
        if (atom.type == kMoof) {
            ++layout->fragmentCount;
            for (uint32_t i = FragmentLayout::kLatest - 1; i > 0; --i) layout->latest[i] = layout->latest[i - 1];
            layout->latest[0] = atom.offset;
            if (layout->latestCount < FragmentLayout::kLatest) ++layout->latestCount;
        } else if (atom.type == kSidx) {
            layout->hasSegmentIndex = 1;
        } else if (atom.type == kMfra) {
            layout->hasRandomAccess = 1;
        }
        offset += atom.size;
    }
}

int TrackEnds(const Movie *movie, uint64_t inputSize, TrackEnd *ends, size_t trackCount) {
    int result = 0;
    size_t n = 0;
    for (const MovieTrack *t = movie->tracks; t && n < trackCount; t = t->next, ++n) {
        ends[n] = TrackEnd{};
        MovieSampleWalk *walk = nullptr;
        const int created = t->media ? MovieSampleWalkNew(&walk, t->media, inputSize) : kMovieErrNoSampleTable;
        if (created != 0) {
            if (created != kMovieErrNoSampleTable && result == 0) result = created;
            continue;
        }
        MovieSample s;
        int end = 0;
        int64_t latest = 0;
        while ((end = MovieSampleWalkNext(walk, &s)) == 0) {
            const int64_t sampleEnd = static_cast<int64_t>(static_cast<uint64_t>(s.decodeTime) + s.duration);
            if (sampleEnd > latest) latest = sampleEnd;
        }
        const bool procedureFailed = walk->procedureFailed;
        MovieSampleWalkDispose(walk);
        if (procedureFailed && result == 0) result = end;
        ends[n].media = static_cast<uint64_t>(latest);
        if (t->media->timeScale != 0)
            ends[n].movie = ScaleRounded(ends[n].media, movie->timeScale, t->media->timeScale);
    }
    return result;
}

int FragmentsEndIn(const Movie *movie, uint64_t moofOffset, uint64_t inputSize, uint32_t trackID, uint64_t *end,
                   bool *readFailed) {
    TopLevelAtom atom;
    if (int r = ReadTopLevelAtom(movie, moofOffset, inputSize, &atom, readFailed)) return r;
    const auto length = media::NarrowSize(atom.size - atom.headerLength);
    if (atom.type != kMoof || !length) return kErrMalformed;
    media::ClientBlock<uint8_t> moof(HeapOf(movie));
    if (int err = moof.allocate(false, *length)) {
        *readFailed = true;
        return err;
    }
    if (int err = Read(movie, atom.offset + atom.headerLength, moof.get(), *length)) {
        *readFailed = true;
        return err;
    }
    const MoofBytes block{moof.get(), atom.offset + atom.headerLength, inputSize};
    const TrackRunDefaults track = TrackDefaults(TrackOf(movie, trackID));
    bool known = false;
    uint64_t time = 0;
    Child traf;
    for (uint32_t at = 0;;) {
        const int found = FindChild(block, at, *length, kTraf, &traf);
        if (found < 0) return found;
        if (found == 0) break;
        at = traf.end;
        Child tfhd;
        TrackFragmentHeader h;
        if (FindChild(block, traf.payload, traf.end, kTfhd, &tfhd) != 1 || !ParseTrackFragmentHeader(block, tfhd, &h))
            return kErrMalformed;
        if (h.trackID != trackID) continue;
        uint64_t decodeTime = 0;
        const int hasTime = FragmentDecodeTime(block, traf, &decodeTime);
        if (hasTime < 0) return hasTime;
        if (hasTime == 1) time = decodeTime, known = true;
        else if (!known) return 0;
        const TrackRunDefaults defaults = FragmentDefaults(track, h);
        if (h.flags & kDurationIsEmpty) {
            time += defaults.duration;
            continue;
        }
        // Only durations matter here: the data places start anywhere.
        uint64_t position = 0;
        bool firstRun = true;
        Child trun;
        for (uint32_t r = traf.payload;;) {
            const int more = FindChild(block, r, traf.end, kTrun, &trun);
            if (more < 0) return more;
            if (more == 0) break;
            r = trun.end;
            TrackRun run;
            if (int err = ReadTrackRun(block.data, trun, defaults, 0, position, firstRun, nullptr, &run)) return err;
            firstRun = false;
            position = run.dataEnd;
            time += run.duration;
        }
    }
    if (!known) return 0;
    *end = time;
    return 1;
}

// ---- the reader -------------------------------------------------------------------------

MoofBytes FragmentReader::moofBlock() const { return MoofBytes{moof_.get(), moofPayload_, inputSize_}; }

void FragmentReader::start(const Movie *movie, const MovieTrack *track, uint64_t firstOffset, uint64_t inputSize,
                           uint64_t decodeTime, uint64_t samplesBefore) {
    movie_ = movie;
    trackID_ = track->trackID;
    trackDefaults_ = TrackDefaults(track);
    moof_ = media::ClientBlock<uint8_t>(HeapOf(movie));
    moofCapacity_ = 0;
    first_ = firstOffset;
    inputSize_ = inputSize;
    firstTime_ = decodeTime;
    const uint64_t most = MostSamples(inputSize);
    mostSamples_ = samplesBefore < most ? most - samplesBefore : 0;
    stop_ = 0;
    restart(Mark{firstOffset, decodeTime, 0});
}

void FragmentReader::restart(const Mark &mark) {
    ended_ = 0;
    procedureFailed_ = false;
    next_ = mark.offset;
    trackTime_ = mark.trackTime;
    timeKnown_ = mark.timeKnown;
    timeGuessed_ = false;
    ordinal_ = mark.ordinal;
    counted_ = mark.counted;
    passSamples_ = 0;
    wholeMoof_ = UINT64_MAX;
    inMoof_ = false;
    inTraf_ = false;
    run_ = TrackRun{};
    runSample_ = 0;
}

int FragmentReader::next(FragmentSample *sample) {
    if (ended_ != 0) return ended_;
    const int r = step(sample);
    return r != 0 ? end(r) : 0;
}

int FragmentReader::step(FragmentSample *sample) {
    for (;;) {
        if (runSample_ < run_.count) return takeSample(sample);
        if (inTraf_) {
            const int r = nextRun();
            if (r < 0) return r;
            if (r == 0) {
                inTraf_ = false;
                trackTime_ = time_;
                chainEnd_ = runEnd_;
            }
            continue;
        }
        if (inMoof_) {
            const int r = nextTraf();
            if (r < 0) return r;
            if (r == 0) {
                inMoof_ = false;
                wholeMoof_ = moofOffset_;
            }
            continue;
        }
        if (int r = nextMoof()) return r;
    }
}

// Reads the top level up to the next 'moof' and takes it in hand.
int FragmentReader::nextMoof() {
    for (;;) {
        if (stop_ != 0 && next_ >= stop_) return kMovieEndOfSamples;
        TopLevelAtom atom;
        if (int r = ReadTopLevelAtom(movie_, next_, inputSize_, &atom, &procedureFailed_)) return r;
        next_ = atom.offset + atom.size;
        if (atom.type != kMoof) continue;
        const auto length = media::NarrowSize(atom.size - atom.headerLength);
        if (!length) return kErrMalformed;
        if (*length > moofCapacity_) {
            moofCapacity_ = 0;
            if (int err = moof_.allocate(false, *length)) return failed(err);
            moofCapacity_ = *length;
        }
        if (int err = Read(movie_, atom.offset + atom.headerLength, moof_.get(), *length)) return failed(err);
        moofOffset_ = atom.offset;
        moofPayload_ = atom.offset + atom.headerLength;
        moofTrackTime_ = trackTime_;
        moofTimeKnown_ = timeKnown_;
        moofOrdinal_ = ordinal_;
        moofLength_ = *length;
        moofCursor_ = 0;
        inMoof_ = true;
        firstTraf_ = true;
        chainEnd_ = moofOffset_;
        budget_ = RunBudget{atom.size, 0, 0};
        // A 'traf' after the first without a base of its own starts where the one before it
        // ended, whichever track that was for: only then are other tracks' runs summed.
        chainNeeded_ = false;
        const MoofBytes block = moofBlock();
        Child traf;
        bool first = true;
        for (uint32_t at = 0;;) {
            const int r = FindChild(block, at, moofLength_, kTraf, &traf);
            if (r < 0) return r;
            if (r == 0) break;
            at = traf.end;
            Child tfhd;
            TrackFragmentHeader h;
            if (FindChild(block, traf.payload, traf.end, kTfhd, &tfhd) == 1 &&
                ParseTrackFragmentHeader(block, tfhd, &h) && !first &&
                !(h.flags & (kBaseDataOffset | kDefaultBaseIsMoof)))
                chainNeeded_ = true;
            first = false;
        }
        return 0;
    }
}

// The end of the data of a 'traf' of any track whose base is `base`.
int FragmentReader::trafDataEnd(uint32_t payload, uint32_t end, uint64_t base, uint64_t *dataEnd) const {
    const MoofBytes block = moofBlock();
    Child tfhd;
    TrackFragmentHeader h;
    if (FindChild(block, payload, end, kTfhd, &tfhd) != 1 || !ParseTrackFragmentHeader(block, tfhd, &h))
        return kErrMalformed;
    const TrackRunDefaults defaults = FragmentDefaults(TrackDefaults(TrackOf(movie_, h.trackID)), h);
    uint64_t position = base;
    bool firstRun = true;
    Child trun;
    for (uint32_t at = payload;;) {
        const int r = FindChild(block, at, end, kTrun, &trun);
        if (r < 0) return r;
        if (r == 0) break;
        at = trun.end;
        TrackRun run;
        if (int err = ReadTrackRun(block.data, trun, defaults, base, position, firstRun, nullptr, &run)) return err;
        firstRun = false;
        position = run.dataEnd;
    }
    *dataEnd = position;
    return 0;
}

// Takes the next 'traf' of the track in hand: 1; 0 when the 'moof' has no more.
int FragmentReader::nextTraf() {
    const MoofBytes block = moofBlock();
    for (;;) {
        Child traf;
        const int found = FindChild(block, moofCursor_, moofLength_, kTraf, &traf);
        if (found <= 0) return found;
        moofCursor_ = traf.end;
        const bool first = firstTraf_;
        firstTraf_ = false;
        Child tfhd;
        const int hasHeader = FindChild(block, traf.payload, traf.end, kTfhd, &tfhd);
        if (hasHeader < 0) return hasHeader;
        TrackFragmentHeader h;
        if (hasHeader == 0 || !ParseTrackFragmentHeader(block, tfhd, &h)) return kErrMalformed;
        const uint64_t base = FragmentBase(h, first, moofOffset_, chainEnd_);
        if (h.trackID != trackID_) {
            if (chainNeeded_) {
                if (int err = trafDataEnd(traf.payload, traf.end, base, &chainEnd_)) return err;
            }
            continue;
        }
        traf_ = FragmentDefaults(trackDefaults_, h);
        time_ = trackTime_;
        uint64_t decodeTime = 0;
        const int hasTime = FragmentDecodeTime(block, traf, &decodeTime);
        if (hasTime < 0) return hasTime;
        if (hasTime == 1) {
            time_ = decodeTime;
            timeKnown_ = true;
        } else if (!timeKnown_) {
            timeGuessed_ = true;
        }
        base_ = base;
        runEnd_ = base;
        firstRun_ = true;
        trafCursor_ = traf.payload;
        trafEnd_ = traf.end;
        if (h.flags & kDurationIsEmpty) {
            // No samples: the fragment only lets the track's time go on.
            time_ += traf_.duration;
            trafCursor_ = trafEnd_;
        }
        inTraf_ = true;
        return 1;
    }
}

// Takes the next run of the 'traf' in hand: 1; 0 when it has no more.
int FragmentReader::nextRun() {
    const MoofBytes block = moofBlock();
    Child trun;
    const int found = FindChild(block, trafCursor_, trafEnd_, kTrun, &trun);
    if (found <= 0) return found;
    trafCursor_ = trun.end;
    if (int err = ReadTrackRun(block.data, trun, traf_, base_, runEnd_, firstRun_, &budget_, &run_)) return err;
    firstRun_ = false;
    runSample_ = 0;
    dataPos_ = run_.start;
    runEnd_ = run_.start;
    return 1;
}

int FragmentReader::takeSample(FragmentSample *sample) {
    if (passSamples_ >= mostSamples_) return kErrMalformed; // more than the input can describe
    const RunSample s = TrackRunSample(moof_.get(), run_, traf_, runSample_);
    // Every byte of the sample must be in the input.
    if (dataPos_ > inputSize_ || s.size > inputSize_ - dataPos_) return pastInput();
    sample->offset = dataPos_;
    sample->size = s.size;
    sample->duration = s.duration;
    sample->decodeTime = time_;
    sample->compositionOffset = s.compositionOffset;
    sample->sampleDescriptionIndex = traf_.sampleDescriptionIndex;
    sample->key = s.key;
    dataPos_ += s.size;
    runEnd_ = dataPos_;
    time_ += s.duration;
    ++runSample_;
    ++ordinal_;
    ++passSamples_;
    return 0;
}

// A sample whose bytes are not all in the input: the input was cut when the top level
// runs past its end somewhere after the 'moof' in hand; otherwise the sample lies outside
// a complete input.
int FragmentReader::pastInput() {
    for (uint64_t at = next_;;) {
        TopLevelAtom atom;
        const int r = ReadTopLevelAtom(movie_, at, inputSize_, &atom, &procedureFailed_);
        if (r == kMovieEndOfSamples) return kErrMalformed;
        if (r != 0) return r;
        at += atom.size;
    }
}

// ---- seeking ----------------------------------------------------------------------------

// The fragments that an index gives for a time, `back` entries before the last entry at or
// before it: 0, the 'moof' to start at and where the next entry's fragments begin (`stop`, 0
// for none: the rest of the input); 1 when no index says anything for it (or says what
// cannot be so); kUnusableEntry for an entry outside the fragments; or a read error. Before every entry, the fragments from the first up to
// the first entry's.
int FragmentReader::indexWindow(int64_t time, int64_t shift, uint32_t back, uint64_t *moof, uint64_t *stop) {
    int r = randomAccessWindow(time, shift, back, moof, stop);
    if (r != 1) return r;
    return segmentIndexWindow(time, shift, back, moof, stop);
}

// 'mfra', found through the 'mfro' that ends the input: the 'tfra' of the track lists its
// key samples' times with the 'moof' that holds each, in time order; a binary search reads
// O(log n) of its entries.
int FragmentReader::randomAccessWindow(int64_t time, int64_t shift, uint32_t back, uint64_t *moof, uint64_t *stop) {
    if (inputSize_ < 16 || inputSize_ - 16 < first_) return 1;
    uint8_t tail[16];
    if (int err = Read(movie_, inputSize_ - 16, tail, 16)) return failed(err);
    ByteCursor t(tail, 16);
    if (t.u32be() != 16 || t.u32be() != kMfro) return 1;
    t.skip(4);
    const uint64_t mfraSize = t.u32be();
    if (mfraSize < 16 || mfraSize > inputSize_ - first_) return 1;
    const uint64_t mfra = inputSize_ - mfraSize;
    TopLevelAtom atom;
    const int found = ReadTopLevelAtom(movie_, mfra, inputSize_, &atom, &procedureFailed_);
    if (procedureFailed_) return found;
    if (found != 0) return 1;
    if (atom.type != kMfra || atom.size != mfraSize) return 1;
    WatchedRead watched{movie_};
    const AtomSource source{&WatchedRead::Proc, &watched, inputSize_};
    AtomCursor children(source, mfra + atom.headerLength, inputSize_, 1);
    for (;;) {
        AtomHeader child;
        const int next = children.next(&child);
        if (watched.failed) return failed(next);
        if (next != 0) return 1;
        const uint64_t at = child.offset, size = child.size;
        if (child.type != kTfra || size < 24) continue;
        uint8_t fixed[16];
        if (int err = Read(movie_, at + 8, fixed, 16)) return failed(err);
        ByteCursor f(fixed, 16);
        const uint8_t version = f.u8();
        f.skip(3);
        if (f.u32be() != trackID_) continue;
        const uint32_t lengths = f.u32be();
        const uint64_t count = f.u32be();
        const uint32_t entryBytes =
            (version == 1 ? 16 : 8) + ((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3;
        const uint64_t entries = at + 24;
        if (count == 0 || count > (size - 24) / entryBytes) return 1;
        // The entry's time and 'moof' offset.
        auto entry = [&](uint64_t i, int64_t *when, uint64_t *where) {
            uint8_t bytes[16];
            if (int err = Read(movie_, entries + i * entryBytes, bytes, version == 1 ? 16 : 8)) return failed(err);
            ByteCursor e(bytes, 16);
            const uint64_t entryTime = version == 1 ? e.u64be() : e.u32be();
            *where = version == 1 ? e.u64be() : e.u32be();
            *when = static_cast<int64_t>(entryTime - static_cast<uint64_t>(shift));
            return 0;
        };
        // The entries at or before the time (they are in time order).
        uint64_t low = 0, high = count;
        while (low < high) {
            const uint64_t middle = low + (high - low) / 2;
            int64_t when;
            uint64_t where;
            if (int err = entry(middle, &when, &where)) return err;
            if (when <= time) low = middle + 1;
            else high = middle;
        }
        int64_t when;
        if (low <= back) {
            if (back > 0 || low > 0) return 1;
            // Before every entry: from the first fragment up to the 'moof' after the first
            // entry's (whose key is the first, where the track has none before it).
            *moof = first_;
            *stop = 0;
            uint64_t firstEntry = 0;
            if (int err = entry(0, &when, &firstEntry)) return err;
            for (uint64_t j = 1; j < count && j < 8 && *stop == 0; ++j) {
                uint64_t where = 0;
                if (int err = entry(j, &when, &where)) return err;
                if (where > firstEntry && where > first_) *stop = where;
            }
            return 0;
        }
        const uint64_t k = low - 1 - back;
        if (int err = entry(k, &when, moof)) return err;
        *stop = 0;
        // The next entry of another 'moof' (a few entries may share one).
        for (uint64_t j = k + 1; j < count && j < k + 8; ++j) {
            uint64_t where = 0;
            if (int err = entry(j, &when, &where)) return err;
            if (where > *moof) {
                *stop = where;
                break;
            }
            if (where < *moof) break; // not in file order: no end known
        }
        return (*moof >= first_ && *moof < inputSize_) ? 0 : kUnusableEntry;
    }
    return 1;
}

// A 'sidx' of the track between 'moov' and the first 'moof' (as CMAF writes one for the
// whole movie): one pass over its references gives each subsegment's place and earliest
// time.
int FragmentReader::segmentIndexWindow(int64_t time, int64_t shift, uint32_t back, uint64_t *moof, uint64_t *stop) {
    const MovieTrack *track = TrackOf(movie_, trackID_);
    const MovieMedia *media = track ? track->media : nullptr;
    if (!media) return 1;
    for (uint64_t at = first_;;) {
        TopLevelAtom atom;
        const int r = ReadTopLevelAtom(movie_, at, inputSize_, &atom, &procedureFailed_);
        if (procedureFailed_) return r;
        if (r != 0) return 1;
        if (atom.type == kMoof) return 1;
        at += atom.size;
        if (atom.type != kSidx) continue;
        uint8_t fixed[32];
        const uint64_t payload = atom.size - atom.headerLength;
        if (payload < 24) continue;
        const uint32_t fixedBytes = payload < 32 ? static_cast<uint32_t>(payload) : 32;
        if (int err = Read(movie_, atom.offset + atom.headerLength, fixed, fixedBytes)) return failed(err);
        ByteCursor f(fixed, fixedBytes);
        const uint8_t version = f.u8();
        f.skip(3);
        if (f.u32be() != trackID_) continue;
        const uint32_t timeScale = f.u32be();
        uint64_t presentation = version == 0 ? f.u32be() : f.u64be();
        const uint64_t firstOffset = version == 0 ? f.u32be() : f.u64be();
        f.skip(2);
        const uint32_t count = f.u16be();
        if (!f.ok() || timeScale != media->timeScale) return 1;
        const uint64_t references = atom.offset + atom.headerLength + f.position();
        if (count == 0 || count > (payload - f.position()) / 12) return 1;
        uint64_t place = at; // the first byte after the 'sidx'
        if (firstOffset > inputSize_ - place) return 1;
        place += firstOffset;
        // The places of the latest subsegments at or before the time, the latest first, and
        // of the one after them.
        uint64_t latest[kMostIndexSteps + 1] = {};
        uint32_t atOrBefore = 0;
        uint64_t after = 0;
        bool passed = false;
        constexpr uint32_t kBatch = 64;
        uint8_t batch[kBatch * 12];
        for (uint32_t i = 0; i < count && !passed; i += kBatch) {
            const uint32_t n = count - i < kBatch ? count - i : kBatch;
            if (int err = Read(movie_, references + uint64_t(i) * 12, batch, n * 12)) return failed(err);
            ByteCursor b(batch, n * 12);
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t typeAndSize = b.u32be();
                const uint32_t duration = b.u32be();
                b.skip(4);
                if (typeAndSize & 0x80000000u) return 1; // an index of indexes
                if (static_cast<int64_t>(presentation - static_cast<uint64_t>(shift)) > time) {
                    after = place;
                    passed = true;
                    break;
                }
                for (uint32_t j = kMostIndexSteps; j > 0; --j) latest[j] = latest[j - 1];
                latest[0] = place;
                ++atOrBefore;
                const uint32_t size = typeAndSize & 0x7FFFFFFF;
                if (size > inputSize_ - place) return 1;
                place += size;
                presentation += duration;
            }
        }
        if (back > kMostIndexSteps) return 1;
        if (atOrBefore <= back) {
            if (back > 0 || atOrBefore > 0) return 1;
            *moof = first_; // before every subsegment: from the first fragment on
            *stop = after > first_ ? after : 0;
            return 0;
        }
        *moof = latest[back];
        // The subsegment after it, when the time lies inside the index; the last one's may
        // be followed by fragments the index does not cover.
        *stop = back > 0 ? latest[back - 1] : after;
        return 0;
    }
}

// Looks at every sample from `from` on (up to a 'moof' at or past `stop`, when nonzero) for
// the candidates of the time. With `perSample`, a sample is a candidate as soon as it is
// given (as a walk from the start gives it); otherwise only once the 'moof' that holds it
// has been read whole, so that a fault anywhere in a 'moof' rules out all its samples.
// `firstMoofWhole` tells whether the first 'moof' of the look that holds samples of the
// track (an index may name the atom before it, a 'styp') was read whole, with a known decode
// time. 0 when the look ended with the input or at `stop`, else what ended it.
int FragmentReader::scan(int64_t time, int64_t shift, const Mark &from, uint64_t stop, bool perSample,
                         Candidates *found, bool *firstMoofWhole) {
    restart(from);
    stop_ = stop;
    *found = Candidates{};
    *firstMoofWhole = false;
    Candidates pending;
    uint64_t pendingMoof = 0;
    bool any = false;       // samples of the 'moof' `pendingMoof` are pending
    bool pastFirst = false; // the first 'moof' with samples of the track is behind
    auto take = [](Candidate &into, const Candidate &c, bool first) {
        if (!c.held) return;
        if (first ? !into.held : (!into.held || c.pts > into.pts)) into = c;
    };
    auto merge = [&](const Candidates &p) {
        take(found->bestKey, p.bestKey, false);
        take(found->firstKey, p.firstKey, true);
        take(found->bestAny, p.bestAny, false);
        take(found->firstAny, p.firstAny, true);
    };
    int result = 0;
    for (;;) {
        FragmentSample s;
        const int r = step(&s);
        if (any && (r != 0 || moofOffset_ != pendingMoof)) {
            // Every run of the pending 'moof' was read, or a fault came first.
            // 'moof's come in file order: one read whole at or after the pending one means
            // the pending one was read whole too.
            if (wholeMoof_ != UINT64_MAX && wholeMoof_ >= pendingMoof && !timeGuessed_) {
                merge(pending);
                if (!pastFirst) *firstMoofWhole = true;
            }
            pastFirst = true;
            pending = Candidates{};
            any = false;
        }
        if (r != 0) {
            result = r == kMovieEndOfSamples ? 0 : r;
            break;
        }
        if (!any) {
            pendingMoof = moofOffset_;
            any = true;
        }
        // A candidate is made only where it is taken: most samples are none.
        const int64_t pts = PresentationTime(s, shift);
        const bool atOrBefore = pts <= time;
        auto make = [&] {
            Candidate c;
            c.held = true;
            c.sample = s;
            c.pts = pts;
            c.moof = Mark{moofOffset_, moofTrackTime_, moofOrdinal_, moofTimeKnown_, counted_};
            c.inMoof = ordinal_ - 1 - moofOrdinal_;
            c.ordinal = ordinal_ - 1;
            return c;
        };
        Candidates &into = perSample ? *found : pending;
        if (s.key) {
            if (atOrBefore && (!into.bestKey.held || pts > into.bestKey.pts)) into.bestKey = make();
            if (!into.firstKey.held) into.firstKey = make();
        }
        // Any sample counts only where no key does: in the pass over every fragment, before
        // its first key.
        if (perSample && !found->firstKey.held) {
            if (atOrBefore && (!found->bestAny.held || pts > found->bestAny.pts)) found->bestAny = make();
            if (!found->firstAny.held) found->firstAny = make();
        }
    }
    stop_ = 0;
    return result;
}

// Stands just before the candidate, so that next gives it.
int FragmentReader::land(const Candidate &c, FragmentSample *sample, uint64_t *ordinal) {
    restart(c.moof);
    FragmentSample skipped;
    for (uint64_t i = 0; i < c.inMoof; ++i)
        if (int err = step(&skipped)) return end(err);
    // The 'moof' is in hand again: its time is the one its own 'tfdt' stated.
    *sample = c.sample;
    *ordinal = c.ordinal;
    return 0;
}

int FragmentReader::seek(int64_t time, int64_t shift, FragmentSample *sample, uint64_t *ordinal, int *found) {
    procedureFailed_ = false;
    *found = 0;
    Candidates c;
    bool whole = false;
    // Through an index: the fragments from an entry at or before the time to the next
    // entry's, the entry before when they hold no key at or before it.
    for (uint32_t back = 0; back <= kMostIndexSteps; ++back) {
        uint64_t moof = 0, stop = 0;
        int r = indexWindow(time, shift, back, &moof, &stop);
        if (r < 0) return end(r);
        if (r == kUnusableEntry) continue;
        if (r != 0) break;
        const bool fromFirst = moof == first_;
        const Mark from = fromFirst ? Mark{first_, firstTime_, 0} : Mark{moof, 0, 0, false, false};
        r = scan(time, shift, from, stop, false, &c, &whole);
        if (r != 0 && procedureFailed_) return end(r);
        if (!whole) break; // the entry names no 'moof' that can be landed in
        if (c.bestKey.held || (fromFirst && c.firstKey.held)) {
            *found = c.bestKey.held ? 1 : 2;
            const int landed = land(c.bestKey.held ? c.bestKey : c.firstKey, sample, ordinal);
            return landed;
        }
        if (fromFirst) break;
    }
    // One pass over every fragment from the first: the samples a walk from the start gives.
    // Decode times may go back anywhere, so the pass does not stop before the end.
    const int r = scan(time, shift, Mark{first_, firstTime_, 0}, 0, true, &c, &whole);
    if (r != 0 && procedureFailed_) return end(r);
    const Candidate *to = nullptr;
    if (c.bestKey.held) *found = 1, to = &c.bestKey;
    else if (c.firstKey.held) *found = 2, to = &c.firstKey;
    else if (c.bestAny.held) *found = 3, to = &c.bestAny;
    else if (c.firstAny.held) *found = 4, to = &c.firstAny;
    if (!to) return end(r != 0 ? r : kMovieEndOfSamples);
    return land(*to, sample, ordinal);
}

} // namespace movie
