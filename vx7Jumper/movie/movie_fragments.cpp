// Movie fragments: one track's samples from the 'moof' atoms after 'moov'. Each 'moof' is
// read whole into one block when the walk reaches it (its track runs are what the samples
// are made of); 'mdat' and everything else at the top level is skipped by its size. Sizes
// and counts come from the file and are untrusted: every atom is bounded by its container
// through ByteCursor, and every offset sum is checked.
#include "movie_fragments.h"

#include <initializer_list>

#include "movie_internal.h"
#include "movie_samples.h"

using media::ByteCursor;

namespace movie {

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
// Sample flags: sample_is_non_sync_sample.
constexpr uint32_t kNonSync = 0x10000;

int Read(const Movie *movie, uint64_t offset, void *buffer, uint32_t size) {
    if (size == 0) return 0;
    return movie->readProc(movie->readRefcon, buffer, offset, size);
}

// One child atom inside a block already read: its type and payload as positions in the
// block.
struct Child {
    uint32_t type = 0;
    uint32_t payload = 0;
    uint32_t payloadSize = 0;
    uint32_t end = 0;
};

// The child at `at` of the container that ends at `end`: 1 and the child; 0 when fewer than
// 8 bytes remain (they are ignored, as everywhere in a movie); -1 for a size below its
// header or past its container.
int ChildAt(const uint8_t *block, uint32_t at, uint32_t end, Child *child) {
    if (at > end || end - at < 8) return 0;
    ByteCursor c(block + at, end - at);
    uint64_t size = c.u32be();
    child->type = c.u32be();
    uint32_t header = 8;
    if (size == 1) {
        size = c.u64be();
        header = 16;
    } else if (size == 0) {
        size = end - at; // to the end of the container
    }
    if (!c.ok() || size < header || size > end - at) return kErrMalformed;
    child->payload = at + header;
    child->payloadSize = static_cast<uint32_t>(size) - header;
    child->end = at + static_cast<uint32_t>(size);
    return 1;
}

// The first child of `type` in [at, end): 1 and the child, 0 when there is none, -1 for a
// malformed child before it.
int FindChild(const uint8_t *block, uint32_t at, uint32_t end, uint32_t type, Child *found) {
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

bool ParseTrackFragmentHeader(const uint8_t *block, const Child &tfhd, TrackFragmentHeader *h) {
    ByteCursor c(block + tfhd.payload, tfhd.payloadSize);
    h->flags = c.u32be() & 0xFFFFFF;
    h->trackID = c.u32be();
    if (h->flags & kBaseDataOffset) h->baseDataOffset = c.u64be();
    if (h->flags & kDescriptionIndex) h->sampleDescriptionIndex = c.u32be();
    if (h->flags & kDefaultDuration) h->duration = c.u32be();
    if (h->flags & kDefaultSize) h->size = c.u32be();
    if (h->flags & kDefaultFlags) h->sampleFlags = c.u32be();
    return c.ok();
}

// The fixed part of a track run: its flags, count, data offset and first-sample flags, and
// where its per-sample fields start. False when the payload is too short for it or for
// `count` samples of its fields.
struct TrackRunHeader {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t count = 0;
    int32_t dataOffset = 0;
    uint32_t firstFlags = 0;
    uint32_t fields = 0;     // position of the first sample's fields in the block
    uint32_t fieldBytes = 0; // per sample
};

bool ParseTrackRunHeader(const uint8_t *block, const Child &trun, TrackRunHeader *h) {
    ByteCursor c(block + trun.payload, trun.payloadSize);
    const uint32_t versionAndFlags = c.u32be();
    h->version = static_cast<uint8_t>(versionAndFlags >> 24);
    h->flags = versionAndFlags & 0xFFFFFF;
    h->count = c.u32be();
    if (h->flags & kDataOffset) h->dataOffset = static_cast<int32_t>(c.u32be());
    if (h->flags & kFirstSampleFlags) h->firstFlags = c.u32be();
    if (!c.ok()) return false;
    // Counted flag by flag: std::popcount would call libgcc's helper on targets without a
    // population-count instruction, and the library needs nothing beyond the C library.
    h->fieldBytes = 0;
    for (const uint32_t field : {kSampleDuration, kSampleSize, kSampleFlags, kCompositionOffset})
        if (h->flags & field) h->fieldBytes += 4;
    h->fields = trun.payload + static_cast<uint32_t>(c.position());
    // The count must fit in what the run holds.
    return h->fieldBytes == 0 || h->count <= c.remaining() / h->fieldBytes;
}

} // namespace

int64_t PresentationTime(const SourceSample &sample, int64_t shift) {
    return static_cast<int64_t>(sample.decodeTime + static_cast<uint64_t>(sample.compositionOffset) -
                                static_cast<uint64_t>(shift));
}

int ReadTopLevelAtom(const Movie *movie, uint64_t offset, uint64_t inputSize, TopLevelAtom *atom, bool *readFailed) {
    if (offset >= inputSize) return offset == inputSize ? kMovieEndOfSamples : kErrMalformed;
    if (inputSize - offset < 8) return kMovieErrEndOfInput;
    uint8_t header[16];
    auto read = [&](uint64_t at, uint8_t *into) {
        const int err = Read(movie, at, into, 8);
        if (err != 0 && readFailed) *readFailed = true;
        return err;
    };
    if (int err = read(offset, header)) return err;
    ByteCursor c(header, 8);
    uint64_t size = c.u32be();
    atom->type = c.u32be();
    atom->headerLength = 8;
    if (size == 1) {
        if (inputSize - offset < 16) return kMovieErrEndOfInput;
        if (int err = read(offset + 8, header + 8)) return err;
        size = ByteCursor(header + 8, 8).u64be();
        atom->headerLength = 16;
    } else if (size == 0) {
        size = inputSize - offset; // the last atom, to the end of the input
    }
    if (size < atom->headerLength) return kErrMalformed;
    if (size > inputSize - offset) return kMovieErrEndOfInput;
    atom->offset = offset;
    atom->size = size;
    return 0;
}

int ScanFragmentLayout(const Movie *movie, uint64_t offset, uint64_t inputSize, FragmentLayout *layout) {
    *layout = FragmentLayout{};
    for (;;) {
        TopLevelAtom atom;
        const int r = ReadTopLevelAtom(movie, offset, inputSize, &atom);
        if (r == kMovieEndOfSamples) return 0;
        if (r != 0) return r;
        if (atom.type == kMoof) ++layout->fragmentCount;
        else if (atom.type == kSidx) layout->hasSegmentIndex = 1;
        else if (atom.type == kMfra) layout->hasRandomAccess = 1;
        offset += atom.size;
    }
}

int SummarizeFragments(const Movie *movie, uint64_t inputSize, FragmentSummary *summary, TrackEnd *ends,
                       size_t trackCount) {
    *summary = FragmentSummary{};
    int result = ScanFragmentLayout(movie, movie->movieEnd, inputSize, &summary->layout);
    if (result == kMovieErrEndOfInput || result == kErrMalformed) result = 0; // what the top level showed
    uint64_t longest = 0;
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
        MovieSampleWalkDispose(walk);
        if (end != kMovieEndOfSamples && end != kMovieErrEndOfInput && end != kErrMalformed && result == 0)
            result = end;
        ends[n].media = static_cast<uint64_t>(latest);
        if (t->media->timeScale != 0)
            ends[n].movie = ScaleRounded(ends[n].media, movie->timeScale, t->media->timeScale);
        if (t->enabled && ends[n].movie > longest) longest = ends[n].movie;
    }
    summary->duration = movie->fragmentDuration != 0 ? movie->fragmentDuration : longest;
    return result;
}

