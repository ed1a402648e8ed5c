// A movie's tags, chapters and pictures, read on demand through the movie's own
// procedures. The model keeps neither 'moov/meta' nor the file offsets of the user data,
// so the reader walks the top level to the first 'moov' again (through the atom reader
// every movie reader shares) and reads what it needs: the iTunes-style 'meta'/'ilst' items,
// the QuickTime text items and metadata keys, the 3GPP items, the Nero chapter list and the
// cover art, each level with its own table. A lean movie gives what its filtered user-data
// copy kept, without reading the file.
//
// Nothing here fails for a malformed item: an item whose size passes its container, a value
// of a type that says nothing, a truncated list are left out, and the rest is still read;
// an atom that the input's end cuts short is read up to there. Only the reader's and the
// allocator's errors end the read, passed back unchanged: every call of theirs goes through
// one place that keeps the first failure, so that no value of theirs can pass for a
// malformed item.
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "mediametadata.h"
#include "metadata_builder.h"
#include "movie_internal.h"
#include "movie_sample_walk.h"
#include "movie_samples.h"

using media::ByteCursor;
using media::ClientBlock;
using media::FourCC;
using metadata::MetadataBuilder;
using metadata::TextBuffer;

namespace movie {

namespace {

// What a handler answers for an item it leaves out: the walk goes on with the next one.
// Positive, so that it is never taken for a reader's or allocator's error, and never
// returned to the caller.
constexpr int kLeftOut = 1;

// Values, key tables and chapter lists larger than this say more than a player shows.
constexpr uint64_t kMaxValueBytes = 1u << 20;

// One atom inside its container: the payload's place and size as its header claims them
// (a cut atom's run past the input), and its nesting depth.
struct Atom {
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    int depth = 0;
};

class Reader;
using AtomProc = int (*)(Reader &, const Atom &);

// One row of a table: `type` kAnyAtom matches every atom; type 0 ends the table.
struct AtomRow {
    uint32_t type;
    AtomProc handler;
};

// Well-known types of an iTunes 'data' atom's value.
enum DataType : uint32_t {
    kImplicit = 0,
    kUtf8 = 1,
    kUtf16 = 2,
    kUtf8Sort = 4,
    kUtf16Sort = 5,
    kJpeg = 13,
    kPng = 14,
    kGenreIndex = 18, // iTunes 6 stores the genre index ('gnre') with this type
    kSignedInteger = 21,
    kUnsignedInteger = 22,
    kBmp = 27,
};

// A 'data' atom's type and value, as found in an item.
struct DataValue {
    uint32_t type = 0;
    uint64_t offset = 0; // of the value, past type and locale
    uint64_t size = 0;
};

// The caller's procedures as the reader uses them: reads of the file or of a user-data copy
// in memory, and the movie's allocator. The first failure of either is kept, whatever its
// value.
class Procedures {
public:
    Procedures(const Movie *movie, uint64_t inputSize) : movie_(movie), end_(inputSize) {}

    // Reads come from this copy from now on: it has no place in the file.
    void useMemory(std::span<const uint8_t> bytes) {
        memory_ = bytes;
        inMemory_ = true;
        end_ = bytes.size();
    }

    media::ClientHeap heap() { return media::ClientHeap{&Allocate, &Release, this}; }
    AtomSource source() { return AtomSource{&Read, this, end_}; }

    int read(uint64_t offset, void *buffer, uint32_t size) { return Read(this, buffer, offset, size); }

    bool inMemory() const { return inMemory_; }
    uint64_t end() const { return end_; }
    int failure() const { return failure_; }

private:
    // A read past the source's end: none of the caller's, and not kept.
    static constexpr int kPastEnd = kMovieErrEndOfInput;

    static int Read(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
        auto &p = *static_cast<Procedures *>(refcon);
        if (p.failure_ != 0) return p.failure_;
        if (offset > p.end_ || size > p.end_ - offset) return kPastEnd;
        if (size == 0) return 0;
        if (p.inMemory_) {
            std::memcpy(buffer, p.memory_.data() + offset, size);
            return 0;
        }
        return p.keep(p.movie_->readProc(p.movie_->readRefcon, buffer, offset, size));
    }
    static int Allocate(void *refcon, int zeroFill, uint32_t size, void **block) {
        auto &p = *static_cast<Procedures *>(refcon);
        if (p.failure_ != 0) return p.failure_;
        return p.keep(p.movie_->allocProc(p.movie_->allocRefcon, zeroFill, size, block));
    }
    static void Release(void *refcon, void *block) {
        auto &p = *static_cast<Procedures *>(refcon);
        p.movie_->freeProc(p.movie_->allocRefcon, block);
    }
    int keep(int result) {
        if (result != 0 && failure_ == 0) failure_ = result;
        return result;
    }

    const Movie *movie_;
    uint64_t end_;
    std::span<const uint8_t> memory_;
    bool inMemory_ = false;
    int failure_ = 0;
};

class Reader {
public:
    Reader(const Movie *movie, Procedures &procedures, uint64_t inputSize, MetadataBuilder &builder)
        : movie_(movie), procedures_(procedures), heap_(procedures.heap()), builder_(builder), inputSize_(inputSize),
          name_(heap_), value_(heap_), keys_(heap_), keyIndex_(heap_) {
        // No text is converted past what a tag may hold, and no key table kept past what
        // the input holds.
        name_.setLimit(builder.textLimit());
        value_.setLimit(builder.textLimit());
        const uint64_t keysLimit = inputSize < kMaxValueBytes ? inputSize : kMaxValueBytes;
        keys_.setLimit(static_cast<size_t>(keysLimit));
        keyIndex_.setLimit(static_cast<size_t>(keysLimit));
    }

    // The lean copy of the user data, read from memory: it has no place in the file.
    void useMemory(std::span<const uint8_t> bytes) { procedures_.useMemory(bytes); }

