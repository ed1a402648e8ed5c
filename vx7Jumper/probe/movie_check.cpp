// QuickTime/MP4: every track's first sample description is checked against the codecs
// the player lacks and for protection; every track is looked at, so the first evidence is the one named.
#include "byte_cursor.h"
#include "movie.h"
#include "movie_codec.h"
#include "probe_internal.h"

namespace probe {

namespace {

constexpr uint32_t kSound = FourCC("soun");
constexpr uint32_t kVideo = FourCC("vide");
constexpr uint32_t kMpeg4Audio = FourCC("mp4a");
constexpr uint8_t kQcelpObjectType = 0xE1;

constexpr uint32_t kSoundCodecsElsewhere[] = {FourCC("QDM2"), FourCC("alac"), FourCC("drmi"), FourCC("drms"),
                                              FourCC("drmv"), FourCC("samr"), FourCC("sawb")};
constexpr uint32_t kVideoCodecsElsewhere[] = {FourCC("SVQ1"), FourCC("SVQ3"), FourCC("cvid"),
                                              FourCC("drmi"), FourCC("drms"), FourCC("drmv")};

template <size_t N>
constexpr bool Listed(const uint32_t (&codes)[N], uint32_t code) {
    for (uint32_t listed : codes)
        if (listed == code) return true;
    return false;
}

// The four characters of a listed code (all of them printable) for the reason text.
constexpr media::FourCCText CodeText(uint32_t code) {
    return media::FourCCAsText(code, media::CodeOrder::MostSignificantFirst);
}

// A protected entry of common encryption is positive evidence, as the protected entries of
// the older scheme are: the player cannot decrypt it. Its original format and scheme are
// named where its 'sinf' gives them.
bool CheckProtected(const MovieTrack &track, const char *kind, const MovieSampleDescriptionEntry &entry,
                    ProbeVerdict &verdict) {
    if (entry.dataFormat != FourCC("encv") && entry.dataFormat != FourCC("enca")) return false;
    MovieProtection protection{};
    protection.size = sizeof protection;
    const media::FourCCText code = CodeText(entry.dataFormat);
    if (MovieSampleDescriptionGetProtection(&entry, &protection) != 0) {
        Reject(verdict, "track %u: %s '%s' is protected (its 'sinf' does not read)", track.trackID, kind, code.text);
        return true;
    }
    const media::FourCCText original = CodeText(protection.originalFormat);
    const media::FourCCText scheme = CodeText(protection.schemeType);
    const char *schemeText = !scheme.printable ? "?" : scheme.text;
    if (protection.schemeType == 0) schemeText = "none";
    Reject(verdict, "track %u: %s '%s' is protected: original format '%s', scheme '%s'", track.trackID, kind, code.text,
           original.printable ? original.text : "?", schemeText);
    return true;
}

void CheckSound(const MovieTrack &track, const MovieSampleDescriptionEntry &entry, ProbeVerdict &verdict) {
    if (CheckProtected(track, "sound", entry, verdict)) return;
    const uint32_t format = entry.dataFormat;
    if (Listed(kSoundCodecsElsewhere, format)) {
        Reject(verdict, "track %u: sound '%s'", track.trackID, CodeText(format).text);
        return;
    }
    if (format != kMpeg4Audio) return;
    uint32_t size = 0;
    const uint8_t *esds = MovieSampleDescriptionFindEsds(&entry, &size);
    if (!esds) return; // no descriptor: nothing known against it
    int8_t objectType = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    if (!MovieParseEsdsAudioConfig(esds, size, &objectType, &sampleRate, &channels))
        Reject(verdict, "track %u: sound 'mp4a' audio descriptor does not decode", track.trackID);
    else if (static_cast<uint8_t>(objectType) == kQcelpObjectType)
        Reject(verdict, "track %u: sound 'mp4a' object type 0xE1 (QCELP)", track.trackID);
}

void CheckVideo(const MovieTrack &track, const MovieSampleDescriptionEntry &entry, ProbeVerdict &verdict) {
    if (CheckProtected(track, "video", entry, verdict)) return;
    if (Listed(kVideoCodecsElsewhere, entry.dataFormat))
        Reject(verdict, "track %u: video '%s'", track.trackID, CodeText(entry.dataFormat).text);
}

} // namespace

void CheckMovie(const Look &look, ProbeVerdict &verdict) {
    Movie *movie = nullptr;
    // A movie the parser rejects is no evidence; the FLV test still follows.
    if (MovieNew(&movie, 0, look.readProc, look.readRefcon, look.allocProc, look.freeProc, look.allocRefcon) != 0)
        return;
    for (const MovieTrack *track = movie->tracks; track; track = track->next) {
        const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(track, 1);
        if (!track->media || !entry) continue;
        if (track->media->handlerType == kSound) CheckSound(*track, *entry, verdict);
        else if (track->media->handlerType == kVideo) CheckVideo(*track, *entry, verdict);
    }
    MovieDispose(movie);
}

// Sizes 0 and 2 to 7 say nothing; size 8 is a movie only as 'wide' (an 8-byte 'free'
// is not enough to look further).
bool AnnouncesMovie(const uint8_t (&sniff)[kSniffSize]) {
    media::ByteCursor header(sniff, sizeof sniff);
    const uint32_t size = header.u32be();
    const uint32_t type = header.u32be();
    if (size == 8) return type == FourCC("wide");
    if (size != 1 && size < 9) return false;
    for (uint32_t top : {FourCC("moov"), FourCC("ftyp"), FourCC("mdat"), FourCC("free"), FourCC("pnot")})
        if (type == top) return true;
    return false;
}

} // namespace probe