void FragmentReader::start(const Movie *movie, const MovieTrack *track, uint64_t firstOffset, uint64_t inputSize,
                           uint64_t decodeTime) {
    movie_ = movie;
    trackID_ = track->trackID;
    trackDefaults_ = Defaults{};
    if (track->hasExtends) {
        trackDefaults_.sampleDescriptionIndex = track->extends.sampleDescriptionIndex;
        trackDefaults_.duration = track->extends.sampleDuration;
        trackDefaults_.size = track->extends.sampleSize;
        trackDefaults_.flags = track->extends.sampleFlags;
        trackDefaults_.hasFlags = true;
    }
    moof_ = media::ClientBlock<uint8_t>(HeapOf(movie));
    moofCapacity_ = 0;
    first_ = firstOffset;
    inputSize_ = inputSize;
    firstTime_ = decodeTime;
    restart(Mark{firstOffset, decodeTime, 0});
}

void FragmentReader::restart(const Mark &mark) {
    ended_ = 0;
    procedureFailed_ = false;
    next_ = mark.offset;
    trackTime_ = mark.trackTime;
    ordinal_ = mark.ordinal;
    inMoof_ = false;
    inTraf_ = false;
    remaining_ = 0;
}

int FragmentReader::next(FragmentSample *sample) {
    if (ended_ != 0) return ended_;
    const int r = step(sample);
    return r != 0 ? end(r) : 0;
}