    // Walks the atoms in [offset, end) at nesting depth `depth`, handing each to the first
    // matching row. A malformed child ends the walk: the rest is left out. A child that the
    // input's end cuts short is handed on (its reads past the end are left out) and ends it.
    int walk(uint64_t offset, uint64_t end, int depth, const AtomRow *table) {
        const AtomSource source = procedures_.source();
        AtomCursor cursor(source, offset, end, depth);
        while (!stopped_) {
            AtomHeader header;
            const int result = cursor.next(&header);
            if (int failure = procedures_.failure()) return failure;
            if (result == kAtomsEnd) return 0;
            // A cut atom comes with its header, unless the input ends inside that too.
            if (result != 0 && (result != kAtomCutShort || header.headerLength == 0)) return kLeftOut;
            for (const AtomRow *row = table; row->type != 0; ++row) {
                if (row->type != header.type && row->type != kAnyAtom) continue;
                const int err =
                    row->handler(*this, Atom{header.type, header.payloadOffset(), header.payloadSize(), depth});
                if (int failure = procedures_.failure()) return failure;
                if (err < 0) return err;
                break;
            }
            if (result != 0) return kLeftOut;
        }
        return 0;
    }
    // The children of `atom`, from `skip` bytes into its payload.
    int walk(const Atom &atom, uint64_t skip, const AtomRow *table) {
        if (atom.size < skip) return kLeftOut;
        return walk(atom.offset + skip, atom.offset + atom.size, atom.depth + 1, table);
    }

    // Exactly `size` bytes at `offset` of the source; a range past its end is left out.
    int read(uint64_t offset, void *buffer, uint32_t size) {
        if (offset > procedures_.end() || size > procedures_.end() - offset) return kLeftOut;
        return procedures_.read(offset, buffer, size);
    }

    // `size` bytes at `offset` in a block of their own (none for an empty range). A range
    // that the source does not hold is left out before anything is allocated for it.
    int load(uint64_t offset, uint64_t size, ClientBlock<uint8_t> &block) {
        if (size > kMaxValueBytes || offset > procedures_.end() || size > procedures_.end() - offset) return kLeftOut;
        if (size == 0) return 0;
        if (int err = block.allocate(false, static_cast<uint32_t>(size))) return err;
        return read(offset, block.get(), static_cast<uint32_t>(size));
    }

    // Stops every walk: what follows the first 'moov' is never read.
    void stop() { stopped_ = true; }

    const Movie *movie() const { return movie_; }
    const media::ClientHeap &heap() const { return heap_; }
    // The caller's procedures' first failure, once there is one: the read ends with it.
    int failure() const { return procedures_.failure(); }
    MetadataBuilder &builder() { return builder_; }
    bool inMemory() const { return procedures_.inMemory(); }
    uint64_t inputSize() const { return inputSize_; }
    TextBuffer &name() { return name_; }
    TextBuffer &value() { return value_; }

