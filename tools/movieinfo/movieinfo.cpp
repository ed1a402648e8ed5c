// movieinfo [--lean] FILE    the parsed movie, with its tags, chapters and pictures, as an
//                            indented JSON document
// movieinfo --samples FILE   one JSON line per sample of every track, in decode order: track,
//                            index, size, offset, dts, pts, duration, key, discard where set
//                            ('moov''s samples, then those of the fragments after it);
//                            --seek MS first seeks each track to MS milliseconds, --count N
//                            lists at most N samples per track; an encrypted sample's IV and
//                            subsample map
// The movie is read tolerantly: a damaged file prints what could be read, says on stderr what
// was left out and where, and exits with 3. A file of which nothing could be read exits with 1
// after one line on stderr, as does, with --strict, every file that the strict parser rejects.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "file_source.h"
#include "parse_integer.h"
#include "four_cc.h"
#include "heap_callbacks.h"
#include "json_writer.h"
#include "metadata_json.h"
#include "mediametadata.h"
#include "movie.h"
#include "movie_codec.h"
#include "movie_fragments.h"
#include "movie_samples.h"
#include "tool_message.h"
#include "tool_version.h"

namespace {

// Compared with a media's handlerType to decide how its sample descriptions are laid out.
constexpr uint32_t kSound = media::FourCC("soun");
constexpr uint32_t kVideo = media::FourCC("vide");

// Four-character codes as text in file order when printable, else as numbers. The parser
// holds a code with its first file byte most significant; a quote or backslash makes the
// number, as movieinfo has always printed such codes (asfinfo's rule differs).
void Code(JsonWriter &json, uint32_t code) {
    // Writes a bare value and no name, so it serves both for array elements, such as the
    // compatible brands, and for members through MemberCode.
    const media::FourCCText text = media::FourCCAsText(code, media::CodeOrder::MostSignificantFirst, "\"\\");
    if (text.printable) json.string(text.view());
    else json.number(code);
}

void MemberCode(JsonWriter &json, std::string_view name, uint32_t code) {
    json.key(name);
    Code(json, code);
}

std::string HexText(const uint8_t *bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // The high half of the byte comes first, so 0x3F gives "3f". The text is twice as long as
        // the input, and empty for a size of 0.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

void MemberHex(JsonWriter &json, std::string_view name, const uint8_t *bytes, size_t size) {
    json.memberString(name, HexText(bytes, size));
}

// A number the record states, or null.
void MemberStated(JsonWriter &json, std::string_view name, int64_t value, bool stated) {
    // The member is written either way, so that a reader of the document can tell a value that is
    // not stated from one that is 0.
    json.key(name);
    if (stated) json.number(value);
    else json.null();
}

// The entry's codec from its configuration record; null where the record is malformed.
void PrintCodec(JsonWriter &json, const MovieSampleDescriptionEntry *entry) {
    MovieCodec codec{};
    // The record carries its own size, filled in before the call, as do the other records that
    // this tool hands to the library to fill.
    codec.size = sizeof codec;
    const int result = MovieSampleDescriptionGetCodec(entry, &codec);
    json.key("codec");
    // A missing configuration record is no fault as long as the codec string is known: the object
    // then holds just that string. Other failures, and a missing record without a string, give
    // null.
    if (result != 0 && (result != kMovieNoCodecConfiguration || codec.string[0] == '\0')) {
        json.null();
        return;
    }
    json.beginObject();
    json.memberString("string", codec.string);
    // The fields below come from the configuration record, so they are shown only when one was
    // read.
    if (result == 0) {
        MemberCode(json, "config", codec.configType);
        MemberStated(json, "profile", codec.profile, codec.profile >= 0);
        MemberStated(json, "level", codec.level, codec.level >= 0);
        // The tier is left out when not stated, unlike profile and level, which show null. For
        // bitDepth the mark for "not stated" is 0 and not a negative number.
        if (codec.tier >= 0) json.member("tier", codec.tier);
        MemberStated(json, "bitDepth", codec.bitDepth, codec.bitDepth != 0);
        MemberStated(json, "chroma", codec.chroma, codec.chroma >= 0);
        json.member("configOffset", codec.configOffset);
        json.member("configSize", codec.configSize);
        // A 0 means that the record does not state the value, and the member is then left out.
        // These can differ from the width, height and rate of the sample description, which
        // PrintDescription shows on its own.
        if (codec.width != 0) json.member("width", codec.width);
        if (codec.height != 0) json.member("height", codec.height);
        if (codec.sampleRate != 0) json.member("sampleRate", codec.sampleRate);
        if (codec.channels != 0) json.member("channels", codec.channels);
    }
    json.endObject();
}

// A protected entry's scheme; nothing for an entry that is not protected.
void PrintProtection(JsonWriter &json, const MovieSampleDescriptionEntry *entry) {
    MovieProtection p{};
    p.size = sizeof p;
    const int result = MovieSampleDescriptionGetProtection(entry, &p);
    // Must come before the key is written: a key without a value after it would break the
    // document.
    if (result == kMovieNotProtected) return;
    json.key("protection");
    if (result != 0) {
        json.null();
        return;
    }
    json.beginObject();
    MemberCode(json, "scheme", p.schemeType);
    json.member("schemeVersion", p.schemeVersion);
    MemberCode(json, "originalFormat", p.originalFormat);
    // The scheme can be known without the track's encryption defaults, so the key ID and IV
    // members depend on this flag.
    if (p.hasTrackEncryption) {
        MemberHex(json, "defaultKID", p.defaultKID, sizeof p.defaultKID);
        json.member("ivSize", p.perSampleIVSize);
        // The pattern is written as a pair, encrypted blocks first: 1 and 9 give [1,9]. Two zeros
        // mean that there is no pattern, and the member is left out.
        if (p.cryptByteBlock != 0 || p.skipByteBlock != 0) {
            json.key("pattern");
            json.beginArray();
            json.number(p.cryptByteBlock);
            json.number(p.skipByteBlock);
            json.endArray();
        }
        if (p.constantIVSize != 0) MemberHex(json, "constantIV", p.constantIV, p.constantIVSize);
    }
    json.endObject();
}

void PrintDescription(JsonWriter &json, const MovieMedia *media, const MovieSampleDescriptionEntry *entry) {
    json.beginObject();
    json.member("size", entry->size);
    MemberCode(json, "dataFormat", entry->dataFormat);
    json.member("dataReferenceIndex", entry->dataReferenceIndex);
    // The handler type decides which larger record the entry is read as. The casts below are right
    // only under this test, since the entry itself does not say whether it is sound or video.
    if (media->handlerType == kSound) {
        const auto *sound = reinterpret_cast<const MovieSoundDescription *>(entry);
        json.member("version", sound->version);
        json.member("numberOfChannels", sound->numberOfChannels);
        json.member("sampleSize", sound->sampleSize);
        // The stream descriptor may be absent, and then none of its members appear. If it is there
        // but cannot be decoded, its size and object type are still shown, with "decoded" as false
        // in place of the rate and channels.
        uint32_t esdsSize = 0;
        if (const uint8_t *esds = MovieSampleDescriptionFindEsds(entry, &esdsSize)) {
            int8_t objectType = 0;
            int32_t sampleRate = 0, channels = 0;
            json.member("esdsSize", esdsSize);
            const bool decoded = MovieParseEsdsAudioConfig(esds, esdsSize, &objectType, &sampleRate, &channels);
            json.member("objectType", objectType);
            if (decoded) {
                json.member("sampleRate", sampleRate);
                json.member("channels", channels);
            } else {
                json.member("decoded", false);
            }
        }
    } else if (media->handlerType == kVideo) {
        const auto *video = reinterpret_cast<const MovieVideoDescription *>(entry);
        json.member("width", video->width);
        json.member("height", video->height);
        json.member("depth", video->depth);
    }
    // Asked for whatever the handler type is, so entries that are neither sound nor video also get
    // a "codec" member, which may be null.
    PrintCodec(json, entry);
    PrintProtection(json, entry);
    json.endObject();
}

// A header's duration that says nothing: 0, or all ones (32 or 64 bits), as the headers of
// a fragmented movie often hold.
bool Unknown(uint64_t duration) { return duration == 0 || duration == 0xFFFFFFFFu || duration == UINT64_MAX; }

// The header's duration, or where the samples end when the header's says nothing and the
// samples say something.
uint64_t Shown(uint64_t own, uint64_t samplesEnd) { return Unknown(own) && samplesEnd != 0 ? samplesEnd : own; }

void PrintMedia(JsonWriter &json, const MovieMedia *media, uint64_t samplesEnd) {
    json.beginObject();
    json.member("timeScale", media->timeScale);
    // samplesEnd has to be in the media's time scale, like the duration it stands in for. A header
    // of 0xFFFFFFFF with samples that end at 90000 shows 90000; a header of 0 with a samplesEnd of
    // 0 stays 0.
    json.member("duration", Shown(media->duration64, samplesEnd));
    MemberCode(json, "handlerType", media->handlerType);
    json.key("sampleDescriptions");
    json.beginArray();
    // The descriptions form a linked list, printed in the order the parser holds them. Each node
    // leads to its entry through MovieSampleDescriptionEntryOf.
    for (const MovieSampleDescription *node = media->sampleDescriptions; node; node = node->next)
        PrintDescription(json, media, MovieSampleDescriptionEntryOf(node));
    json.endArray();
    json.key("dataReferences");
    json.beginArray();
    for (const MovieDataReference *ref = media->dataReferences; ref; ref = ref->next) {
        json.beginObject();
        MemberCode(json, "type", ref->type);
        json.member("flags", ref->flags);
        json.member("size", ref->size);
        json.endObject();
    }
    json.endArray();
    json.member("chunkCount", media->chunkCount);
    // Tells which kind of chunk offset table the parser holds, not the offsets themselves.
    json.member("chunkOffsets64", media->chunkOffsets64 != nullptr);
    // The number of sizes and the number of samples are shown apart because they can differ in a
    // damaged file. ReportEarlyEnd compares the same two.
    json.member("sampleSizeCount", media->sampleSizeCount);
    json.member("sampleCount", media->sampleCount);
    json.member("syncSampleCount", media->syncSampleCount);
    json.member("sampleToChunkCount", media->sampleToChunkCount);
    json.member("timeToSampleCount", media->timeToSampleCount);
    json.member("compositionOffsetCount", media->compositionOffsetCount);
    json.endObject();
}

// The damage bits in words, for the document.
void PrintDamage(JsonWriter &json, uint32_t damage) {
    // An undamaged track or movie has no "damage" member at all, not an empty list.
    if (damage == 0) return;
    static constexpr struct {
        uint32_t bit;
        const char *word;
    } kWords[] = {{kMovieDamageTables, "tables"},
                  {kMovieDamageDescription, "descriptions"},
                  {kMovieDamageCutShort, "cut short"},
                  {kMovieDamageUserData, "user data"},
                  {kMovieDamageMovie, "movie"}};
    json.key("damage");
    json.beginArray();
    // More than one bit may be set, and each one that is adds its word, in the order of this
    // table.
    for (const auto &w : kWords)
        if (damage & w.bit) json.string(w.word);
    json.endArray();
}

// The protection systems of 'moov' and of every 'moof', with all their key IDs.
void PrintProtectionSystems(JsonWriter &json, const Movie *movie, FileSource &source) {
    json.key("pssh");
    json.beginArray();
    // The cursor keeps the place between calls and must start zeroed with its size set. The record
    // is made anew in each round, so nothing of one box shows up in the next.
    MovieProtectionSystemCursor cursor{};
    cursor.size = sizeof cursor;
    for (;;) {
        MovieProtectionSystem system{};
        system.size = sizeof system;
        const int result = MovieProtectionSystemNext(movie, source.size, &cursor, &system);
        // A file cut short ends its boxes where it ends; the cut is told once, elsewhere.
        if (result == kMovieEndOfProtectionSystems || result == kMovieErrEndOfInput) break;
        // A malformed box is passed over and the same cursor is used to ask for the next one. The
        // loop relies on the call having moved the cursor past the bad box.
        if (result == kMovieErrMalformed) continue;
        if (result != 0) {
            // Standard output is buffered by the writer and stderr is not, so the document so far
            // is sent out first. The message then comes after the text it belongs to.
            json.flush();
            ReportFailure("its 'pssh' boxes cannot be read", result);
            break;
        }
        json.beginObject();
        MemberCode(json, "container", system.container);
        MemberHex(json, "systemID", system.systemID, sizeof system.systemID);
        json.key("keyIDs");
        json.beginArray();
        // The record holds the first kMovieKeyIDsHeld key IDs. Those beyond are read from the
        // file, 16 bytes each: number 3, counting from 0, lies 48 bytes after keyIDsOffset. The
        // index is widened before it is multiplied, so a large count cannot overflow 32 bits. A
        // failed read ends the list early, and the array is still closed.
        for (uint32_t i = 0; i < system.keyIDCount; ++i) {
            uint8_t kid[16];
            if (i < kMovieKeyIDsHeld) std::memcpy(kid, system.keyIDs[i], 16);
            else if (ReadFileSource(&source, kid, system.keyIDsOffset + uint64_t{i} * 16, 16) != 0) break;
            json.string(HexText(kid, sizeof kid));
        }
        json.endArray();
        json.member("offset", system.offset);
        json.member("size", system.atomSize);
        json.member("dataOffset", system.dataOffset);
        json.member("dataSize", system.dataSize);
        json.endObject();
    }
    json.endArray();
}

void PrintMovie(const Movie *movie, FileSource &source, const MediaMetadata *metadata) {
    const uint64_t inputSize = source.size;
    // A fragmented movie's samples go on after 'moov': its durations may only be known
    // from them.
    size_t trackCount = 0;
    // The count fixes the size of ends. Its elements match the tracks by position, so the loop
    // over the tracks below has to go through the same list in the same order.
    for (const MovieTrack *t = movie->tracks; t; t = t->next) ++trackCount;
    std::vector<movie::TrackEnd> ends(trackCount);
    // Starts zeroed, as ends does. For a movie without fragments both stay zero, and Shown then
    // gives the headers' durations unchanged.
    MovieFragmentsSummary fragments{};
    fragments.size = sizeof fragments;
    if (movie->fragmented) {
        int err = MovieFragmentsSummarize(movie, inputSize, &fragments);
        if (err == 0) err = movie::TrackEnds(movie, inputSize, ends.data(), trackCount);
        // A failure here is told on stderr and the document is printed all the same. This happens
        // before the writer exists, so the message cannot fall into the middle of the output.
        if (err != 0) ReportFailure("its fragments cannot be summed up", err);
    }
    // The writer sends the rest of its buffer out when it goes out of scope at the end of this
    // function.
    JsonWriter json(stdout, JsonLayout::Document);
    json.beginObject();
    json.member("duration", Shown(movie->duration64, fragments.duration));
    json.member("timeScale", movie->timeScale);
    MemberCode(json, "majorBrand", movie->majorBrand);
    json.key("compatibleBrands");
    json.beginArray();
    for (uint32_t i = 0; i < movie->compatibleBrandCount; ++i) Code(json, movie->compatibleBrands[i]);
    json.endArray();
    // -1 means that the movie has no user data, where 0 would mean that it has some but it is
    // empty. The tracks follow the same rule.
    json.member("userDataSize", movie->userData ? int(movie->userData->size) : -1);
    json.key("tracks");
    json.beginArray();
    size_t n = 0;
    for (const MovieTrack *t = movie->tracks; t; t = t->next, ++n) {
        json.beginObject();
        json.member("trackID", t->trackID);
        json.member("enabled", t->enabled);
        // A track's header counts in the movie's time scale and its media in the media's own. That
        // is why this line takes the movie end and the call of PrintMedia below takes the media
        // end.
        json.member("duration", Shown(t->duration64, ends[n].movie));
        json.member("width", t->width);
        json.member("height", t->height);
        json.member("volume", t->volume);
        json.member("editCount", t->editCount);
        json.key("edits");
        json.beginArray();
        // The list of edits can be missing while editCount is not 0. The count is then shown with
        // an empty array, and the null pointer is not followed.
        for (uint32_t i = 0; t->edits64 && i < t->editCount; ++i) {
            const MovieEdit64 &e = t->edits64[i];
            json.beginObject();
            json.member("segmentDuration", e.segmentDuration);
            json.member("mediaTime", e.mediaTime);
            json.member("mediaRate", e.mediaRate);
            json.endObject();
        }
        json.endArray();
        json.member("trackReferenceSize", t->trackReferenceSize);
        json.member("userDataSize", t->userData ? int(t->userData->size) : -1);
        json.key("media");
        if (t->media) PrintMedia(json, t->media, ends[n].media);
        else json.null();
        PrintDamage(json, t->damage);
        json.endObject();
    }
    json.endArray();
    json.key("references");
    json.beginArray();
    for (const MovieReferenceEntry *r = movie->references; r; r = r->next) {
        // A reference without a URL gives an empty view, which is written as "".
        std::string_view url(reinterpret_cast<const char *>(r->url), r->url ? r->urlSize : 0);
        while (!url.empty() && url.back() == '\0') url.remove_suffix(1); // C-string references
        json.beginObject();
        json.key("url");
        json.byteString(url);
        json.member("dataRate", r->dataRate);
        json.member("mobile", r->mobile);
        json.endObject();
    }
    json.endArray();
    // The member appears for a fragmented movie even when its fragments could not be summed up.
    if (movie->fragmented) {
        json.key("fragments");
        json.beginObject();
        json.member("count", fragments.fragmentCount);
        json.member("duration", fragments.duration);
        json.member("sidx", fragments.hasSidx != 0);
        json.member("mfra", fragments.hasMfra != 0);
        json.endObject();
    }
    // This part still reads from the file while the document is being written, which is why it
    // flushes the writer before it reports a failure.
    PrintProtectionSystems(json, movie, source);
    PrintMetadataMembers(json, *metadata);
    PrintDamage(json, movie->damage);
    json.endObject();
}

// What a tolerant open left out, and where, as one line on stderr: false for a whole movie.
bool ReportDamage(const Movie *movie, uint64_t inputSize) {
    // Silent for a movie without damage. main turns the answer into the exit status: true gives 3.
    if (movie->damage == 0) return false;
    std::string what;
    // Joins the findings with "; " so that several kinds of damage still make one message.
    auto part = [&](const std::string &text) {
        if (!what.empty()) what += "; ";
        what += text;
    };
    // Counts the tracks without any damage bit, for the closing "1 of 2 tracks read whole".
    unsigned trackCount = 0, whole = 0;
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        ++trackCount;
        if (t->damage == 0) ++whole;
    }
    // Goes by kind of damage first and by track second, so each kind gives one clause that lists
    // its tracks. A track with both kinds is named in both clauses.
    for (const uint32_t bit : {uint32_t{kMovieDamageTables}, uint32_t{kMovieDamageDescription}}) {
        std::string tracks;
        // The position counts undamaged tracks too, and steps on in the loop's head, so the
        // continue below does not upset it. If only the second track is hit, the text says "track
        // 2" and adds its ID.
        unsigned n = 1;
        for (const MovieTrack *t = movie->tracks; t; t = t->next, ++n) {
            if (!(t->damage & bit)) continue;
            if (!tracks.empty()) tracks += ", ";
            tracks += fmt::format("track {} (ID {})", n, t->trackID);
        }
        if (tracks.empty()) continue;
        part(std::string(bit == kMovieDamageTables ? "malformed sample tables" : "malformed sample descriptions") +
             " in " + tracks + ": listed without samples");
    }
    const bool cut = movie->damage & kMovieDamageCutShort;
    if (cut) {
        // movieEnd is where 'moov' says it ends, measured from the start of the file like
        // inputSize. The test below keeps the unsigned difference from wrapping when the claim is
        // not larger than the file.
        const uint64_t claimed = movie->movieEnd;
        part(fmt::format("'moov' ends at byte {} of the file, {} bytes short of the {} it claims: the track it "
                         "cuts and all after it left out",
                         GroupedNumber(inputSize), GroupedNumber(claimed > inputSize ? claimed - inputSize : 0),
                         GroupedNumber(claimed)));
    }
    if (movie->damage & kMovieDamageUserData) part("malformed user data in 'moov': its items from the fault on left out");
    if (movie->damage & kMovieDamageMovie) part("a malformed atom in 'moov': what follows it left out");
    // A message has room for one code, and a cut takes precedence: a movie both cut short and
    // malformed is reported as ending early, with both faults still in the words.
    ReportPartialRead(what, fmt::format("{} of {} tracks read whole", whole, trackCount),
                      cut ? kMovieErrEndOfInput : kMovieErrMalformed);
    return true;
}

// Why a track's walk ended before its last sample, on stderr (the listing goes on with the
// next track).
void ReportEarlyEnd(const MovieTrack *t, int end, uint64_t given, uint64_t inputSize) {
    // Not null here, since PrintTrackSamples leaves at once for a track without media.
    const MovieMedia *m = t->media;
    const std::string listed = fmt::format("{} of its samples listed", given);
    // Told apart from the general case because the cause is known: the sizes ran out. With 100
    // samples, 60 sizes and a walk that stopped after sample 60, the text says "100 samples, sizes
    // for 60 only". Had it stopped after sample 40, the next branch would say that the tables end
    // after 40.
    if (end == kMovieErrMalformed && given == m->sampleSizeCount && given < m->sampleCount)
        ReportPartialRead(
            fmt::format("track {}: {} samples, sizes for {} only", t->trackID, m->sampleCount, m->sampleSizeCount),
            listed, end);
    else if (end == kMovieErrMalformed)
        ReportPartialRead(
            fmt::format("track {}: {} samples, the sample tables end after {}", t->trackID, m->sampleCount, given),
            listed, end);
    else if (end == kMovieErrEndOfInput)
        ReportPartialRead(fmt::format("track {}: sample {} lies past the end of the file at byte {}", t->trackID,
                                      given + 1, GroupedNumber(inputSize)),
                          listed, end);
    else ReportPartialRead(fmt::format("track {}: the samples stop after sample {}", t->trackID, given), listed, end);
}

// An encrypted sample's IV and subsample map (nothing for a sample that is not encrypted,
// a note on stderr where its information does not read).
void PrintSampleEncryption(JsonWriter &json, MovieSampleWalk *walk, std::vector<MovieSubsample> &subsamples) {
    // Asks about the sample the walk stands on, so it has to be called before the walk moves to
    // the next one.
    MovieSampleEncryption e{};
    e.size = sizeof e;
    e.subsamples = subsamples.data();
    e.subsampleCapacity = static_cast<uint32_t>(subsamples.size());
    int result = MovieSampleWalkGetEncryption(walk, &e);
    // The first call tells how many subsamples there are, even when they do not fit. With room for
    // 16 and a sample of 20, the vector grows to 20 and the second call fills it. The vector
    // belongs to the caller and keeps its size, so later samples seldom need a second call.
    if (result == 0 && e.subsampleCount > subsamples.size()) {
        subsamples.resize(e.subsampleCount);
        // Growing may move the vector's storage, so the pointer has to be taken again and not just
        // the capacity.
        e.subsamples = subsamples.data();
        e.subsampleCapacity = e.subsampleCount;
        result = MovieSampleWalkGetEncryption(walk, &e);
    }
    if (result == kMovieSampleNotEncrypted) return;
    if (result != 0) { // encrypted, but its information does not read
        // Both members are written as null, so that this sample does not look like one that is not
        // encrypted, which has neither member.
        json.key("iv");
        json.null();
        json.key("subsamples");
        json.null();
        return;
    }
    MemberHex(json, "iv", e.iv, e.ivSize);
    json.key("subsamples");
    json.beginArray();
    // Goes by the count for this sample and not by the vector's size, which may be larger because
    // of an earlier sample.
    for (uint32_t i = 0; i < e.subsampleCount; ++i) {
        json.beginArray();
        json.number(e.subsamples[i].clearBytes);
        json.number(e.subsamples[i].protectedBytes);
        json.endArray();
    }
    json.endArray();
}

// What --samples lists: every sample, or from where a seek lands; per track at most `count`.
struct SampleListing {
    // Without a value there is no seek and no seek line. Negative times are allowed.
    std::optional<int64_t> seekMs;
    // Without a value there is no limit, while a value of 0 lists no samples at all.
    std::optional<uint64_t> count;
};

// Milliseconds in a media's ticks, rounded down (toward minus infinity), saturated.
int64_t MsToTicks(int64_t ms, uint32_t timeScale) {
    // Whole seconds and the rest are scaled apart, so that a large time does not overflow where
    // its result would still fit. The rest is below 1000, and its product with a 32-bit scale fits
    // easily.
    int64_t seconds = ms / 1000, rest = ms % 1000;
    // Division in C++ rounds toward zero, so a negative rest is moved into the range 0 to 999 to
    // round down instead. For -1 ms at 44100 ticks per second: seconds becomes -1 and rest 999,
    // whole is -44100, part is 44055 and the result is -45, the next tick below -44.1.
    if (rest < 0) {
        --seconds;
        rest += 1000;
    }
    int64_t whole = 0;
    if (__builtin_mul_overflow(seconds, int64_t{timeScale}, &whole)) return seconds < 0 ? INT64_MIN : INT64_MAX;
    const int64_t part = rest * int64_t{timeScale} / 1000;
    int64_t ticks = 0;
    // part is never negative, so this sum can only overflow upward.
    if (__builtin_add_overflow(whole, part, &ticks)) return INT64_MAX;
    return ticks;
}

void PrintSample(JsonWriter &json, const MovieTrack *t, const MovieSample &s, MovieSampleWalk *walk,
                 std::vector<MovieSubsample> &subsamples) {
    json.beginObject();
    json.member("track", t->trackID);
    json.member("index", s.index);
    json.member("size", s.size);
    json.member("offset", s.offset);
    json.member("dts", s.dts);
    json.member("pts", s.pts);
    json.member("duration", s.duration);
    json.member("key", s.key != 0);
    // Written only when set, unlike "key", which is on each line.
    if (s.discard) json.member("discard", true);
    // The walk must still stand on this sample, because the encryption information is asked of the
    // walk and not of s.
    PrintSampleEncryption(json, walk, subsamples);
    json.endObject();
}

// One track's samples, in decode order, through the sample walk; with a seek, its line and
// the samples from where it landed. How its walk ended: 0 for the last sample (or the count),
// 3 where the tables or the input end first, 1 for a failure.
int PrintTrackSamples(JsonWriter &json, const MovieTrack *t, FileSource &source, const SampleListing &listing) {
    // A track without media has no samples to walk and gives no line, not even with a seek.
    if (!t->media) return 0;
    MovieSampleWalk *walk = nullptr;
    // end holds how the walk stands from here on: 0 while it can go on, else the reason it
    // stopped. A failure to set it up skips both the seek and the loop below.
    int end = MovieSampleWalkNew(&walk, t->media, source.size);
    MovieSample s{};
    uint64_t given = 0, printed = 0;
    std::vector<MovieSubsample> subsamples(16);
    bool pending = false; // a seek's landing, to be listed first
    if (listing.seekMs) {
        // The counter runs for the whole file, so the seek's own share is the difference. It
        // counts calls of ReadFileSource, including those answered from its window.
        const uint64_t readsBefore = source.reads;
        // If the walk could not be set up, that error is shown as the seek's result.
        int result = end;
        if (end == 0) result = MovieSampleWalkSeek(walk, MsToTicks(*listing.seekMs, t->media->timeScale), &s);
        json.beginObject();
        json.member("track", t->trackID);
        json.member("seekTo", *listing.seekMs);
        json.member("result", result);
        if (result == 0) {
            json.member("index", s.index);
            json.member("pts", s.pts);
        }
        json.member("reads", source.reads - readsBefore);
        json.endObject();
        // A seek that did not land said so in its line. The landing is what the next step
        // gives: the listing takes it from there.
        if (result == 0) {
            // The landing has to be fetched with a step, so that the walk stands on that sample
            // when PrintSampleEncryption asks about it. pending then keeps the loop from stepping
            // past it before it is printed.
            end = MovieSampleWalkNext(walk, &s);
            pending = end == 0;
        }
        if (!pending) {
            MovieSampleWalkDispose(walk);
            return 0;
        }
    }
    // The limit is tested before the next step. With a count of 2, the loop stops after two lines
    // with end still 0, so a fault further on in the track is neither met nor reported. A seek's
    // landing counts as the first of the two.
    while (end == 0 && (!listing.count || printed < *listing.count)) {
        if (!pending && (end = MovieSampleWalkNext(walk, &s)) != 0) break;
        pending = false;
        // Remembers the last sample that was listed, which ReportEarlyEnd needs to say where the
        // walk stopped.
        given = s.index;
        PrintSample(json, t, s, walk, subsamples);
        ++printed;
    }
    MovieSampleWalkDispose(walk);
    // Reaching the last sample and reaching the limit both count as a complete listing.
    if (end == 0 || end == kMovieEndOfSamples) return 0;
    // Sends the lines listed so far out before the message on stderr, so that the message follows
    // them.
    json.flush();
    ReportEarlyEnd(t, end, given, source.size);
    // 3 says that part of the track was given, as for a damaged movie; other failures give 1.
    return end == kMovieErrMalformed || end == kMovieErrEndOfInput ? 3 : 1;
}

// Every track's samples; the worst of their walks' ends.
int PrintSamples(const Movie *movie, FileSource &source, const SampleListing &listing) {
    // One writer serves all the tracks, so their lines follow each other in track order.
    JsonWriter json(stdout, JsonLayout::Line);
    int worst = 0;
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        const int r = PrintTrackSamples(json, t, source, listing);
        // 1 ranks above 3, and 3 above 0. Ends of 3, 0 and 1 give 1, and a 3 that comes after a 1
        // changes nothing. A bad track does not stop the ones after it.
        if (r == 1 || (r == 3 && worst == 0)) worst = r;
    }
    return worst;
}