int FragmentReader::step(FragmentSample *sample) {
    for (;;) {
        if (remaining_ > 0) return takeSample(sample);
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
            if (r == 0) inMoof_ = false;
            continue;
        }
        if (int r = nextMoof()) return r;
    }
}

// Reads the top level up to the next 'moof' and takes it in hand.
int FragmentReader::nextMoof() {
    for (;;) {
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
        moofTrackTime_ = trackTime_;
        moofOrdinal_ = ordinal_;
        moofLength_ = *length;
        moofCursor_ = 0;
        inMoof_ = true;
        firstTraf_ = true;
        chainEnd_ = moofOffset_;
        // A 'traf' after the first without a base of its own starts where the one before it
        // ended, whichever track that was for: only then are other tracks' runs summed.
        chainNeeded_ = false;
        const uint8_t *block = moof_.get();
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
    const uint8_t *block = moof_.get();
    Child tfhd;
    TrackFragmentHeader h;
    if (FindChild(block, payload, end, kTfhd, &tfhd) != 1 || !ParseTrackFragmentHeader(block, tfhd, &h))
        return kErrMalformed;
    uint32_t defaultSize = (h.flags & kDefaultSize) ? h.size : 0;
    if (!(h.flags & kDefaultSize)) {
        for (const MovieTrack *t = movie_->tracks; t; t = t->next)
            if (t->trackID == h.trackID && t->hasExtends) {
                defaultSize = t->extends.sampleSize;
                break;
            }
    }
    uint64_t position = base;
    bool firstRun = true;
    Child run;
    for (uint32_t at = payload;;) {
        const int r = FindChild(block, at, end, kTrun, &run);
        if (r < 0) return r;
        if (r == 0) break;
        at = run.end;
        TrackRunHeader t;
        if (!ParseTrackRunHeader(block, run, &t)) return kErrMalformed;
        if (t.flags & kDataOffset) {
            if (!AddSigned(base, t.dataOffset, &position)) return kErrMalformed;
        } else if (firstRun) {
            position = base;
        }
        firstRun = false;
        uint64_t bytes = 0;
        if (t.flags & kSampleSize) {
            const uint32_t sizeAt = (t.flags & kSampleDuration) ? 4 : 0;
            for (uint32_t i = 0; i < t.count; ++i)
                bytes += ByteCursor(block + t.fields + i * t.fieldBytes + sizeAt, 4).u32be();
        } else {
            bytes = uint64_t(t.count) * defaultSize;
        }
        if (bytes > UINT64_MAX - position) return kErrMalformed;
        position += bytes;
    }
    *dataEnd = position;
    return 0;
}

// Takes the next 'traf' of the track in hand: 1; 0 when the 'moof' has no more.
int FragmentReader::nextTraf() {
    const uint8_t *block = moof_.get();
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
        uint64_t base = chainEnd_;
        if (h.flags & kBaseDataOffset) base = h.baseDataOffset;
        else if ((h.flags & kDefaultBaseIsMoof) || first) base = moofOffset_;
        if (h.trackID != trackID_) {
            if (chainNeeded_) {
                if (int err = trafDataEnd(traf.payload, traf.end, base, &chainEnd_)) return err;
            }
            continue;
        }
        // Defaults: the run's own fields, then these, then the track's 'trex'.
        traf_ = trackDefaults_;
        if (h.flags & kDescriptionIndex) traf_.sampleDescriptionIndex = h.sampleDescriptionIndex;
        if (h.flags & kDefaultDuration) traf_.duration = h.duration;
        if (h.flags & kDefaultSize) traf_.size = h.size;
        if (h.flags & kDefaultFlags) {
            traf_.flags = h.sampleFlags;
            traf_.hasFlags = true;
        }
        time_ = trackTime_;
        Child tfdt;
        const int hasTime = FindChild(block, traf.payload, traf.end, kTfdt, &tfdt);
        if (hasTime < 0) return hasTime;
        if (hasTime == 1) {
            ByteCursor c(block + tfdt.payload, tfdt.payloadSize);
            const uint8_t version = c.u8();
            c.skip(3);
            const uint64_t decodeTime = version == 1 ? c.u64be() : c.u32be();
            if (!c.ok()) return kErrMalformed;
            time_ = decodeTime;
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
    const uint8_t *block = moof_.get();
    Child run;
    const int found = FindChild(block, trafCursor_, trafEnd_, kTrun, &run);
    if (found <= 0) return found;
    trafCursor_ = run.end;
    TrackRunHeader h;
    if (!ParseTrackRunHeader(block, run, &h)) return kErrMalformed;
    uint64_t start = runEnd_;
    if (h.flags & kDataOffset) {
        if (!AddSigned(base_, h.dataOffset, &start)) return kErrMalformed;
    } else if (firstRun_) {
        start = base_;
    }
    firstRun_ = false;
    // Empty samples take no bytes, so nothing else bounds how many a run may claim.
    if (!(h.flags & kSampleSize) && traf_.size == 0 && h.count > inputSize_) return kErrMalformed;
    dataPos_ = start;
    runEnd_ = start;
    remaining_ = h.count;
    sampleCursor_ = h.fields;
    fieldBytes_ = h.fieldBytes;
    runFlags_ = h.flags;
    runVersion_ = h.version;
    firstFlags_ = h.firstFlags;
    firstSample_ = true;
    return 1;
}

int FragmentReader::takeSample(FragmentSample *sample) {
    ByteCursor c(moof_.get() + sampleCursor_, fieldBytes_);
    const uint32_t duration = (runFlags_ & kSampleDuration) ? c.u32be() : traf_.duration;
    const uint32_t size = (runFlags_ & kSampleSize) ? c.u32be() : traf_.size;
    uint32_t flags = traf_.flags;
    bool hasFlags = traf_.hasFlags;
    if (runFlags_ & kSampleFlags) {
        flags = c.u32be();
        hasFlags = true;
    }
    int64_t compositionOffset = 0;
    if (runFlags_ & kCompositionOffset) {
        const uint32_t raw = c.u32be();
        compositionOffset = runVersion_ == 0 ? int64_t(raw) : int64_t(static_cast<int32_t>(raw));
    }
    if (firstSample_ && (runFlags_ & kFirstSampleFlags)) {
        flags = firstFlags_;
        hasFlags = true;
    }
    // Every byte of the sample must be in the input.
    if (dataPos_ > inputSize_ || size > inputSize_ - dataPos_) return pastInput();
    sample->offset = dataPos_;
    sample->size = size;
    sample->duration = duration;
    sample->decodeTime = time_;
    sample->compositionOffset = compositionOffset;
    sample->sampleDescriptionIndex = traf_.sampleDescriptionIndex;
    sample->key = !hasFlags || !(flags & kNonSync);
    dataPos_ += size;
    runEnd_ = dataPos_;
    time_ += duration;
    sampleCursor_ += fieldBytes_;
    firstSample_ = false;
    --remaining_;
    ++ordinal_;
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

// Moves through the fragments from the first up to the top-level atom at `moofOffset`,
// summing the track's samples and times without giving them: 0 and where the fragments
// stand there; 1 when that offset is not the start of a top-level atom.
int FragmentReader::countTo(uint64_t moofOffset, Mark *mark) {
    restart(Mark{first_, firstTime_, 0});
    const uint8_t *block = nullptr;
    for (;;) {
        if (remaining_ > 0) {
            // The whole run at once: only its durations and sizes count.
            block = moof_.get();
            uint64_t bytes = 0;
            if ((runFlags_ & (kSampleDuration | kSampleSize)) == 0) {
                time_ += uint64_t(remaining_) * traf_.duration;
                bytes = uint64_t(remaining_) * traf_.size;
            } else {
                const uint32_t sizeAt = (runFlags_ & kSampleDuration) ? 4 : 0;
                for (uint32_t i = 0; i < remaining_; ++i) {
                    const uint8_t *fields = block + sampleCursor_ + i * fieldBytes_;
                    time_ += (runFlags_ & kSampleDuration) ? ByteCursor(fields, 4).u32be() : traf_.duration;
                    bytes += (runFlags_ & kSampleSize) ? ByteCursor(fields + sizeAt, 4).u32be() : traf_.size;
                }
            }
            runEnd_ = dataPos_ + bytes;
            ordinal_ += remaining_;
            remaining_ = 0;
            continue;
        }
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
            if (r == 0) inMoof_ = false;
            continue;
        }
        if (next_ == moofOffset) {
            *mark = Mark{next_, trackTime_, ordinal_};
            return 0;
        }
        if (next_ > moofOffset) return 1;
        const int r = nextMoof();
        if (r == kMovieEndOfSamples) return 1;
        if (r != 0) return r;
    }
}

// The top-level offset to start looking for the key sample from, through an index: 0 and
// the offset; 1 when no index says anything (or says what cannot be so).
int FragmentReader::indexedStart(int64_t time, int64_t shift, uint64_t *moofOffset) {
    int r = randomAccessStart(time, shift, moofOffset);
    if (r != 1) return r;
    r = segmentIndexStart(time, shift, moofOffset);
    if (r != 1) return r;
    return 1;
}

// 'mfra', found through the 'mfro' that ends the input: the 'tfra' of the track lists its
// key samples' times with the 'moof' that holds each. The entry before the last one at or
// before the time is taken, so that a key whose composition offset puts it earlier than its
// entry says is still met.
int FragmentReader::randomAccessStart(int64_t time, int64_t shift, uint64_t *moofOffset) {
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
    for (uint64_t at = mfra + atom.headerLength; at + 8 <= inputSize_;) {
        uint8_t header[8];
        if (int err = Read(movie_, at, header, 8)) return failed(err);
        ByteCursor h(header, 8);
        const uint64_t size = h.u32be();
        const uint32_t type = h.u32be();
        if (size < 8 || size > inputSize_ - at) return 1;
        if (type != kTfra || size < 24) {
            at += size;
            continue;
        }
        uint8_t fixed[16];
        if (int err = Read(movie_, at + 8, fixed, 16)) return failed(err);
        ByteCursor f(fixed, 16);
        const uint8_t version = f.u8();
        f.skip(3);
        if (f.u32be() != trackID_) {
            at += size;
            continue;
        }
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
        // The last entry at or before the time (entries are in time order).
        uint64_t low = 0, high = count; // entries below `low` are at or before it
        while (low < high) {
            const uint64_t middle = low + (high - low) / 2;
            int64_t when;
            uint64_t where;
            if (int err = entry(middle, &when, &where)) return err;
            if (when <= time) low = middle + 1;
            else high = middle;
        }
        if (low < 2) return 1; // the first fragments: nothing to skip
        int64_t when;
        if (int err = entry(low - 2, &when, moofOffset)) return err;
        return (*moofOffset >= first_ && *moofOffset < inputSize_) ? 0 : 1;
    }
    return 1;
}

// A 'sidx' of the track between 'moov' and the first 'moof' (as CMAF writes one for the
// whole movie): its references give each subsegment's place and earliest time. As with
// 'tfra', the reference before the last one at or before the time is taken.
int FragmentReader::segmentIndexStart(int64_t time, int64_t shift, uint64_t *moofOffset) {
    const MovieMedia *media = nullptr;
    for (const MovieTrack *t = movie_->tracks; t; t = t->next)
        if (t->trackID == trackID_) media = t->media;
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
        uint64_t before = 0, last = 0; // the two latest subsegments at or before the time
        uint32_t atOrBefore = 0;
        constexpr uint32_t kBatch = 64;
        uint8_t batch[kBatch * 12];
        for (uint32_t i = 0; i < count; i += kBatch) {
            const uint32_t n = count - i < kBatch ? count - i : kBatch;
            if (int err = Read(movie_, references + uint64_t(i) * 12, batch, n * 12)) return failed(err);
            ByteCursor b(batch, n * 12);
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t typeAndSize = b.u32be();
                const uint32_t duration = b.u32be();
                b.skip(4);
                if (typeAndSize & 0x80000000u) return 1; // an index of indexes
                if (static_cast<int64_t>(presentation - static_cast<uint64_t>(shift)) > time) {
                    i = count;
                    break;
                }
                before = last;
                last = place;
                ++atOrBefore;
                const uint32_t size = typeAndSize & 0x7FFFFFFF;
                if (size > inputSize_ - place) return 1;
                place += size;
                presentation += duration;
            }
        }
        if (atOrBefore < 2) return 1;
        *moofOffset = before;
        return 0;
    }
}