    // The 'keys' table of the 'meta' being read: its entries, as the file holds them, and
    // where each entry's name lies in it (KeyPlace, one per key).
    TextBuffer &keys() { return keys_; }
    metadata::HeapBuffer &keyIndex() { return keyIndex_; }
    bool hasKeys = false;
    // The first child of a wanted type that a search found.
    Atom found{};
    bool hasFound = false;
    // The freeform item's name (from its 'name' atom) and value.
    bool chaptersRead = false;
    // 3GPP items seen in this user data: a later item of a type gives its language's name.
    uint32_t seen[16] = {};
    uint32_t seenCount = 0;

private:
    const Movie *movie_;
    Procedures &procedures_;
    media::ClientHeap heap_;
    MetadataBuilder &builder_;
    uint64_t inputSize_;
    bool stopped_ = false;
    TextBuffer name_;
    TextBuffer value_;
    TextBuffer keys_;
    metadata::HeapBuffer keyIndex_;
};

// ---- names ------------------------------------------------------------------------------

struct CodeName {
    uint32_t code;
    std::string_view name;
};

// The common names of the QuickTime text items and iTunes list items.
constexpr CodeName kCommonNames[] = {
    {FourCC("\251nam"), "title"},
    {FourCC("\251ART"), "artist"},
    {FourCC("\251aut"), "artist"},
    {FourCC("aART"), "album_artist"},
    {FourCC("\251alb"), "album"},
    {FourCC("\251day"), "date"},
    {FourCC("\251gen"), "genre"},
    {FourCC("\251cmt"), "comment"},
    {FourCC("\251inf"), "comment"},
    {FourCC("\251wrt"), "composer"},
    {FourCC("\251com"), "composer"},
    {FourCC("cprt"), "copyright"},
    {FourCC("\251cpy"), "copyright"},
    {FourCC("\251too"), "encoder"},
    {FourCC("\251enc"), "encoder"},
    {FourCC("\251swr"), "encoder"},
    {FourCC("\251grp"), "grouping"},
    {FourCC("\251lyr"), "lyrics"},
    {FourCC("desc"), "description"},
    {FourCC("\251des"), "description"},
    {FourCC("ldes"), "synopsis"},
    {FourCC("tvsh"), "show"},
    {FourCC("tven"), "episode_id"},
    {FourCC("tvnn"), "network"},
    {FourCC("tves"), "episode_sort"},
    {FourCC("tvsn"), "season_number"},
    {FourCC("sonm"), "sort_name"},
    {FourCC("soar"), "sort_artist"},
    {FourCC("soal"), "sort_album"},
    {FourCC("soaa"), "sort_album_artist"},
    {FourCC("soco"), "sort_composer"},
    {FourCC("sosn"), "sort_show"},
    {FourCC("\251xyz"), "location"},
    {FourCC("\251mak"), "make"},
    {FourCC("\251mod"), "model"},
    {FourCC("\251dir"), "director"},
    {FourCC("\251prd"), "producer"},
    {FourCC("\251PRD"), "producer"},
    {FourCC("\251st3"), "subtitle"},
    {FourCC("\251ope"), "original_artist"},
    {FourCC("\251url"), "URL"},
    {FourCC("\251src"), "original_source"},
    {FourCC("\251chp"), "chapter"},
    {FourCC("\251trk"), "track"},
    {FourCC("\251ed1"), "edit_date"},
    {FourCC("\251fmt"), "original_format"},
    {FourCC("\251hst"), "host_computer"},
    {FourCC("\251req"), "playback_requirements"},
    {FourCC("\251wrn"), "warning"},
    {FourCC("\251prf"), "performers"},
    {FourCC("\251dis"), "disclaimer"},
    {FourCC("purd"), "purchase_date"},
    {FourCC("catg"), "category"},
    {FourCC("keyw"), "keywords"},
    {FourCC("apID"), "account_id"},
    {FourCC("akID"), "account_type"},
    {FourCC("cpil"), "compilation"},
    {FourCC("pgap"), "gapless_playback"},
    {FourCC("pcst"), "podcast"},
    {FourCC("hdvd"), "hd_video"},
    {FourCC("stik"), "media_type"},
    {FourCC("rtng"), "rating"},
    {FourCC("egid"), "episode_uid"},
    {FourCC("trkn"), "track"},
    {FourCC("disk"), "disc"},
    {FourCC("gnre"), "genre"},
};

// The 3GPP user-data items and their common names.
constexpr CodeName k3gppNames[] = {
    {FourCC("titl"), "title"},       {FourCC("auth"), "author"},    {FourCC("perf"), "artist"},
    {FourCC("dscp"), "description"}, {FourCC("cprt"), "copyright"}, {FourCC("gnre"), "genre"},
    {FourCC("albm"), "album"},       {FourCC("yrrc"), "date"},
};

constexpr std::string_view NameOf(std::span<const CodeName> table, uint32_t code) {
    for (const CodeName &row : table)
        if (row.code == code) return row.name;
    return {};
}

// The ID3v1 genres with their extensions, for an iTunes 'gnre' index (from 1).
constexpr std::string_view kGenres[] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychedelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebop",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A Cappella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore Techno",
    "Terror",
    "Indie",
    "BritPop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "Jpop",
    "Synthpop",
    "Abstract",
    "Art Rock",
    "Baroque",
    "Bhangra",
    "Big Beat",
    "Breakbeat",
    "Chillout",
    "Downtempo",
    "Dub",
    "EBM",
    "Eclectic",
    "Electro",
    "Electroclash",
    "Emo",
    "Experimental",
    "Garage",
    "Global",
    "IDM",
    "Illbient",
    "Industro-Goth",
    "Jam Band",
    "Krautrock",
    "Leftfield",
    "Lounge",
    "Math Rock",
    "New Romantic",
    "Nu-Breakz",
    "Post-Punk",
    "Post-Rock",
    "Psytrance",
    "Shoegaze",
    "Space Rock",
    "Trop Rock",
    "World Music",
    "Neoclassical",
    "Audiobook",
    "Audio Theatre",
    "Neue Deutsche Welle",
    "Podcast",
    "Indie Rock",
    "G-Funk",
    "Dubstep",
    "Garage Rock",
};
static_assert(std::size(kGenres) == 191);

// ISO 639-2 codes of the Macintosh language codes (0 to 150); empty where there is none.
constexpr std::string_view kMacLanguages[] = {
    "eng", "fra", "ger", "ita", "dut", "sve", "spa", "dan", "por", "nor", "heb", "jpn", "ara", "fin", "gre", "ice",
    "mlt", "tur", "hrv", "chi", "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est", "lav", "smi", "fao", "per",
    "rus", "chi", "",    "gle", "alb", "ron", "ces", "slk", "slv", "yid", "srp", "mac", "bul", "ukr", "bel", "uzb",
    "kaz", "aze", "aze", "arm", "geo", "mol", "kir", "tgk", "tuk", "mon", "mon", "pus", "kur", "kas", "snd", "tib",
    "nep", "san", "mar", "ben", "asm", "guj", "pan", "ori", "mal", "kan", "tam", "tel", "sin", "bur", "khm", "lao",
    "vie", "ind", "tgl", "may", "may", "amh", "tir", "orm", "som", "swa", "kin", "run", "nya", "mlg", "epo", "",
    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",
    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",
    "wel", "baq", "cat", "lat", "que", "grn", "aym", "tat", "uig", "dzo", "jav", "sun", "glg", "afr", "bre", "iku",
    "gla", "glv", "gle", "ton", "gre", "kal", "aze",
};
static_assert(std::size(kMacLanguages) == 151);

// The three letters of a language code: a Macintosh code below 0x400, else a packed
// ISO 639-2 code (three 5-bit letters). Empty when it names none, or "und".
struct Language {
    char code[3] = {};
    bool known = false;
};

Language LanguageOf(uint16_t value) {
    Language out;
    if (value < 0x400) {
        if (value < std::size(kMacLanguages) && !kMacLanguages[value].empty()) {
            for (int i = 0; i < 3; ++i) out.code[i] = kMacLanguages[value][i];
            out.known = true;
        }
        return out;
    }
    for (int i = 0; i < 3; ++i) {
        const unsigned letter = (value >> (10 - 5 * i)) & 0x1F;
        if (letter < 1 || letter > 26) return out;
        out.code[i] = static_cast<char>('a' + letter - 1);
    }
    out.known = std::string_view(out.code, 3) != "und";
    return out;
}

// Puts `name` into the reader's name buffer.
int SetName(Reader &r, std::string_view name) {
    r.name().clear();
    return metadata::AppendUtf8(r.name(), name);
}

// Makes the name in the buffer `name-xxx`, for a text in a later language.
int AppendLanguage(Reader &r, const Language &language) {
    if (int err = r.name().push('-')) return err;
    return r.name().append(language.code, 3);
}

// A four-character code as a name: its bytes as Mac OS Roman text ('\xA9' is the copyright sign).
int SetCodeName(Reader &r, uint32_t code) {
    const uint8_t bytes[4] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    r.name().clear();
    return metadata::AppendMacRoman(r.name(), bytes);
}

int AddTag(Reader &r) {
    // Text longer than a tag may hold was not converted whole: it is left out.
    if (r.name().overflowed() || r.value().overflowed()) return kLeftOut;
    return r.builder().addTag(r.name().view(), r.value().view());
}

// ---- values -----------------------------------------------------------------------------

// Text of unknown encoding with a byte-order mark, or UTF-8 without one.
int AppendMarkedText(TextBuffer &out, std::span<const uint8_t> bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)))
        return metadata::AppendUtf16(out, bytes, metadata::ByteOrder::BigEndian);
    return metadata::AppendUtf8(out, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// A big-endian integer of 1 to 8 bytes as decimal text; other widths say nothing.
int AppendInteger(TextBuffer &out, std::span<const uint8_t> bytes, bool isSigned) {
    if (bytes.empty() || bytes.size() > 8) return kLeftOut;
    uint64_t v = 0;
    for (uint8_t b : bytes) v = v << 8 | b;
    if (isSigned && (bytes[0] & 0x80)) {
        const unsigned bits = 8 * static_cast<unsigned>(bytes.size());
        const int64_t value = bits == 64 ? static_cast<int64_t>(v) : static_cast<int64_t>(v) - (int64_t(1) << bits);
        return metadata::AppendSigned(out, value);
    }
    return metadata::AppendUnsigned(out, v);
}

// How an item's value turns into text.
enum class ValueKind { Text, Pair, Genre, Integer };

ValueKind KindOf(uint32_t code) {
    switch (code) {
    case FourCC("trkn"):
    case FourCC("disk"): return ValueKind::Pair;
    case FourCC("gnre"): return ValueKind::Genre;
    case FourCC("cpil"):
    case FourCC("pgap"):
    case FourCC("pcst"):
    case FourCC("hdvd"):
    case FourCC("stik"):
    case FourCC("rtng"):
    case FourCC("tves"):
    case FourCC("tvsn"):
    case FourCC("akID"):
    case FourCC("egid"): return ValueKind::Integer;
    default: return ValueKind::Text;
    }
}

// The value of a 'data' atom as text in the reader's value buffer, or kLeftOut for a value
// that says nothing a player shows. `knownText` says that the item is one whose implicit
// value is text.
int SetValue(Reader &r, const DataValue &data, ValueKind kind, bool knownText) {
    ClientBlock<uint8_t> block(r.heap());
    if (int err = r.load(data.offset, data.size, block)) return err;
    const std::span<const uint8_t> bytes(block.get(), static_cast<size_t>(data.size));
    TextBuffer &out = r.value();
    out.clear();
    switch (data.type) {
    case kUtf8:
    case kUtf8Sort:
        return metadata::AppendUtf8(out, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    case kUtf16:
    case kUtf16Sort: return metadata::AppendUtf16(out, bytes, metadata::ByteOrder::BigEndian);
    case kSignedInteger:
    case kUnsignedInteger:
    case kImplicit: break;
    case kGenreIndex:
        if (kind == ValueKind::Genre) break;
        return kLeftOut;
    default: return kLeftOut;
    }
    const bool isSigned = data.type == kSignedInteger;
    switch (kind) {
    case ValueKind::Pair: {
        // Reserved 16 bits, the number, the total (0 when unknown), maybe reserved bits.
        if (bytes.size() < 4) return kLeftOut;
        ByteCursor c(bytes);
        c.skip(2);
        const uint16_t number = c.u16be();
        const uint16_t total = c.remaining() >= 2 ? c.u16be() : 0;
        if (int err = metadata::AppendUnsigned(out, number)) return err;
        if (total == 0) return 0;
        if (int err = out.push('/')) return err;
        return metadata::AppendUnsigned(out, total);
    }
    case ValueKind::Genre: {
        if (bytes.size() != 2) return kLeftOut;
        const unsigned index = ByteCursor(bytes).u16be();
        if (index < 1 || index > std::size(kGenres)) return kLeftOut;
        return metadata::AppendUtf8(out, kGenres[index - 1]);
    }
    case ValueKind::Integer: return AppendInteger(out, bytes, isSigned);
    case ValueKind::Text:
        if (data.type != kImplicit) return AppendInteger(out, bytes, isSigned);
        // An implicit value is text only for the items known to hold text.
        if (!knownText) return kLeftOut;
        return metadata::AppendUtf8(out, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    }
    return kLeftOut;
}

// ---- searching children -----------------------------------------------------------------

int RememberFirst(Reader &r, const Atom &atom) {
    if (!r.hasFound) {
        r.found = atom;
        r.hasFound = true;
    }
    return 0;
}

// The first child of `type` in the atom's payload from `skip` on.
template <uint32_t Type>
int FindChild(Reader &r, const Atom &atom, uint64_t skip, Atom *child) {
    static constexpr AtomRow table[] = {{Type, &RememberFirst}, {0, nullptr}};
    r.hasFound = false;
    const int err = r.walk(atom, skip, table);
    if (err < 0) return err;
    if (!r.hasFound) return kLeftOut;
    *child = r.found;
    return 0;
}

// A 'data' atom's type and where its value lies.
int DataValueOf(Reader &r, const Atom &data, DataValue *value) {
    if (data.size < 8) return kLeftOut;
    uint8_t head[4];
    if (int err = r.read(data.offset, head, 4)) return err;
    const uint32_t indicator = LoadBE32(head);
    // The first byte names the set of types; only the well-known set (0) is understood.
    if (indicator >> 24 != 0) return kLeftOut;
    *value = DataValue{indicator, data.offset + 8, data.size - 8};
    return 0;
}

int FirstDataValue(Reader &r, const Atom &item, DataValue *value) {
    Atom data{};
    if (int err = FindChild<FourCC("data")>(r, item, 0, &data)) return err;
    return DataValueOf(r, data, value);
}

// ---- pictures ---------------------------------------------------------------------------

int AddPicture(Reader &r, const Atom &data) {
    DataValue value;
    if (int err = DataValueOf(r, data, &value)) return err;
    std::string_view mime;
    switch (value.type) {
    case kJpeg: mime = "image/jpeg"; break;
    case kPng: mime = "image/png"; break;
    case kBmp: mime = "image/bmp"; break;
    default: return kLeftOut;
    }
    // The copy in memory has no place in the file: its pictures cannot be pointed at.
    if (r.inMemory() || value.size == 0 || value.size > 0xFFFFFFFFu) return kLeftOut;
    if (value.offset > r.inputSize() || value.size > r.inputSize() - value.offset) return kLeftOut;
    return r.builder().addPicture(mime, value.offset, static_cast<uint32_t>(value.size));
}

// Every 'data' atom of a cover item is one picture.
int ReadCover(Reader &r, const Atom &item) {
    static constexpr AtomRow table[] = {{FourCC("data"), &AddPicture}, {0, nullptr}};
    return r.walk(item, 0, table);
}

// ---- iTunes list items --------------------------------------------------------------------

// A freeform item: its name from 'name' (after version and flags), its value from 'data'.
int ReadFreeform(Reader &r, const Atom &item) {
    Atom nameAtom{};
    if (int err = FindChild<FourCC("name")>(r, item, 0, &nameAtom)) return err;
    if (nameAtom.size <= 4) return kLeftOut;
    {
        ClientBlock<uint8_t> block(r.heap());
        if (int err = r.load(nameAtom.offset + 4, nameAtom.size - 4, block)) return err;
        r.name().clear();
        const std::string_view name(reinterpret_cast<const char *>(block.get()),
                                    static_cast<size_t>(nameAtom.size - 4));
        if (int err = metadata::AppendUtf8(r.name(), name)) return err;
    }
    DataValue value;
    if (int err = FirstDataValue(r, item, &value)) return err;
    if (int err = SetValue(r, value, ValueKind::Text, true)) return err;
    return AddTag(r);
}

// One item of an iTunes-style list: named by its type.
int ReadListItem(Reader &r, const Atom &item) {
    if (item.type == FourCC("covr")) return ReadCover(r, item);
    if (item.type == FourCC("----")) return ReadFreeform(r, item);
    DataValue value;
    if (int err = FirstDataValue(r, item, &value)) return err;
    const std::string_view common = NameOf(kCommonNames, item.type);
    if (int err = SetValue(r, value, KindOf(item.type), !common.empty())) return err;
    if (int err = common.empty() ? SetCodeName(r, item.type) : SetName(r, common)) return err;
    return AddTag(r);
}

// A key of the 'keys' table: its name as stored, and that name's length once repaired.
struct Key {
    std::string_view name;
    size_t repairedBytes = 0;
};

// Where each key's name lies in the table, and its repaired length: a pair of 32-bit
// numbers per key, in the reader's key index.
struct KeyPlace {
    uint32_t at, repairedBytes;
};

// The key (from 1) that names an item of a QuickTime metadata list.
int FindKey(Reader &r, uint32_t index, Key *key) {
    const size_t count = r.keyIndex().size() / sizeof(KeyPlace);
    if (index == 0 || index > count) return kLeftOut;
    KeyPlace place;
    std::memcpy(&place, r.keyIndex().data() + (index - 1) * sizeof(KeyPlace), sizeof place);
    // The entry's size field stands 8 bytes before its name.
    const uint32_t length = LoadBE32(r.keys().data() + place.at - 8) - 8;
    key->name = {r.keys().view().data() + place.at, length};
    key->repairedBytes = place.repairedBytes;
    return 0;
}

// One item of a QuickTime metadata list: its type is the number of its key.
int ReadKeyedItem(Reader &r, const Atom &item) {
    Key key;
    if (int err = FindKey(r, item.type, &key)) return err;
    if (key.name == "com.apple.quicktime.artwork") return ReadCover(r, item);
    DataValue value;
    if (int err = FirstDataValue(r, item, &value)) return err;
    if (int err = SetValue(r, value, ValueKind::Text, true)) return err;
    // Every item may name the same long key: its name is converted only for a tag that
    // will be kept, so that naming it again and again costs nothing once none would be.
    if (r.value().overflowed() || !r.builder().roomForTag(key.repairedBytes, r.value().size())) return kLeftOut;
    r.name().clear();
    if (int err = metadata::AppendUtf8(r.name(), key.name)) return err;
    return AddTag(r);
}

int ReadItemList(Reader &r, const Atom &list) {
    static constexpr AtomRow itunes[] = {{kAnyAtom, &ReadListItem}, {0, nullptr}};
    static constexpr AtomRow keyed[] = {{kAnyAtom, &ReadKeyedItem}, {0, nullptr}};
    return r.walk(list, 0, r.hasKeys ? keyed : itunes);
}

// The 'keys' table: version and flags, a count, then entries of size, namespace and name.
int ReadKeys(Reader &r, const Atom &keys) {
    r.hasKeys = false;
    if (keys.size < 8) return kLeftOut;
    TextBuffer &table = r.keys();
    table.clear();
    r.keyIndex().clear();
    {
        ClientBlock<uint8_t> block(r.heap());
        if (int err = r.load(keys.offset + 8, keys.size - 8, block)) return err;
        if (int err = table.append(block.get(), static_cast<size_t>(keys.size - 8))) return err;
    }
    // Each entry: its size, its namespace, its name. Items name keys by number, so the
    // names' places are found once; the keys behind a malformed entry name nothing.
    ByteCursor c(table.bytes());
    while (c.remaining() >= 8) {
        const uint32_t size = c.u32be();
        c.skip(4);
        const auto name = size >= 8 ? c.bytes(size - 8) : std::nullopt;
        if (!name) break;
        const std::string_view text(reinterpret_cast<const char *>(name->data()), name->size());
        const KeyPlace place{static_cast<uint32_t>(c.position() - name->size()),
                             static_cast<uint32_t>(metadata::RepairedUtf8Length(text))};
        if (int err = r.keyIndex().append(&place, sizeof place)) return err;
    }
    r.hasKeys = true;
    return 0;
}

// Names that begin a QuickTime 'meta' payload that has no version and flags.
bool IsMetaChild(uint32_t type) {
    return type == FourCC("hdlr") || type == FourCC("keys") || type == FourCC("ilst") || type == FourCC("free");
}

// 'meta': iTunes style (version and flags first) or QuickTime style (children at once);
// with a 'keys' table its list items are numbered keys.
int ReadMeta(Reader &r, const Atom &meta) {
    uint64_t skip = 4;
    if (meta.size >= 8) {
        uint8_t head[8];
        if (int err = r.read(meta.offset, head, 8)) return err;
        if (IsMetaChild(LoadBE32(head + 4))) skip = 0;
    }
    static constexpr AtomRow keysTable[] = {{FourCC("keys"), &ReadKeys}, {0, nullptr}};
    static constexpr AtomRow listTable[] = {{FourCC("ilst"), &ReadItemList}, {0, nullptr}};
    r.hasKeys = false;
    int err = r.walk(meta, skip, keysTable);
    if (err >= 0) err = r.walk(meta, skip, listTable);
    r.hasKeys = false;
    return err;
}

// ---- QuickTime and 3GPP user data -----------------------------------------------------------

// A QuickTime text item ('\xA9' and three characters): strings of a 16-bit size and a
// language, Mac OS Roman for a Macintosh language, else UTF-8. The first gives the item's
// name, each later one `name-xxx` with its language. Some writers put an iTunes 'data'
// atom there instead.
int ReadTextItem(Reader &r, const Atom &item) {
    if (item.type >> 24 != 0xA9) return 0;
    ClientBlock<uint8_t> block(r.heap());
    if (int err = r.load(item.offset, item.size, block)) return err;
    ByteCursor c(block.get(), static_cast<size_t>(item.size));
    if (item.size >= 8 && LoadBE32(block.get() + 4) == FourCC("data")) return ReadListItem(r, item);
    std::string_view common = NameOf(kCommonNames, item.type);
    for (bool first = true; c.remaining() >= 4; first = false) {
        const uint16_t length = c.u16be();
        const uint16_t code = c.u16be();
        const auto text = c.bytes(length);
        if (!text) return kLeftOut;
        const Language language = LanguageOf(code);
        if (!first && !language.known) continue;
        int err = common.empty() ? SetCodeName(r, item.type) : SetName(r, common);
        if (err == 0 && !first) err = AppendLanguage(r, language);
        if (err) return err;
        r.value().clear();
        err = (code < 0x400) ? metadata::AppendMacRoman(r.value(), *text) : AppendMarkedText(r.value(), *text);
        if (err == 0) err = AddTag(r);
        if (err) return err;
    }
    return 0;
}

// 3GPP text (UTF-8, or UTF-16 after a byte-order mark) up to its terminator: one zero
// byte, or two at an even place in UTF-16. `next` is where what follows it begins (the end
// of `bytes` when the text runs to it).
std::span<const uint8_t> TerminatedText(std::span<const uint8_t> bytes, size_t &next) {
    const bool wide =
        bytes.size() >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE));
    size_t end = 0;
    next = bytes.size();
    if (wide) {
        while (end + 1 < bytes.size() && (bytes[end] | bytes[end + 1]) != 0) end += 2;
        if (end + 1 < bytes.size()) next = end + 2;
        else end = bytes.size();
    } else {
        while (end < bytes.size() && bytes[end] != 0) ++end;
        if (end < bytes.size()) next = end + 1;
    }
    return bytes.first(end);
}

// Whether a 3GPP item of this type was seen before in this user data (remembering it), and
// so names itself `name-xxx` with its language: false and `skip` when it has no language
// that could tell it from the first.
bool Repeated3gppItem(Reader &r, uint32_t type, const Language &language, bool &skip) {
    bool again = false;
    for (uint32_t i = 0; i < r.seenCount; ++i) again = again || r.seen[i] == type;
    if (!again && r.seenCount < std::size(r.seen)) r.seen[r.seenCount++] = type;
    skip = again && !language.known;
    return again;
}

// The language of a 3GPP item: packed ISO 639-2 only (a Macintosh code there names none).
Language Language3gpp(uint16_t code) { return LanguageOf(code < 0x400 ? 0x7FFF : code); }

// A 3GPP item: version and flags, a padded 15-bit packed language, then text up to its
// terminator; 'yrrc' holds a 16-bit year, and 'albm' may end with a track number. A second
// item of a type gives `name-xxx`.
int Read3gppItem(Reader &r, const Atom &item) {
    const std::string_view common = NameOf(k3gppNames, item.type);
    ClientBlock<uint8_t> block(r.heap());
    if (int err = r.load(item.offset, item.size, block)) return err;
    ByteCursor c(block.get(), static_cast<size_t>(item.size));
    c.skip(4);
    r.value().clear();
    if (item.type == FourCC("yrrc")) {
        const uint16_t year = c.u16be();
        if (!c.ok()) return kLeftOut;
        if (int err = SetName(r, common)) return err;
        if (int err = metadata::AppendUnsigned(r.value(), year)) return err;
        return AddTag(r);
    }
    const uint16_t code = c.u16be() & 0x7FFF;
    if (!c.ok()) return kLeftOut;
    const std::span<const uint8_t> rest = c.rest();
    size_t next = 0;
    if (int err = AppendMarkedText(r.value(), TerminatedText(rest, next))) return err;
    const Language language = Language3gpp(code);
    bool skip = false;
    const bool again = Repeated3gppItem(r, item.type, language, skip);
    if (skip) return 0;
    if (int err = SetName(r, common)) return err;
    if (again) {
        if (int err = AppendLanguage(r, language)) return err;
    }
    if (int err = AddTag(r)) return err;
    // The album's track number, when the item has one.
    if (item.type == FourCC("albm") && !again && next < rest.size() && rest[next] != 0) {
        r.value().clear();
        if (int err = SetName(r, "track")) return err;
        if (int err = metadata::AppendUnsigned(r.value(), rest[next])) return err;
        return AddTag(r);
    }
    return 0;
}

// A 16.16 fixed-point value as decimal text with `decimals` places (at most 6) and at least
// `integerDigits` digits before the point, always signed: the value as single precision
// holds it (rounded to 24 significant bits), then rounded to nearest, ties to even. This is
// how other readers print a location, so that the texts are the same.
int AppendFixed16(TextBuffer &out, int32_t fixed, unsigned decimals, unsigned integerDigits) {
    uint64_t magnitude = fixed < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(fixed)) : uint64_t(fixed);
    unsigned shift = 0;
    while ((magnitude >> shift) >= (uint64_t{1} << 24)) ++shift;
    if (shift != 0) {
        const uint64_t unit = uint64_t{1} << shift, below = magnitude & (unit - 1);
        magnitude -= below;
        if (below > unit / 2 || (below == unit / 2 && (magnitude & unit) != 0)) magnitude += unit;
    }
    uint64_t scale = 1;
    for (unsigned i = 0; i < decimals; ++i) scale *= 10;
    const uint64_t scaled = magnitude * scale;
    uint64_t rounded = scaled >> 16;
    const uint64_t below = scaled & 0xFFFF;
    if (below > 0x8000 || (below == 0x8000 && (rounded & 1) != 0)) ++rounded;
    if (int err = out.push(fixed < 0 ? '-' : '+')) return err;
    const uint64_t whole = rounded / scale;
    for (uint64_t limit = 10, digits = 1; digits < integerDigits; limit *= 10, ++digits)
        if (whole < limit) {
            if (int err = out.push('0')) return err;
        }
    if (int err = metadata::AppendUnsigned(out, whole)) return err;
    if (decimals == 0) return 0;
    if (int err = out.push('.')) return err;
    const uint64_t fraction = rounded % scale;
    for (uint64_t limit = scale / 10; limit > 1 && fraction < limit; limit /= 10)
        if (int err = out.push('0')) return err;
    return metadata::AppendUnsigned(out, fraction);
}

