#include "movie_demux.h"

#include <gst/base/gstflowcombiner.h>
#include <gst/tag/tag.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media_tags.h"
#include "mediametadata.h"
#include "movie.h"
#include "movie_caps.h"
#include "movie_codec.h"
#include "movie_samples.h"
#include "pull_demux.h"
#include "pull_source.h"

GST_DEBUG_CATEGORY_STATIC(vx7_movie_demux_debug);
#define GST_CAT_DEFAULT vx7_movie_demux_debug

namespace {

using vx7gst::PadKind;
using vx7gst::PullSource;
using vx7gst::TrackCaps;

// Raw audio is given in runs of at most this many bytes, as a decoder or sink takes it.
constexpr uint32_t kRawRunBytes = 32 * 1024;
// Samples looked at on opening for decode times later than presentation times.
constexpr int kShiftProbeSamples = 64;

struct Stream {
    GstPad *pad = nullptr; // owned by the element once added
    const MovieTrack *track = nullptr;
    const MovieMedia *media = nullptr;
    MovieSampleWalk *walk = nullptr;
    TrackCaps caps;
    GstTagList *tags = nullptr;
    // Ticks added to the walk's times so that the presentation's start (an edit list's
    // shift) and the first decode time stay at or after 0: the segment starts there.
    int64_t base = 0;
    // The presentation's length by the edit list, in ticks; -1 without one.
    int64_t editedLength = -1;
    // Ticks taken from every decode time so that none lies after its presentation time
    // (negative composition offsets), as decoders need.
    int64_t decodeShift = 0;

    // A protected track: its scheme, and the room for a sample's subsample map.
    bool encrypted = false;
    MovieProtection protection{};
    std::vector<MovieSubsample> subsamples;

    vx7gst::SampleWindow window;
    MovieSample next{};
    bool hasNext = false;
    bool ended = false;
    bool needSegment = true;
    bool discont = true;
    bool sentTags = false;

    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() {
        MovieSampleWalkDispose(walk);
        if (caps.caps) gst_caps_unref(caps.caps);
        if (tags) gst_tag_list_unref(tags);
    }

    GstClockTime Time(int64_t ticks) const {
        const int64_t t = ticks + base;
        return t <= 0 ? 0 : gst_util_uint64_scale(uint64_t(t), GST_SECOND, media->timeScale);
    }
    int64_t Ticks(GstClockTime time) const {
        return int64_t(gst_util_uint64_scale(time, media->timeScale, GST_SECOND));
    }
    GstClockTime BaseTime() const { return Time(0); }

    // Moves to the walk's next sample; false once the walk has none.
    void Advance() {
        const int result = MovieSampleWalkNext(walk, &next);
        hasNext = result == 0;
        if (hasNext) next.dts -= decodeShift;
        if (!hasNext && result != kMovieEndOfSamples)
            GST_DEBUG("track %u: the walk ends with %d", track->trackID, result);
    }
};

// One 'pssh' box: its system as GStreamer names it (a UUID) and the whole box.
struct ProtectionSystem {
    std::string id;
    GstBuffer *box = nullptr; // owned
    const char *origin = "isobmff/moov";

    ProtectionSystem() = default;
    ProtectionSystem(ProtectionSystem &&other) noexcept : id(std::move(other.id)), box(other.box), origin(other.origin) {
        other.box = nullptr;
    }
    ProtectionSystem(const ProtectionSystem &) = delete;
    ProtectionSystem &operator=(const ProtectionSystem &) = delete;
    ~ProtectionSystem() {
        if (box) gst_buffer_unref(box);
    }
};

// Everything the element holds while a movie is open.
struct DemuxState {
    PullSource source;
    Movie *movie = nullptr;
    std::vector<std::unique_ptr<Stream>> streams;
    GstFlowCombiner *flows = gst_flow_combiner_new();
    GstSegment segment{};
    GstTagList *globalTags = nullptr;
    GstToc *toc = nullptr;
    std::vector<ProtectionSystem> protectionSystems;
    guint32 segmentSeqnum = GST_SEQNUM_INVALID;
    bool opened = false;
    bool tocSent = false;
    GstClockTime duration = GST_CLOCK_TIME_NONE;