// Repeats rules that the code holds elsewhere: the option names and exit statuses of main, and the
// member names of PrintMovie and PrintSample. They have to be changed together.
constexpr char kUsage[] = "usage: movieinfo [--lean | --samples [--seek MS] [--count N]] [--strict] FILE\n"
                          "       movieinfo --help | --version\n"
                          "  without options   the parsed movie as one indented JSON document, with its tags\n"
                          "                    (an object of name to text), chapters (start, end in ms, title)\n"
                          "                    and pictures (mime, size, offset)\n"
                          "  --lean            the same, parsed without the sample-size table\n"
                          "  --samples         one JSON line per sample of every track in decode order: track,\n"
                          "                    index, size, offset, dts, pts, duration (in the media's time scale)\n"
                          "                    and key (\"discard\":true on a sample that no edit holds); a\n"
                          "                    fragmented movie's fragments follow its 'moov''s own samples,\n"
                          "                    index counting on\n"
                          "  --seek MS         seeks each track to MS milliseconds first (in the media's ticks,\n"
                          "                    rounded down) and lists from where it landed, after one line\n"
                          "                    per track: track, seekTo, result, index and pts (when result is\n"
                          "                    0) and reads (what the seek read); implies --samples\n"
                          "  --count N         lists at most N samples per track; implies --samples\n"
                          "Each sample description has \"codec\" (its RFC 6381 string, profile, level, bit\n"
                          "depth, chroma, the record's place and what it states of size, rate and channels)\n"
                          "and, when protected, \"protection\"; the document lists the \"pssh\" boxes, and an\n"
                          "encrypted sample's line has its \"iv\" and \"subsamples\" ([clear, protected]).\n"
                          "Durations in the document are whole (64-bit) values. A fragmented movie (its 'moov'\n"
                          "has 'mvex') also shows \"fragments\": count ('moof' atoms), duration (from 'mehd',\n"
                          "else where the last fragment ends), sidx and mfra (whether the file has them); where\n"
                          "its headers' durations are 0 or all ones, those of its samples are shown instead.\n"
                          "  --strict          read as the strict parser does (the media probe's): a damaged\n"
                          "                    file is rejected whole\n"
                          "A damaged file is read as far as it can be: a track whose tables are malformed is\n"
                          "listed without samples, a 'moov' cut short keeps the tracks, tags and chapters before\n"
                          "the cut; stderr says in one line what was left out and where (\"damage\" in the\n"
                          "document), and --samples lists every sample up to where a track's tables or the file\n"
                          "end.\n"
                          "Exit 0 when the file was read whole; 3 when only part of it could be read; 1 when\n"
                          "nothing could be, or, with --strict, for a file the strict parser rejects; 2 for a\n"
                          "wrong command line. Each failure is one line on stderr: the file, what is wrong and\n"
                          "where, the code and its meaning.\n";

} // namespace