// The 3GPP location ('loci'): version and flags, the packed language, the place's name,
// its role (8 bits), longitude, latitude and altitude (16.16 fixed point: degrees and
// metres), the astronomical body and notes (texts as in the other 3GPP items). "location"
// is "+lat.itude+long.itude[+altitude]/name", the ISO 6709 form that a '\xA9xyz' item
// holds, with the name behind the '/'; "location_role" (shooting, real or fictional),
// "location_body" and "location_notes" give the rest, when the item holds them. A second
// item gives `location-xxx` and the others so suffixed, as other 3GPP items do.
int ReadLocation(Reader &r, const Atom &item) {
    ClientBlock<uint8_t> block(r.heap());
    if (int err = r.load(item.offset, item.size, block)) return err;
    ByteCursor c(block.get(), static_cast<size_t>(item.size));
    c.skip(4);
    const uint16_t code = c.u16be() & 0x7FFF;
    if (!c.ok()) return kLeftOut;
    size_t next = 0;
    const std::span<const uint8_t> name = TerminatedText(c.rest(), next);
    c.skip(next);
    const uint8_t role = c.u8();
    const auto longitude = static_cast<int32_t>(c.u32be());
    const auto latitude = static_cast<int32_t>(c.u32be());
    const auto altitude = static_cast<int32_t>(c.u32be());
    if (!c.ok()) return kLeftOut;
    const std::span<const uint8_t> body = TerminatedText(c.rest(), next);
    c.skip(next);
    const std::span<const uint8_t> notes = TerminatedText(c.rest(), next);

    const Language language = Language3gpp(code);
    bool skip = false;
    const bool again = Repeated3gppItem(r, item.type, language, skip);
    if (skip) return 0;
    auto add = [&](std::string_view tagName) {
        if (int err = SetName(r, tagName)) return err;
        if (again) {
            if (int err = AppendLanguage(r, language)) return err;
        }
        return AddTag(r);
    };
    TextBuffer &value = r.value();
    value.clear();
    int err = AppendFixed16(value, latitude, 4, 2);
    if (!err) err = AppendFixed16(value, longitude, 4, 3);
    if (!err && altitude != 0) err = AppendFixed16(value, altitude, 6, 1);
    if (!err) err = value.push('/');
    if (!err) err = AppendMarkedText(value, name);
    if (!err) err = add("location");
    static constexpr std::string_view kRoles[] = {"shooting", "real", "fictional"};
    if (!err && role < std::size(kRoles)) {
        value.clear();
        err = metadata::AppendAscii(value, kRoles[role]);
        if (!err) err = add("location_role");
    }
    const std::pair<std::string_view, std::span<const uint8_t>> texts[] = {{"location_body", body},
                                                                           {"location_notes", notes}};
    for (const auto &[tagName, text] : texts) {
        if (err || text.empty()) continue;
        value.clear();
        err = AppendMarkedText(value, text);
        if (!err && !value.empty()) err = add(tagName);
    }
    return err;
}