    DemuxState() { gst_segment_init(&segment, GST_FORMAT_TIME); }
    DemuxState(const DemuxState &) = delete;
    DemuxState &operator=(const DemuxState &) = delete;
    ~DemuxState() {
        streams.clear(); // walks before the movie they walk
        MovieDispose(movie);
        gst_flow_combiner_free(flows);
        if (globalTags) gst_tag_list_unref(globalTags);
        if (toc) gst_toc_unref(toc);
    }
};

} // namespace

struct _Vx7MovieDemux {
    GstElement parent;
    GstPad *sinkpad;
    DemuxState *state;
};

G_DEFINE_TYPE(Vx7MovieDemux, vx7_movie_demux, GST_TYPE_ELEMENT)

GST_ELEMENT_REGISTER_DEFINE_WITH_CODE(vx7moviedemux, "vx7moviedemux", GST_RANK_SECONDARY, VX7_TYPE_MOVIE_DEMUX,
                                      GST_DEBUG_CATEGORY_INIT(vx7_movie_demux_debug, "vx7moviedemux", 0,
                                                              "libvx7media movie demuxer"));

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/quicktime; audio/x-m4a; application/x-3gp"));
static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate audio_template =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate subtitle_template =
    GST_STATIC_PAD_TEMPLATE("subtitle_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

namespace {

uint32_t Big32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Track IDs that other tracks name as their chapters ('chap' in 'tref'): text that the
// table of contents carries, not a stream of its own.
std::vector<uint32_t> ChapterTracks(const Movie *movie) {
    std::vector<uint32_t> ids;
    for (const MovieTrack *track = movie->tracks; track; track = track->next) {
        const uint8_t *refs = track->trackReferences;
        const uint32_t size = refs ? track->trackReferenceSize : 0;
        for (uint32_t at = 0; at + 8 <= size;) {
            const uint32_t length = Big32(refs + at);
            if (length < 8 || length > size - at) break;
            if (Big32(refs + at + 4) == 0x63686170u) // 'chap'
                for (uint32_t id = at + 8; id + 4 <= at + length; id += 4) ids.push_back(Big32(refs + id));
            at += length;
        }
    }
    return ids;
}

// The edit list's shift (as the walk applies it) when it moves presentation later than
// the media's start, and the length the edits present, both in media ticks.
void EditWindow(const MovieTrack *track, const MovieMedia *media, int64_t &base, int64_t &length) {
    base = 0;
    length = -1;
    if (!track->edits64 || track->editCount == 0 || !track->movie || track->movie->timeScale == 0) return;
    const uint32_t movieScale = track->movie->timeScale;
    uint64_t delay = 0, total = 0;
    bool shiftFound = false;
    for (uint32_t i = 0; i < track->editCount; ++i) {
        const MovieEdit64 &edit = track->edits64[i];
        total += edit.segmentDuration;
        if (shiftFound) continue;
        if (edit.mediaTime == -1) {
            delay += edit.segmentDuration;
            continue;
        }
        shiftFound = true;
        const int64_t shift =
            edit.mediaTime - int64_t(gst_util_uint64_scale_round(delay, media->timeScale, movieScale));
        base = std::max<int64_t>(shift, 0);
    }
    if (total != 0) length = int64_t(gst_util_uint64_scale(total, media->timeScale, movieScale));
}

// The movie's duration: its header's, or, for a fragmented movie, the fragments' (from
// 'mehd' or where the last fragment ends) when they reach further.
GstClockTime MovieDuration(const Movie *movie, uint64_t inputSize) {
    uint64_t duration = movie->duration64;
    if (duration == UINT64_MAX || duration == 0xFFFFFFFFu) duration = 0;
    if (movie->fragmented) {
        MovieFragmentsSummary summary{};
        summary.size = sizeof summary;
        if (MovieFragmentsSummarize(movie, inputSize, &summary) == 0 && summary.duration > duration)
            duration = summary.duration;
    }
    if (duration == 0 || duration == UINT64_MAX || movie->timeScale == 0) return GST_CLOCK_TIME_NONE;
    return gst_util_uint64_scale(duration, GST_SECOND, movie->timeScale);
}

// The movie's 'pssh' boxes, whole, with their systems as GStreamer names them: for the
// protection events that tell a decryptor which systems can give the keys.
std::vector<ProtectionSystem> ReadProtectionSystems(const Movie *movie, PullSource &source, uint64_t inputSize) {
    // A box larger than this carries no key request a decryptor would take.
    constexpr uint64_t kLargestBox = 1u << 20;
    std::vector<ProtectionSystem> systems;
    MovieProtectionSystemCursor cursor{};
    cursor.size = sizeof cursor;
    for (;;) {
        MovieProtectionSystem system{};
        system.size = sizeof system;
        const int result = MovieProtectionSystemNext(movie, inputSize, &cursor, &system);
        if (result == kMovieErrMalformed) continue;
        if (result != 0) break;
        if (system.atomSize == 0 || system.atomSize > kLargestBox) continue;
        GstBuffer *box = gst_buffer_new_allocate(nullptr, system.atomSize, nullptr);
        GstMapInfo map;
        bool read = false;
        if (gst_buffer_map(box, &map, GST_MAP_WRITE)) {
            read = vx7gst::PullRead(&source, map.data, system.offset, uint32_t(system.atomSize)) == 0;
            gst_buffer_unmap(box, &map);
        }
        if (!read) {
            gst_buffer_unref(box);
            continue;
        }
        const uint8_t *id = system.systemID;
        ProtectionSystem entry;
        gchar *text = g_strdup_printf("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0], id[1],
                                   id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13],
                                   id[14], id[15]);
        entry.id = text;
        g_free(text);
        entry.box = box;
        entry.origin = system.container == 0x6D6F6F76u ? "isobmff/moov" : "isobmff/moof";
        systems.push_back(std::move(entry));
    }
    return systems;
}

// A protected track's caps as GStreamer carries them: the original media type kept in the
// structure, renamed for the scheme, with the first protection system named.
void WrapProtectedCaps(GstCaps *caps, const MovieProtection &protection, const std::vector<ProtectionSystem> &systems) {
    GstStructure *structure = gst_caps_get_structure(caps, 0);
    gst_structure_set(structure, "original-media-type", G_TYPE_STRING, gst_structure_get_name(structure), nullptr);
    const bool cbcs = protection.schemeType == 0x63626373u; // 'cbcs'
    gst_structure_set_name(structure, cbcs ? "application/x-cbcs" : "application/x-cenc");
    if (!systems.empty())
        gst_structure_set(structure, "protection-system", G_TYPE_STRING, systems.front().id.c_str(), nullptr);
}

GstBuffer *BufferOfBytes(const uint8_t *bytes, size_t size) { return gst_buffer_new_memdup(bytes, size); }

// The encryption of the sample the walk gave last, as a protection meta's structure
// (what a cenc decryptor reads); NULL for a sample in the clear or one whose information
// does not read.
GstStructure *SampleProtectionInfo(Stream &stream) {
    MovieSampleEncryption e{};
    e.size = sizeof e;
    if (stream.subsamples.size() < 16) stream.subsamples.resize(16);
    e.subsamples = stream.subsamples.data();
    e.subsampleCapacity = uint32_t(stream.subsamples.size());
    int result = MovieSampleWalkGetEncryption(stream.walk, &e);
    if (result == 0 && e.subsampleCount > e.subsampleCapacity) {
        stream.subsamples.resize(e.subsampleCount);
        e.subsamples = stream.subsamples.data();
        e.subsampleCapacity = e.subsampleCount;
        result = MovieSampleWalkGetEncryption(stream.walk, &e);
    }
    if (result != 0) return nullptr;
    GstBuffer *kid = BufferOfBytes(e.keyID, sizeof e.keyID);
    GstStructure *info = gst_structure_new("application/x-cenc", "encrypted", G_TYPE_BOOLEAN, TRUE, "kid",
                                           GST_TYPE_BUFFER, kid, "subsample_count", G_TYPE_UINT, e.subsampleCount,
                                           nullptr);
    gst_buffer_unref(kid);
    if (e.constantIV) {
        GstBuffer *iv = BufferOfBytes(e.iv, e.ivSize);
        gst_structure_set(info, "iv_size", G_TYPE_UINT, 0u, "constant_iv_size", G_TYPE_UINT, guint(e.ivSize),
                          "constant_iv", GST_TYPE_BUFFER, iv, nullptr);
        gst_buffer_unref(iv);
    } else {
        GstBuffer *iv = BufferOfBytes(e.iv, e.ivSize);
        gst_structure_set(info, "iv_size", G_TYPE_UINT, guint(e.ivSize), "iv", GST_TYPE_BUFFER, iv, nullptr);
        gst_buffer_unref(iv);
    }
    if (e.cryptByteBlock != 0 || e.skipByteBlock != 0)
        gst_structure_set(info, "crypt_byte_block", G_TYPE_UINT, guint(e.cryptByteBlock), "skip_byte_block",
                          G_TYPE_UINT, guint(e.skipByteBlock), nullptr);
    if (e.subsampleCount != 0) {
        // As decryptors read them: a 16-bit clear count and a 32-bit protected count, big-endian.
        std::vector<uint8_t> map(size_t(e.subsampleCount) * 6);
        for (uint32_t i = 0; i < e.subsampleCount; ++i) {
            const MovieSubsample &sub = stream.subsamples[i];
            uint8_t *at = &map[size_t(i) * 6];
            at[0] = uint8_t(sub.clearBytes >> 8);
            at[1] = uint8_t(sub.clearBytes);
            at[2] = uint8_t(sub.protectedBytes >> 24);
            at[3] = uint8_t(sub.protectedBytes >> 16);
            at[4] = uint8_t(sub.protectedBytes >> 8);
            at[5] = uint8_t(sub.protectedBytes);
        }
        GstBuffer *subsamples = BufferOfBytes(map.data(), map.size());
        gst_structure_set(info, "subsamples", GST_TYPE_BUFFER, subsamples, nullptr);
        gst_buffer_unref(subsamples);
    }
    return info;
}

GstPadTemplate *TemplateFor(Vx7MovieDemux *demux, PadKind kind) {
    const char *name = kind == PadKind::Video ? "video_%u" : kind == PadKind::Audio ? "audio_%u" : "subtitle_%u";
    return gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(demux), name);
}