// Looks at every sample from `from` on for the key sample of the time; stops after the
// fragment in which a key later than the time was met.
int FragmentReader::scanForKey(int64_t time, int64_t shift, const Mark &from, FragmentSample *sample, uint64_t *ordinal,
                               int *found, Mark *at, uint64_t *inMoof) {
    restart(from);
    *found = 0;
    int64_t bestTime = 0;
    bool later = false;
    uint64_t laterMoof = 0;
    for (;;) {
        FragmentSample s;
        const int r = step(&s);
        // What ends the samples ends the look: the keys before it are the candidates. A
        // failed procedure is passed back.
        if (r != 0) return *found && !procedureFailed_ ? 0 : r;
        if (later && moofOffset_ != laterMoof) return 0;
        if (!s.key) continue;
        const int64_t pts = PresentationTime(s, shift);
        // The latest key at or before the time; else the first key of all.
        const bool take = pts <= time ? (*found != 1 || pts > bestTime) : *found == 0;
        if (take) {
            *found = pts <= time ? 1 : 2;
            bestTime = pts;
            *sample = s;
            *ordinal = ordinal_ - 1;
            *at = Mark{moofOffset_, moofTrackTime_, moofOrdinal_};
            *inMoof = ordinal_ - 1 - moofOrdinal_;
        }
        if (pts > time && !later) {
            later = true;
            laterMoof = moofOffset_;
        }
    }
}