// Items that hold nothing but their text (camera firmware, the makers' versions).
constexpr CodeName kRawTextNames[] = {
    {FourCC("FIRM"), "firmware"},
    {FourCC("manu"), "make"},
    {FourCC("modl"), "model"},
    {FourCC("@PRM"), "premiere_version"},
    {FourCC("@PRQ"), "quicktime_version"},
};

int ReadRawTextItem(Reader &r, const Atom &item) {
    ClientBlock<uint8_t> block(r.heap());
    if (int err = r.load(item.offset, item.size, block)) return err;
    if (int err = SetName(r, NameOf(kRawTextNames, item.type))) return err;
    r.value().clear();
    const std::string_view text(reinterpret_cast<const char *>(block.get()), static_cast<size_t>(item.size));
    if (int err = metadata::AppendUtf8(r.value(), text)) return err;
    return AddTag(r);
}

// Nero chapters: version, flags, (for version 1) 4 more bytes, an 8-bit count, then per
// chapter its start in 100-nanosecond units and a title of an 8-bit length. A cut list
// gives the chapters it holds in full. Only the first list counts, and none when the
// chapter track gave chapters.
int ReadNeroChapters(Reader &r, const Atom &list) {
    if (r.chaptersRead) return 0;
    r.chaptersRead = true;
    ClientBlock<uint8_t> block(r.heap());
    if (int err = r.load(list.offset, list.size, block)) return err;
    ByteCursor c(block.get(), static_cast<size_t>(list.size));
    const uint8_t version = c.u8();
    c.skip(3);
    if (version != 0) c.skip(4);
    const uint8_t count = c.u8();
    for (uint32_t i = 0; i < count && c.ok(); ++i) {
        const uint64_t start = c.u64be();
        const uint8_t length = c.u8();
        const auto title = c.bytes(length);
        if (!title) break;
        const int64_t ms = static_cast<int64_t>((start + 5000) / 10000);
        const std::string_view text(reinterpret_cast<const char *>(title->data()), title->size());
        if (int err = r.builder().addChapter(ms, text)) return err;
    }
    return 0;
}