gboolean SrcEvent(GstPad *pad, GstObject *parent, GstEvent *event);
gboolean SrcQuery(GstPad *pad, GstObject *parent, GstQuery *query);

void PushToAll(DemuxState *state, GstEvent *event) { vx7gst::PushToAll(state->streams, event); }

// Opens the movie and adds a pad for every track that GStreamer can carry.
bool Open(Vx7MovieDemux *demux) {
    DemuxState *state = demux->state;
    state->source.sinkpad = demux->sinkpad;
    state->source.UpdateInputSize();
    // Tolerant: a file with a bad atom, or cut short, plays what it holds.
    const MovieOpenOptions options{sizeof options, kMovieOpenTolerant, state->source.inputSize};
    const int result = MovieOpen(&state->movie, &options, vx7gst::PullRead, &state->source, vx7gst::GlibAlloc,
                                 vx7gst::GlibFree, nullptr);
    if (result != 0) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("This movie cannot be read."), ("the movie parser gives %d", result));
        return false;
    }
    const Movie *movie = state->movie;
    uint64_t inputSize = state->source.inputSize;
    if (inputSize == 0) inputSize = UINT64_MAX; // upstream does not say: the reads find the end
    state->duration = MovieDuration(movie, inputSize);

    state->protectionSystems = ReadProtectionSystems(movie, state->source, inputSize);
    const std::vector<uint32_t> chapters = ChapterTracks(movie);
    guint counts[3] = {0, 0, 0};
    const guint group = gst_util_group_id_next();
    for (const MovieTrack *track = movie->tracks; track; track = track->next) {
        const MovieMedia *media = track->media;
        if (!media || media->timeScale == 0) continue;
        if (std::find(chapters.begin(), chapters.end(), track->trackID) != chapters.end()) continue;
        const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(track, 1);
        if (!entry) continue;
        MovieProtection protection{};
        protection.size = sizeof protection;
        const bool encrypted = MovieSampleDescriptionGetProtection(entry, &protection) == 0;
        TrackCaps caps =
            vx7gst::CapsForDescription(media, entry, encrypted ? protection.originalFormat : entry->dataFormat);
        if (caps.caps && encrypted) WrapProtectedCaps(caps.caps, protection, state->protectionSystems);
        if (!caps.caps) {
            const uint32_t f = entry->dataFormat;
            GST_ELEMENT_WARNING(demux, STREAM, CODEC_NOT_FOUND, (nullptr),
                                ("track %u: no caps for the sample description '%c%c%c%c'", track->trackID,
                                 char(f >> 24), char(f >> 16), char(f >> 8), char(f)));
            continue;
        }
        auto stream = std::make_unique<Stream>();
        stream->track = track;
        stream->media = media;
        stream->caps = caps;
        stream->encrypted = encrypted;
        stream->protection = protection;
        EditWindow(track, media, stream->base, stream->editedLength);
        if (MovieSampleWalkNew(&stream->walk, media, inputSize) != 0) continue;
        // Negative composition offsets show in the first group of pictures: the largest
        // lead of a decode time over its presentation time there moves all decode times.
        MovieSample early{};
        for (int i = 0; i < kShiftProbeSamples && MovieSampleWalkNext(stream->walk, &early) == 0; ++i)
            stream->decodeShift = std::max(stream->decodeShift, early.dts - early.pts);
        MovieSampleWalkDispose(stream->walk);
        stream->walk = nullptr;
        if (MovieSampleWalkNew(&stream->walk, media, inputSize) != 0) continue;
        stream->Advance();
        // Decode times may start below 0 (composition offsets moved back by 'cslg'): the
        // base keeps every buffer's DTS at or after 0, and at or before its PTS.
        if (stream->hasNext && stream->next.dts + stream->base < 0) stream->base = -stream->next.dts;

        const int kind = int(caps.kind);
        gchar *name = g_strdup_printf(kind == 0 ? "video_%u" : kind == 1 ? "audio_%u" : "subtitle_%u", counts[kind]++);
        GstPad *pad = gst_pad_new_from_template(TemplateFor(demux, caps.kind), name);
        g_free(name);
        gst_pad_set_event_function(pad, SrcEvent);
        gst_pad_set_query_function(pad, SrcQuery);
        gst_pad_use_fixed_caps(pad);
        gst_pad_set_active(pad, TRUE);
        gchar *streamId = gst_pad_create_stream_id_printf(pad, GST_ELEMENT(demux), "%u", track->trackID);
        GstEvent *start = gst_event_new_stream_start(streamId);
        g_free(streamId);
        gst_event_set_group_id(start, group);
        gst_pad_push_event(pad, start);
        // A video's frame rate by its first sample's duration, as decoders that time their
        // frames by it want.
        if (caps.kind == PadKind::Video && stream->hasNext && stream->next.duration != 0 &&
            media->timeScale <= uint32_t(G_MAXINT) && stream->next.duration <= uint32_t(G_MAXINT))
            gst_caps_set_simple(caps.caps, "framerate", GST_TYPE_FRACTION, int(media->timeScale),
                                int(stream->next.duration), nullptr);
        gst_pad_set_caps(pad, caps.caps);
        if (caps.codecName) {
            const char *tag = caps.kind == PadKind::Video   ? GST_TAG_VIDEO_CODEC
                              : caps.kind == PadKind::Audio ? GST_TAG_AUDIO_CODEC
                                                            : GST_TAG_SUBTITLE_CODEC;
            stream->tags = gst_tag_list_new(tag, caps.codecName, nullptr);
            gst_tag_list_set_scope(stream->tags, GST_TAG_SCOPE_STREAM);
        }
        stream->pad = pad;
        gst_flow_combiner_add_pad(state->flows, pad);
        gst_element_add_pad(GST_ELEMENT(demux), pad);
        state->streams.push_back(std::move(stream));
    }
    gst_element_no_more_pads(GST_ELEMENT(demux));
    if (state->streams.empty()) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("This movie has no stream that can be played."), (nullptr));
        return false;
    }

    MediaMetadata *metadata = nullptr;
    if (MovieMetadataRead(movie, state->source.inputSize, &metadata) == 0 && metadata) {
        state->globalTags = vx7gst::TagListFromMetadata(metadata, &state->source);
        state->toc = vx7gst::TocFromMetadata(metadata);
        MediaMetadataDispose(metadata);
    }
    // The container's kind by its brand, as players show it.
    const uint32_t brand = movie->majorBrand;
    const char *container = brand == 0x71742020u                                     ? "Quicktime" // 'qt  '
                            : (brand >> 8) == 0x336770u || (brand >> 8) == 0x336732u ? "3GP"       // '3gp', '3g2'
                            : brand == 0                                             ? "Quicktime"
                                                                                     : "ISO MP4/M4A";
    if (!state->globalTags) {
        state->globalTags = gst_tag_list_new_empty();
        gst_tag_list_set_scope(state->globalTags, GST_TAG_SCOPE_GLOBAL);
    }
    gst_tag_list_add(state->globalTags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, container, nullptr);
    if (state->toc)
        gst_element_post_message(GST_ELEMENT(demux), gst_message_new_toc(GST_OBJECT(demux), state->toc, FALSE));
    state->opened = true;
    return true;
}