int FragmentReader::seek(int64_t time, int64_t shift, FragmentSample *sample, uint64_t *ordinal, int *found) {
    procedureFailed_ = false;
    *found = 0;
    const Mark first{first_, firstTime_, 0};
    Mark from = first;
    uint64_t start = 0;
    int r = indexedStart(time, shift, &start);
    if (r < 0) return end(r);
    if (r == 0 && start != first_) {
        // A fault before the place the index names leaves the look to start from the first
        // fragment, where the keys before the fault are still found.
        r = countTo(start, &from);
        if (r < 0 && procedureFailed_) return end(r);
        if (r != 0) from = first;
    }
    Mark at;
    uint64_t inMoof = 0;
    r = scanForKey(time, shift, from, sample, ordinal, found, &at, &inMoof);
    if (((r != 0 && !procedureFailed_) || *found != 1) && from.offset != first_) {
        // What the index pointed at holds no key at or before the time: look from the start.
        r = scanForKey(time, shift, first, sample, ordinal, found, &at, &inMoof);
    }
    if (r != 0) return end(r);
    if (*found == 0) return end(kMovieEndOfSamples);
    // Stand just before the sample, so that next gives it.
    restart(at);
    FragmentSample skipped;
    for (uint64_t i = 0; i < inMoof; ++i)
        if (int err = step(&skipped)) return end(err);
    return 0;
}

} // namespace movie