// Rows of the movie's user data: 3GPP items by name, the rest by their first byte.
constexpr AtomRow kUserDataTable[] = {
    {FourCC("meta"), &ReadMeta},        {FourCC("chpl"), &ReadNeroChapters}, {FourCC("titl"), &Read3gppItem},
    {FourCC("auth"), &Read3gppItem},    {FourCC("perf"), &Read3gppItem},     {FourCC("dscp"), &Read3gppItem},
    {FourCC("cprt"), &Read3gppItem},    {FourCC("gnre"), &Read3gppItem},     {FourCC("albm"), &Read3gppItem},
    {FourCC("yrrc"), &Read3gppItem},    {FourCC("loci"), &ReadLocation},     {FourCC("FIRM"), &ReadRawTextItem},
    {FourCC("manu"), &ReadRawTextItem}, {FourCC("modl"), &ReadRawTextItem},  {FourCC("@PRM"), &ReadRawTextItem},
    {FourCC("@PRQ"), &ReadRawTextItem}, {kAnyAtom, &ReadTextItem},           {0, nullptr},
};

int ReadUserData(Reader &r, const Atom &udta) {
    r.seenCount = 0;
    return r.walk(udta, 0, kUserDataTable);
}

// Some writers (GStreamer's muxers) put the file's tags into a track's user data.
int ReadTrackAtom(Reader &r, const Atom &trak) {
    static constexpr AtomRow table[] = {{FourCC("udta"), &ReadUserData}, {0, nullptr}};
    return r.walk(trak, 0, table);
}