// The segment event of one stream: the element's segment on the stream's timeline.
GstEvent *SegmentEvent(const DemuxState *state, const Stream &stream) {
    GstSegment segment = state->segment;
    const GstClockTime base = stream.BaseTime();
    segment.start += base;
    segment.position += base;
    if (GST_CLOCK_TIME_IS_VALID(segment.stop)) {
        segment.stop += base;
    } else if (stream.editedLength >= 0) {
        // The edit list's end: what follows it is not presented.
        segment.stop = base + gst_util_uint64_scale(uint64_t(stream.editedLength), GST_SECOND, stream.media->timeScale);
    }
    if (GST_CLOCK_TIME_IS_VALID(state->duration) && !GST_CLOCK_TIME_IS_VALID(segment.duration))
        segment.duration = state->duration;
    GstEvent *event = gst_event_new_segment(&segment);
    if (state->segmentSeqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, state->segmentSeqnum);
    return event;
}

// The stream whose next sample lies first in the file: the file's own interleaving.
Stream *NextStream(DemuxState *state) {
    Stream *best = nullptr;
    for (auto &stream : state->streams) {
        if (stream->ended || !stream->hasNext) continue;
        if (!best || stream->next.offset < best->next.offset) best = stream.get();
    }
    return best;
}

// Takes the stream's next sample (or, for raw audio, the run of samples that follow one
// another in the file) as a buffer with its times and flags.
GstFlowReturn TakeBuffer(DemuxState *state, Stream &stream, GstBuffer **out) {
    *out = nullptr;
    const MovieSample first = stream.next;
    uint64_t size = first.size;
    uint64_t duration = first.duration;
    // The walk's last sample is this one until it steps on.
    GstStructure *protectionInfo = stream.encrypted ? SampleProtectionInfo(stream) : nullptr;
    stream.Advance();
    if (stream.caps.rawFrameBytes != 0) {
        while (stream.hasNext && stream.next.offset == first.offset + size && stream.next.key &&
               stream.next.sampleDescriptionIndex == first.sampleDescriptionIndex && stream.next.discard == first.discard &&
               size + stream.next.size <= kRawRunBytes) {
            size += stream.next.size;
            duration += stream.next.duration;
            stream.Advance();
        }
    }
    if (size == 0) { // nothing to give; times go on with the next
        if (protectionInfo) gst_structure_free(protectionInfo);
        return GST_FLOW_OK;
    }
    GstBuffer *buffer = nullptr;
    const GstFlowReturn flow = stream.window.Take(state->source, first.offset, uint32_t(size), &buffer);
    if (flow != GST_FLOW_OK) {
        if (protectionInfo) gst_structure_free(protectionInfo);
        return flow;
    }
    if (protectionInfo) {
        buffer = gst_buffer_make_writable(buffer);
        gst_buffer_add_protection_meta(buffer, protectionInfo);
    }
    if (stream.caps.lengthPrefixedText) {
        GstMapInfo map;
        guint16 length = 0;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (map.size >= 2) length = guint16(map.data[0] << 8 | map.data[1]);
            if (length > map.size - 2) length = guint16(map.size >= 2 ? map.size - 2 : 0);
            gst_buffer_unmap(buffer, &map);
        }
        GstBuffer *text = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, 2, length);
        gst_buffer_unref(buffer);
        buffer = text;
    }
    GST_BUFFER_PTS(buffer) = stream.Time(first.pts);
    // A later sample whose offset reaches past the shift still decodes no later than it shows.
    GST_BUFFER_DTS(buffer) = stream.Time(std::min(first.dts, first.pts));
    // The duration as the difference of two rounded times, so that one buffer ends where
    // the next begins.
    GST_BUFFER_DURATION(buffer) = stream.Time(first.pts + int64_t(duration)) - GST_BUFFER_PTS(buffer);
    GST_BUFFER_OFFSET(buffer) = first.offset;
    if (!first.key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // Outside every edit: decoded for what follows, never shown.
    if (first.discard) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DECODE_ONLY);
    if (stream.discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        stream.discont = false;
    }
    *out = buffer;
    return GST_FLOW_OK;
}