int main(int argc, char **argv) {
    // No file is known yet. The subject is set again with the path once the command line has been
    // accepted.
    SetToolSubject("movieinfo", {});
    bool lean = false, samples = false, strict = false;
    SampleListing listing;
    const char *path = nullptr;
    // Options and the file may come in any order. The arguments are taken from left to right, so
    // --help answers at once unless a wrong argument stands before it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) return PrintToolVersion("movieinfo");
        if (std::strcmp(argv[i], "--lean") == 0) lean = true;
        else if (std::strcmp(argv[i], "--samples") == 0) samples = true;
        else if (std::strcmp(argv[i], "--strict") == 0) strict = true;
        else if (std::strcmp(argv[i], "--seek") == 0 || std::strcmp(argv[i], "--count") == 0) {
            // The third character tells the two options apart: 's' in --seek, 'c' in --count.
            const bool seek = argv[i][2] == 's';
            if (i + 1 >= argc) return ReportUsageError(fmt::format("{} takes a value", argv[i]));
            // Takes the value out of the loop's sight, so the -500 in "--seek -500" is read as a
            // number and not as an unknown option.
            const char *value = argv[++i];
            if (seek) {
                listing.seekMs = ParseInteger<long long>(value);
                if (!listing.seekMs)
                    return ReportUsageError(fmt::format("--seek takes a whole number of milliseconds, not '{}'", value));
            } else {
                // The unsigned type makes ParseInteger refuse a leading minus, where --seek
                // accepts it.
                listing.count = ParseInteger<unsigned long long>(value);
                if (!listing.count)
                    return ReportUsageError(fmt::format("--count takes a whole number, not '{}'", value));
            }
            // Either option implies --samples, so "--lean --count 5" is refused below just as
            // "--lean --samples" is.
            samples = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return ReportUsageError(fmt::format("unknown option '{}'", argv[i]));
        else if (!path) path = argv[i];
        else return ReportUsageError(fmt::format("one FILE at a time: '{}' and '{}'", path, argv[i]));
    }
    if (!path) return ReportUsageError("no FILE given");
    // Tested after the loop, since the two options may come in either order.
    if (lean && samples) return ReportUsageError("--lean and --samples exclude each other");
    SetToolSubject("movieinfo", path);
    // The movie reads through a pointer to this object, so it must stay in place until
    // MovieDispose at the end.
    FileSource source;
    // OpenToolInput has already printed its line, so nothing more is reported here.
    if (!OpenToolInput("movieinfo", path, source)) return 1;
    Movie *movie = nullptr;
    int err = 0;
    if (strict) {
        // The strict way in takes no options record and is not told the file's size, while the
        // tolerant one below gets both.
        err =
            MovieNew(&movie, lean ? 1 : 0, ReadFileSource, &source, media::HeapAllocProc, media::HeapFreeProc, nullptr);
    } else {
        const MovieOpenOptions options{sizeof options, uint32_t(kMovieOpenTolerant | (lean ? kMovieOpenLean : 0)),
                                       source.size};
        err = MovieOpen(&movie, &options, ReadFileSource, &source, media::HeapAllocProc, media::HeapFreeProc, nullptr);
    }
    if (err != 0) {
        // Looks at the file again through the same source to find a cause that can be put into
        // words. The parser's own code goes along with it.
        ReportFailure(DescribeMovieFailure(source, err), err);
        return 1;
    }
    // Comes before anything is printed on standard output, so the note on the damage stands ahead
    // of the listing or document.
    int result = ReportDamage(movie, source.size) ? 3 : 0;
    if (samples) {
        const int walks = PrintSamples(movie, source, listing);
        // The strict reading keeps its exit 0 after walks that end early.
        if (!strict && (walks == 1 || (walks == 3 && result == 0))) result = walks;
    } else {
        MediaMetadata *metadata = nullptr;
        // Read before the document is begun. If it fails there is no document at all, rather than
        // one without its last members.
        const int readErr = MovieMetadataRead(movie, source.size, &metadata);
        if (readErr != 0) {
            ReportFailure("its tags, chapters and pictures cannot be read", readErr);
            // Replaces a 3 from the damage report, because nothing of the movie is shown in this
            // case.
            result = 1;
        } else {
            PrintMovie(movie, source, metadata);
        }
        MediaMetadataDispose(metadata);
    }
    // Has to happen before source goes out of scope, as the movie was opened on it.
    MovieDispose(movie);
    return result;
}