constexpr AtomRow kMovieTable[] = {
    {FourCC("trak"), &ReadTrackAtom},
    {FourCC("udta"), &ReadUserData},
    {FourCC("meta"), &ReadMeta},
    {0, nullptr},
};

int ReadMovieAtom(Reader &r, const Atom &moov) {
    const int err = r.walk(moov, 0, kMovieTable);
    r.stop();
    return err;
}

constexpr AtomRow kFileTable[] = {{FourCC("moov"), &ReadMovieAtom}, {0, nullptr}};

// ---- chapter track ----------------------------------------------------------------------------

// The track that the first 'chap' reference of any track names, when it is a text track.
const MovieMedia *ChapterMedia(const Movie *movie) {
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        // The references as the model copied them: atoms by the one atom rule, in memory.
        const std::span<const uint8_t> refs(t->trackReferences, t->trackReferences ? t->trackReferenceSize : 0);
        AtomHeader ref;
        for (uint64_t at = 0; ParseAtomHeader(refs.subspan(at), at, refs.size(), refs.size(), &ref) == 0;
             at = ref.end()) {
            ByteCursor ids(refs.subspan(ref.payloadOffset(), ref.payloadSize()));
            if (ref.type != FourCC("chap") || ids.remaining() < 4) continue;
            const uint32_t id = ids.u32be();
            for (const MovieTrack *u = movie->tracks; u; u = u->next) {
                if (u->trackID != id || !u->media) continue;
                const uint32_t handler = u->media->handlerType;
                if (handler == FourCC("text") || handler == FourCC("sbtl")) return u->media;
            }
            return nullptr;
        }
    }
    return nullptr;
}