// Every stream has ended: end of stream, or the end of a segment seek's segment.
void FinishSegment(Vx7MovieDemux *demux) {
    DemuxState *state = demux->state;
    vx7gst::FinishSegment(GST_ELEMENT(demux), state->streams, state->segment, state->segmentSeqnum, state->duration);
}

void Loop(gpointer data) {
    auto *demux = static_cast<Vx7MovieDemux *>(data);
    DemuxState *state = demux->state;
    GstFlowReturn flow = GST_FLOW_OK;
    if (!state->opened) {
        if (!Open(demux)) {
            gst_pad_pause_task(demux->sinkpad);
            PushToAll(state, gst_event_new_eos());
            return;
        }
    }
    Stream *stream = NextStream(state);
    if (!stream) {
        gst_pad_pause_task(demux->sinkpad);
        FinishSegment(demux);
        return;
    }
    if (stream->needSegment) {
        for (auto &each : state->streams) {
            if (!each->needSegment) continue;
            gst_pad_push_event(each->pad, SegmentEvent(state, *each));
            each->needSegment = false;
        }
        if (state->toc && !state->tocSent) {
            PushToAll(state, gst_event_new_toc(state->toc, FALSE));
            state->tocSent = true;
        }
    }
    if (!stream->sentTags) {
        if (state->globalTags) gst_pad_push_event(stream->pad, gst_event_new_tag(gst_tag_list_ref(state->globalTags)));
        if (stream->tags) gst_pad_push_event(stream->pad, gst_event_new_tag(gst_tag_list_ref(stream->tags)));
        if (stream->encrypted)
            for (const ProtectionSystem &system : state->protectionSystems)
                gst_pad_push_event(stream->pad, gst_event_new_protection(system.id.c_str(), system.box, system.origin));
        stream->sentTags = true;
    }
    // A stream that decodes past the segment's stop gives no more.
    const GstSegment &segment = state->segment;
    if (GST_CLOCK_TIME_IS_VALID(segment.stop) && stream->Time(stream->next.dts) >= segment.stop + stream->BaseTime()) {
        stream->ended = true;
        return;
    }
    GstBuffer *buffer = nullptr;
    flow = TakeBuffer(state, *stream, &buffer);
    if (flow == GST_FLOW_OK && buffer) {
        flow = gst_pad_push(stream->pad, buffer);
        flow = gst_flow_combiner_update_pad_flow(state->flows, stream->pad, flow);
    } else if (flow != GST_FLOW_OK) {
        // The input ends before the sample's bytes (a file still being written, or cut).
        GST_DEBUG_OBJECT(demux, "track %u: pull at %" G_GUINT64_FORMAT " gives %s", stream->track->trackID,
                         stream->next.offset, gst_flow_get_name(flow));
        if (flow == GST_FLOW_EOS) {
            stream->ended = true;
            flow = GST_FLOW_OK;
        }
    }
    if (flow == GST_FLOW_OK) return;

    gst_pad_pause_task(demux->sinkpad);
    if (flow == GST_FLOW_EOS) {
        FinishSegment(demux);
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        GST_ELEMENT_FLOW_ERROR(demux, flow);
        PushToAll(state, gst_event_new_eos());
    }
}

// Seeks every stream to `time` (on the presentation's timeline); with `keyUnit`, the
// time first moves back to the latest video key at or before it.
GstClockTime SeekStreams(DemuxState *state, GstClockTime time, bool keyUnit) {
    if (keyUnit) {
        GstClockTime key = time;
        bool found = false;
        for (auto &stream : state->streams) {
            if (stream->caps.kind != PadKind::Video) continue;
            MovieSample landed{};
            if (MovieSampleWalkSeek(stream->walk, stream->Ticks(time), &landed) != 0) continue;
            const GstClockTime at = stream->Time(landed.pts) - stream->BaseTime();
            if (!found || at < key) key = at;
            found = true;
        }
        time = found ? std::min(key, time) : time;
    }
    for (auto &stream : state->streams) {
        MovieSample landed{};
        const int result = MovieSampleWalkSeek(stream->walk, stream->Ticks(time), &landed);
        stream->ended = false;
        stream->needSegment = true;
        stream->discont = true;
        if (result == 0) {
            stream->next = landed;
            stream->next.dts -= stream->decodeShift;
            stream->hasNext = true;
            (void)MovieSampleWalkNext(stream->walk, &landed); // the walk gives the landed sample next: take it
        } else {
            stream->hasNext = false;
        }
    }
    return time;
}