// Media ticks to milliseconds, rounded to nearest, without overflow.
int64_t TicksToMs(int64_t ticks, uint32_t timeScale) {
    if (timeScale == 0) return 0;
    const bool negative = ticks < 0;
    const uint64_t t = negative ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
    const uint64_t ms = t / timeScale * 1000 + ((t % timeScale) * 1000 + timeScale / 2) / timeScale;
    return negative ? -static_cast<int64_t>(ms) : static_cast<int64_t>(ms);
}

struct WalkOwner {
    MovieSampleWalk *walk = nullptr;
    ~WalkOwner() { MovieSampleWalkDispose(walk); }
};

// A QuickTime chapter track: every sample is a 16-bit length and the title's text, at the
// sample's presentation time. Tables that end early give the chapters before the fault; a
// lean movie, which kept no tables, gives none. However many samples the tables claim, no
// more are looked at than the chapter list may hold, and no more bytes read than it has
// room for: a file that repeats one sample costs what it holds.
int ReadChapterTrack(Reader &r) {
    const MovieMedia *media = ChapterMedia(r.movie());
    if (!media || r.movie()->lean) return 0;
    WalkOwner owner;
    if (int err = MovieSampleWalkNew(&owner.walk, media, r.inputSize())) return err;
    for (uint32_t looked = 0; looked < metadata::kMaxChapters && r.builder().roomForChapter() && !r.failure();
         ++looked) {
        MovieSample sample{};
        const int err = MovieSampleWalkNext(owner.walk, &sample);
        // The end of the samples, or tables that say no more (whatever the walk calls it):
        // the chapters so far. Only a failure of the procedures ends the read.
        if (err != 0) return owner.walk->procedureFailed ? err : 0;
        if (sample.size < 2) continue;
        uint8_t head[2];
        const int headRead = r.read(sample.offset, head, 2);
        if (headRead == kLeftOut) continue;
        if (headRead) return headRead;
        const uint32_t length = uint32_t{head[0]} << 8 | head[1];
        const uint32_t titleBytes = length < sample.size - 2 ? length : sample.size - 2;
        if (!r.builder().roomForChapter(titleBytes)) return 0;
        ClientBlock<uint8_t> block(r.heap());
        const int titleRead = r.load(sample.offset + 2, titleBytes, block);
        if (titleRead == kLeftOut) continue;
        if (titleRead) return titleRead;
        r.value().clear();
        if (int e = AppendMarkedText(r.value(), {block.get(), titleBytes})) return e;
        if (r.value().overflowed()) continue;
        if (int e = r.builder().addChapter(TicksToMs(sample.pts, media->timeScale), r.value().view())) return e;
    }
    return 0;
}

// A user-data copy of the model, read in memory.
int ReadUserDataCopy(Reader &r, const MovieUserData *userData) {
    if (!userData) return 0;
    r.useMemory({MovieUserDataBytes(userData), userData->size});
    return ReadUserData(r, Atom{FourCC("udta"), 0, userData->size});
}

// The movie's duration in milliseconds.
int64_t DurationMs(const Movie *movie) {
    const uint64_t duration = movie->duration64 ? movie->duration64 : movie->duration;
    if (duration > static_cast<uint64_t>(INT64_MAX)) return 0;
    return TicksToMs(static_cast<int64_t>(duration), movie->timeScale);
}

} // namespace

} // namespace movie

using namespace movie;

extern "C" int MovieMetadataRead(const Movie *movie, uint64_t inputSize, MediaMetadata **metadata) {
    if (!metadata) return kMovieErrMalformed;
    *metadata = nullptr;
    if (!movie) return kMovieErrMalformed;
    Procedures procedures(movie, inputSize);
    MetadataBuilder builder(procedures.heap(), inputSize);
    Reader reader(movie, procedures, inputSize, builder);
    int err = ReadChapterTrack(reader);
    if (procedures.failure()) return procedures.failure();
    if (err != 0) return err;
    // Nero chapters only stand in for a chapter track that gave none.
    reader.chaptersRead = builder.hasChapters();
    if (movie->lean) {
        // The copies it kept: the tracks' user data whole, the movie's filtered, in the
        // order of the file's atoms.
        for (const MovieTrack *t = movie->tracks; t && err >= 0 && !procedures.failure(); t = t->next)
            err = ReadUserDataCopy(reader, t->userData);
        if (err >= 0 && !procedures.failure()) err = ReadUserDataCopy(reader, movie->userData);
    } else {
        // Bounded by the input's length: an atom that passes it is still read up to there,
        // as every read past it is left out.
        err = reader.walk(0, UINT64_MAX, 0, kFileTable);
    }
    if (procedures.failure()) return procedures.failure();
    if (err < 0) return err;
    err = builder.finish(DurationMs(movie), metadata);
    if (procedures.failure()) return procedures.failure();
    if (err) return err;
    // The block is the caller's: it goes back through the movie's own procedure.
    (*metadata)->freeProc = movie->freeProc;
    (*metadata)->allocRefcon = movie->allocRefcon;
    return 0;
}