gboolean HandleSeek(Vx7MovieDemux *demux, GstEvent *event) {
    DemuxState *state = demux->state;
    if (!state->opened) return FALSE;
    return vx7gst::RunTimeSeek(GST_ELEMENT(demux), demux->sinkpad, event, state->streams, state->segment,
                               state->segmentSeqnum, state->flows, Loop,
                               [&](GstClockTime time, bool keyUnit) { return SeekStreams(state, time, keyUnit); });
}

gboolean SrcEvent(GstPad *pad, GstObject *parent, GstEvent *event) {
    auto *demux = VX7_MOVIE_DEMUX(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean done = HandleSeek(demux, event);
        gst_event_unref(event);
        return done;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean SrcQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
    const DemuxState *state = VX7_MOVIE_DEMUX(parent)->state;
    return vx7gst::AnswerTimeQuery(pad, parent, query, state->duration, true);
}

// Removes the pads and forgets the movie, as on going back to READY.
void Reset(Vx7MovieDemux *demux) {
    if (demux->state) {
        vx7gst::RemoveStreamPads(GST_ELEMENT(demux), demux->state->streams, demux->state->flows);
        delete demux->state;
    }
    demux->state = new DemuxState;
}

GstStateChangeReturn ChangeState(GstElement *element, GstStateChange transition) {
    auto *demux = VX7_MOVIE_DEMUX(element);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(vx7_movie_demux_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) Reset(demux);
    return result;
}

void Finalize(GObject *object) {
    auto *demux = VX7_MOVIE_DEMUX(object);
    delete demux->state;
    demux->state = nullptr;
    G_OBJECT_CLASS(vx7_movie_demux_parent_class)->finalize(object);
}

} // namespace

static void vx7_movie_demux_class_init(Vx7MovieDemuxClass *klass) {
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    objectClass->finalize = Finalize;
    elementClass->change_state = ChangeState;
    gst_element_class_add_static_pad_template(elementClass, &sink_template);
    gst_element_class_add_static_pad_template(elementClass, &video_template);
    gst_element_class_add_static_pad_template(elementClass, &audio_template);
    gst_element_class_add_static_pad_template(elementClass, &subtitle_template);
    gst_element_class_set_static_metadata(elementClass, "vx7 movie demuxer", "Codec/Demuxer",
                                          "Demuxes QuickTime and ISO movies through libvx7media",
                                          "vx7 developers <devel@vx7.example.org>");
}

static void vx7_movie_demux_init(Vx7MovieDemux *demux) {
    demux->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(demux->sinkpad, vx7gst::ActivatePullOnly);
    gst_pad_set_activatemode_function(demux->sinkpad, vx7gst::RunWhilePulled<Loop>);
    gst_element_add_pad(GST_ELEMENT(demux), demux->sinkpad);
    demux->state = new DemuxState;
}
