/*
 * Plays an ASF file by pulling it through the sink pad: a task there runs Loop, which opens the
 * file on its first pass and then handles one frame per pass. Open gives each stream it can map a
 * source pad, and ReadFrame turns the library's frames into timed buffers. A seek moves the
 * demuxer and leaves the frames it read ahead in a queue that Loop empties before it reads
 * further. What a run needs sits in one DemuxState, which is thrown away and made afresh when the
 * element goes from PAUSED to READY.
 */
#include "asf_demux.h"

#include <gst/base/gstflowcombiner.h>
#include <gst/tag/tag.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "asf_caps.h"
#include "asfdemuxer.h"
#include "media_tags.h"
#include "mediametadata.h"
#include "pull_demux.h"
#include "pull_source.h"

GST_DEBUG_CATEGORY_STATIC(vx7_asf_demux_debug);
#define GST_CAT_DEFAULT vx7_asf_demux_debug

namespace {

using vx7gst::AsfPadKind;
using vx7gst::AsfStreamCaps;
using vx7gst::PullSource;

// ASF times count in 100 ns units.
constexpr GstClockTime kAsfTick = 100;
// Frames and bytes read ahead after a seek to find where the video's key lies.
constexpr size_t kKeySearchFrames = 4096;
// Both limits count the frames of all streams with a pad and are tested before a read, so the last
// frame may carry the total past this one.
constexpr size_t kKeySearchBytes = 64 * 1024 * 1024;
// Seeks stepping back from a landing whose first key lies after the target.
constexpr int kSeekAttempts = 8;

// Holds one reference to the caps and one to the tags, which the destructor gives back; a copy
// would release them twice, so copying is off.
struct Stream {
    GstPad *pad = nullptr; // owned by the element once added
    // Points into the demuxer's own list and is compared by address in StreamOf, so it is valid
    // only as long as the demuxer.
    const ASFDemuxerStreamRecord *record = nullptr;
    AsfStreamCaps caps;
    GstTagList *tags = nullptr;
    // Set once a frame reaches the segment's stop; later frames of the stream are dropped until a
    // seek clears it.
    bool ended = false;
    // True at the start and after a seek: the pad is owed a segment event before its next buffer.
    bool needSegment = true;
    bool discont = true;
    bool sentTags = false;
    // Video after a seek: frames before the first key cannot be decoded.
    bool awaitKey = false;

    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() {
        if (caps.caps) gst_caps_unref(caps.caps);
        if (tags) gst_tag_list_unref(tags);
    }
};

// One frame read but not yet pushed.
struct Pending {
    // Borrowed from DemuxState, while the buffer's reference belongs to the entry until it is
    // pushed or dropped.
    Stream *stream;
    GstBuffer *buffer;
};

struct DemuxState {
    PullSource source;
    ASFDemuxerRecord *demuxer = nullptr;
    std::vector<std::unique_ptr<Stream>> streams;
    // Frames read ahead by a seek, in file order. They come before anything the demuxer would give
    // next.
    std::deque<Pending> pending;
    GstFlowCombiner *flows = gst_flow_combiner_new();
    GstSegment segment{};
    GstTagList *globalTags = nullptr;
    GstToc *toc = nullptr;
    guint32 segmentSeqnum = GST_SEQNUM_INVALID;
    bool opened = false;
    bool tocSent = false;
    // The demuxer has no more frames, though `pending` may still hold some; Loop looks at this
    // only when the queue is empty.
    bool endOfData = false;
    GstClockTime duration = GST_CLOCK_TIME_NONE;

    DemuxState() { gst_segment_init(&segment, GST_FORMAT_TIME); }
    DemuxState(const DemuxState &) = delete;
    DemuxState &operator=(const DemuxState &) = delete;
    // The streams go before the demuxer, because their records belong to it. `source` is a member
    // and so outlives this body, which matters as the demuxer reads through it.
    ~DemuxState() {
        DropPending();
        streams.clear();
        ASFDemuxerDispose(demuxer);
        gst_flow_combiner_free(flows);
        if (globalTags) gst_tag_list_unref(globalTags);
        if (toc) gst_toc_unref(toc);
    }
    void DropPending() {
        for (Pending &p : pending) gst_buffer_unref(p.buffer);
        pending.clear();
    }
    // NULL means the record got no pad in Open, which is how ReadFrame recognises frames to skip.
    Stream *StreamOf(const ASFDemuxerStreamRecord *record) {
        for (auto &stream : streams)
            if (stream->record == record) return stream.get();
        return nullptr;
    }
};

} // namespace

struct _Vx7AsfDemux {
    GstElement parent;
    GstPad *sinkpad;
    // Made in init, replaced by Reset and deleted in Finalize.
    DemuxState *state;
};

G_DEFINE_TYPE(Vx7AsfDemux, vx7_asf_demux, GST_TYPE_ELEMENT)

GST_ELEMENT_REGISTER_DEFINE_WITH_CODE(vx7asfdemux, "vx7asfdemux", GST_RANK_MARGINAL, VX7_TYPE_ASF_DEMUX,
                                      GST_DEBUG_CATEGORY_INIT(vx7_asf_demux_debug, "vx7asfdemux", 0,
                                                              "libvx7media ASF demuxer"));

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-ms-asf"));
// The source pads accept any caps here because the real ones are known only once Open has read the
// headers. Open looks both templates up by these names.
static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate audio_template =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

namespace {

gboolean SrcEvent(GstPad *pad, GstObject *parent, GstEvent *event);
gboolean SrcQuery(GstPad *pad, GstObject *parent, GstQuery *query);

void PushToAll(DemuxState *state, GstEvent *event) { vx7gst::PushToAll(state->streams, event); }

// The presentation's length: the play duration as the muxers here write it (ffmpeg's and
// GStreamer's leave the preroll out of it), as GStreamer's own ASF demuxer takes it.
GstClockTime AsfDuration(const ASFDemuxerRecord *d) {
    // With a play duration of 50,000,000 and bit 0 of the flags clear, the result is 5,000,000,000
    // ns, or 5 s.
    if (d->playDuration == 0 || (d->fileFlags & 1)) return GST_CLOCK_TIME_NONE; // broadcast: not known
    return d->playDuration * kAsfTick;
}

// Runs on the streaming task at Loop's first pass. `opened` is set only at the very end, so until
// then seeks are refused and queries report the file as not seekable. A false return has already
// posted an error.
bool Open(Vx7AsfDemux *demux) {
    DemuxState *state = demux->state;
    state->source.sinkpad = demux->sinkpad;
    state->source.UpdateInputSize();
    const int result = ASFDemuxerNew(&state->demuxer, state->source.inputSize, vx7gst::PullRead, &state->source,
                                     vx7gst::GlibAlloc, vx7gst::GlibFree, nullptr);
    if (result != 0) {
        // The destructor disposes of whatever this holds, so nothing a failed call left behind may
        // stay in it.
        state->demuxer = nullptr;
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("This ASF file cannot be read."),
                          ("the ASF demuxer gives %d", result));
        return false;
    }
    ASFDemuxerRecord *d = state->demuxer;
    state->duration = AsfDuration(d);

    // Pads are numbered per kind: streams in the order audio, video, audio become audio_0, video_0
    // and audio_1. The shared group id tells downstream that they play together.
    guint counts[2] = {0, 0};
    const guint group = gst_util_group_id_next();
    for (const ASFDemuxerStreamRecord *record = d->streams; record; record = record->next) {
        AsfStreamCaps caps = vx7gst::CapsForAsfStream(record);
        // One unknown format does not stop the rest: the stream gets no pad and ReadFrame discards
        // its frames.
        if (!caps.caps) {
            GST_ELEMENT_WARNING(
                demux, STREAM, CODEC_NOT_FOUND, (nullptr),
                ("stream %u: no caps for its format (media kind %d)", record->streamNumber, record->mediaKind));
            continue;
        }
        if (record->encrypted)
            GST_ELEMENT_WARNING(demux, STREAM, DECRYPT_NOKEY, (nullptr),
                                ("stream %u is encrypted: its frames cannot be decoded", record->streamNumber));
        auto stream = std::make_unique<Stream>();
        stream->record = record;
        // The caps reference passes to the stream here, and its destructor releases it.
        stream->caps = caps;
        const bool video = caps.kind == AsfPadKind::Video;
        gchar *name = g_strdup_printf(video ? "video_%u" : "audio_%u", counts[video ? 0 : 1]++);
        GstPad *pad = gst_pad_new_from_template(
            gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(demux), video ? "video_%u" : "audio_%u"), name);
        g_free(name);
        gst_pad_set_event_function(pad, SrcEvent);
        gst_pad_set_query_function(pad, SrcQuery);
        gst_pad_use_fixed_caps(pad);
        // An inactive pad refuses events, so this comes before the pushes below. Stream-start has
        // to precede caps; both are sticky, so they stay on the pad and reach whatever is linked
        // to it later.
        gst_pad_set_active(pad, TRUE);
        gchar *streamId = gst_pad_create_stream_id_printf(pad, GST_ELEMENT(demux), "%u", record->streamNumber);
        GstEvent *start = gst_event_new_stream_start(streamId);
        g_free(streamId);
        gst_event_set_group_id(start, group);
        gst_pad_push_event(pad, start);
        gst_pad_set_caps(pad, caps.caps);
        if (caps.codecName) {
            stream->tags = gst_tag_list_new(video ? GST_TAG_VIDEO_CODEC : GST_TAG_AUDIO_CODEC, caps.codecName, nullptr);
            gst_tag_list_set_scope(stream->tags, GST_TAG_SCOPE_STREAM);
        }
        stream->pad = pad;
        gst_flow_combiner_add_pad(state->flows, pad);
        // The element takes ownership of the pad and announces it, so the pad must already carry
        // its handlers and caps.
        gst_element_add_pad(GST_ELEMENT(demux), pad);
        state->streams.push_back(std::move(stream));
    }
    gst_element_no_more_pads(GST_ELEMENT(demux));
    if (state->streams.empty()) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("This ASF file has no stream that can be played."), (nullptr));
        return false;
    }

    MediaMetadata *metadata = nullptr;
    // Unreadable metadata is not an error. The list is then made empty below, so the container
    // format can be added in either case.
    if (ASFDemuxerMetadataRead(d, &metadata) == 0 && metadata) {
        state->globalTags = vx7gst::TagListFromMetadata(metadata, &state->source);
        state->toc = vx7gst::TocFromMetadata(metadata);
        MediaMetadataDispose(metadata);
    }
    if (!state->globalTags) {
        state->globalTags = gst_tag_list_new_empty();
        gst_tag_list_set_scope(state->globalTags, GST_TAG_SCOPE_GLOBAL);
    }
    gst_tag_list_add(state->globalTags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, "ASF", nullptr);
    // The message tells the application about the chapters; Loop sends the same TOC downstream as
    // an event.
    if (state->toc)
        gst_element_post_message(GST_ELEMENT(demux), gst_message_new_toc(GST_OBJECT(demux), state->toc, FALSE));
    state->opened = true;
    return true;
}

GstEvent *SegmentEvent(const DemuxState *state) {
    // Works on a copy, so the file's duration goes into the event without changing the segment
    // that seeks work from.
    GstSegment segment = state->segment;
    if (GST_CLOCK_TIME_IS_VALID(state->duration) && !GST_CLOCK_TIME_IS_VALID(segment.duration))
        segment.duration = state->duration;
    GstEvent *event = gst_event_new_segment(&segment);
    // Lets downstream match the segment to the seek that caused it.
    if (state->segmentSeqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, state->segmentSeqnum);
    return event;
}

// Reads the next frame of a stream with a pad as a buffer with its time and flags: the
// frame's block becomes the buffer's memory. GST_FLOW_EOS at the end of the data.
GstFlowReturn ReadFrame(Vx7AsfDemux *demux, Pending &out) {
    DemuxState *state = demux->state;
    for (;;) {
        uint8_t *frame = nullptr;
        uint32_t size = 0;
        ASFDemuxerStreamRecord *record = nullptr;
        uint64_t time = 0;
        uint8_t key = 0;
        const int result = ASFDemuxerNextFrame(state->demuxer, &frame, &size, &record, &time, &key);
        // A regular end is silent and other failures post a warning, but both return EOS, so the
        // caller ends the stream in the same way.
        if (result == errEndOfData) return GST_FLOW_EOS;
        if (result != 0) {
            // A file cut short or damaged: what came before is played.
            GST_ELEMENT_WARNING(demux, STREAM, DEMUX, (nullptr), ("the frames stop with %d", result));
            return GST_FLOW_EOS;
        }
        Stream *stream = record ? state->StreamOf(record) : nullptr;
        // Frames without a pad and empty frames never reach a buffer, so their block has to be
        // given back here before the next read.
        if (!stream || size == 0) {
            vx7gst::GlibFree(nullptr, frame);
            continue;
        }
        // The buffer takes the block over without copying and hands it to g_free with its last
        // reference; nothing here may free `frame` after this.
        GstBuffer *buffer = gst_buffer_new_wrapped_full(GstMemoryFlags(0), frame, size, 0, size, frame, g_free);
        // A time of 15,000,000 units becomes 1,500,000,000 ns, or 1.5 s.
        GST_BUFFER_PTS(buffer) = time * kAsfTick;
        // Every audio frame decodes by itself; video frames by the payload's key flag.
        if (stream->caps.kind == AsfPadKind::Audio) GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
        else if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        out = Pending{stream, buffer};
        return GST_FLOW_OK;
    }
}

// Loop pauses the task before each call, so no further pass follows the end it announces.
void FinishSegment(Vx7AsfDemux *demux) {
    DemuxState *state = demux->state;
    vx7gst::FinishSegment(GST_ELEMENT(demux), state->streams, state->segment, state->segmentSeqnum, state->duration);
}

// One stream reaching the stop is not enough: with a stop at 10 s, video may be past it while
// audio is still at 9.5 s.
bool AllEnded(const DemuxState *state) {
    return std::all_of(state->streams.begin(), state->streams.end(), [](const auto &s) { return s->ended; });
}

// One pass takes one frame, sends the events still owed, then drops or pushes the frame. The order
// of segment, TOC, tags and buffer matters, since downstream needs the segment before any data.
void Loop(gpointer data) {
    auto *demux = static_cast<Vx7AsfDemux *>(data);
    DemuxState *state = demux->state;
    if (!state->opened && !Open(demux)) {
        gst_pad_pause_task(demux->sinkpad);
        PushToAll(state, gst_event_new_eos());
        return;
    }
    Pending next{};
    GstFlowReturn flow = GST_FLOW_OK;
    // Queued frames come first. The demuxer is asked only when the queue is empty and its end has
    // not been seen, so a seek that read to the end still plays what it queued.
    if (!state->pending.empty()) {
        next = state->pending.front();
        state->pending.pop_front();
    } else if (state->endOfData || (flow = ReadFrame(demux, next)) != GST_FLOW_OK) {
        state->endOfData = true;
        gst_pad_pause_task(demux->sinkpad);
        FinishSegment(demux);
        return;
    }
    Stream &stream = *next.stream;
    // Goes to each pad that is owed one, not just this frame's, so a stream whose first frame
    // comes late does not wait for its segment.
    for (auto &each : state->streams) {
        if (!each->needSegment) continue;
        gst_pad_push_event(each->pad, SegmentEvent(state));
        each->needSegment = false;
    }
    if (state->toc && !state->tocSent) {
        PushToAll(state, gst_event_new_toc(state->toc, FALSE));
        state->tocSent = true;
    }
    // A seek does not clear this flag, so the tags are sent once per run. The event takes over a
    // list reference, hence the extra one made for each.
    if (!stream.sentTags) {
        if (state->globalTags) gst_pad_push_event(stream.pad, gst_event_new_tag(gst_tag_list_ref(state->globalTags)));
        if (stream.tags) gst_pad_push_event(stream.pad, gst_event_new_tag(gst_tag_list_ref(stream.tags)));
        stream.sentTags = true;
    }
    const GstSegment &segment = state->segment;
    const GstClockTime pts = GST_BUFFER_PTS(next.buffer);
    // The stop is exclusive: with a stop at 10 s, a frame at 9.96 s is played and one at exactly
    // 10 s is dropped.
    if (stream.ended || (GST_CLOCK_TIME_IS_VALID(segment.stop) && pts >= segment.stop)) {
        // Past the segment's stop: nothing more of this stream is presented.
        gst_buffer_unref(next.buffer);
        stream.ended = true;
        if (AllEnded(state)) {
            gst_pad_pause_task(demux->sinkpad);
            FinishSegment(demux);
        }
        return;
    }
    // Still set only if the seek found no key within reach; the video then stays silent until a
    // key turns up.
    if (stream.awaitKey) {
        if (GST_BUFFER_FLAG_IS_SET(next.buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
            gst_buffer_unref(next.buffer);
            return;
        }
        stream.awaitKey = false;
    }
    // Tested after the drops above, so the mark lands on the first buffer that really goes out.
    if (stream.discont) {
        GST_BUFFER_FLAG_SET(next.buffer, GST_BUFFER_FLAG_DISCONT);
        stream.discont = false;
    }
    // The push consumes the buffer whatever it returns. The combiner then weighs the result with
    // the other pads', so one unlinked or finished pad does not stop the rest.
    flow = gst_pad_push(stream.pad, next.buffer);
    flow = gst_flow_combiner_update_pad_flow(state->flows, stream.pad, flow);
    if (flow == GST_FLOW_OK) return;
    gst_pad_pause_task(demux->sinkpad);
    // GST_FLOW_FLUSHING matches neither branch: the task only pauses, as a flush from a seek or a
    // shutdown is no error.
    if (flow == GST_FLOW_EOS) {
        FinishSegment(demux);
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        GST_ELEMENT_FLOW_ERROR(demux, flow);
        PushToAll(state, gst_event_new_eos());
    }
}

// Moves the demuxer to `at` and reads ahead to the video's last key at or before
// `target` (or, where the landing lies after it, its first key); video frames before that
// key are dropped. False when no key is within reach.
bool SeekAndFindKey(Vx7AsfDemux *demux, GstClockTime at, GstClockTime target, GstClockTime &key) {
    DemuxState *state = demux->state;
    // Queued frames belong to the old position, and the end seen there no longer holds.
    state->DropPending();
    state->endOfData = false;
    uint64_t landing = 0;
    const int result = ASFDemuxerSeek(state->demuxer, int64_t(at / kAsfTick), &landing);
    // A failed seek is only logged; the search below goes on from wherever the demuxer stands.
    if (result != 0) GST_DEBUG_OBJECT(demux, "the seek to %" GST_TIME_FORMAT " gives %d", GST_TIME_ARGS(at), result);
    size_t keyAt = SIZE_MAX;
    size_t bytes = 0;
    while (state->pending.size() < kKeySearchFrames && bytes < kKeySearchBytes) {
        Pending frame{};
        if (ReadFrame(demux, frame) != GST_FLOW_OK) {
            state->endOfData = true;
            break;
        }
        state->pending.push_back(frame);
        bytes += gst_buffer_get_size(frame.buffer);
        // Audio is queued and counts towards the limits, but has no say in the choice of key.
        if (frame.stream->caps.kind != AsfPadKind::Video) continue;
        const GstClockTime pts = GST_BUFFER_PTS(frame.buffer);
        const bool isKey = !GST_BUFFER_FLAG_IS_SET(frame.buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        // For a target of 10 s and keys at 6, 9 and 12 s, 6 is taken, 9 replaces it and 12 is
        // refused, after which the search ends. If 12 s is the first key met, it is taken for want
        // of a better one.
        if (isKey && (pts <= target || keyAt == SIZE_MAX)) {
            keyAt = state->pending.size() - 1;
            key = pts;
        }
        if (pts > target && keyAt != SIZE_MAX) break;
    }
    GST_DEBUG_OBJECT(demux, "from %" GST_TIME_FORMAT ": %zu frames read, key %s at %" GST_TIME_FORMAT,
                     GST_TIME_ARGS(at), state->pending.size(), keyAt == SIZE_MAX ? "none" : "found",
                     GST_TIME_ARGS(key));
    // The frames read stay queued and awaitKey stays set, so if no further attempt follows, Loop
    // drops video up to the next key.
    if (keyAt == SIZE_MAX) return false;
    // Video before the key cannot be decoded; audio before it is clipped downstream.
    std::deque<Pending> kept;
    // With audio A, video V and the key K, a queue of A V A K V becomes A A K V.
    for (size_t i = 0; i < state->pending.size(); ++i) {
        Pending &p = state->pending[i];
        if (i < keyAt && p.stream->caps.kind == AsfPadKind::Video) gst_buffer_unref(p.buffer);
        else kept.push_back(p);
    }
    state->pending.swap(kept);
    // The first video frame left in the queue is now the key, so Loop has nothing to wait for.
    for (auto &stream : state->streams)
        if (stream->caps.kind == AsfPadKind::Video) stream->awaitKey = false;
    return true;
}

// Seeks every stream to `time`. Decoding starts at the video's key at or before it: where
// the landing's first key lies after the target (an index that names a later packet, or
// a file without an index, whose packet is estimated), the seek steps back until one does
// not. With `keyUnit`, the time that key shows is the time landed on.
GstClockTime SeekFrames(Vx7AsfDemux *demux, GstClockTime time, bool keyUnit) {
    DemuxState *state = demux->state;
    bool hasVideo = false;
    for (auto &stream : state->streams) {
        stream->ended = false;
        stream->needSegment = true;
        stream->discont = true;
        stream->awaitKey = stream->caps.kind == AsfPadKind::Video;
        hasVideo |= stream->awaitKey;
    }
    // Audio frames decode on their own, so the landing needs no key search and the requested time
    // stands.
    if (!hasVideo) {
        state->DropPending();
        state->endOfData = false;
        uint64_t landing = 0;
        (void)ASFDemuxerSeek(state->demuxer, int64_t(time / kAsfTick), &landing);
        return time;
    }
    GstClockTime key = GST_CLOCK_TIME_NONE;
    GstClockTime back = GST_SECOND;
    GstClockTime at = time;
    // The step doubles: for a target of 20 s the tries start at 20, 19, 17, 13, 5 and 0 s. Keys
    // are judged against the target, not the try's own start. Eight tries reach back 127 s at
    // most, and a try from 0 is the last.
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
        const bool found = SeekAndFindKey(demux, at, time, key);
        if ((found && key <= time) || at == 0) break;
        at = at > back ? at - back : 0;
        back *= 2;
    }
    // Without `keyUnit` the requested time is kept, and the frames from the key up to it serve
    // only for decoding.
    return keyUnit && GST_CLOCK_TIME_IS_VALID(key) ? key : time;
}

gboolean HandleSeek(Vx7AsfDemux *demux, GstEvent *event) {
    DemuxState *state = demux->state;
    // `opened` is tested first because the demuxer may be NULL before that.
    if (!state->opened || !state->demuxer->seekable) return FALSE;
    return vx7gst::RunTimeSeek(GST_ELEMENT(demux), demux->sinkpad, event, state->streams, state->segment,
                               state->segmentSeqnum, state->flows, Loop,
                               [&](GstClockTime time, bool keyUnit) { return SeekFrames(demux, time, keyUnit); });
}

gboolean SrcEvent(GstPad *pad, GstObject *parent, GstEvent *event) {
    auto *demux = VX7_ASF_DEMUX(parent);
    // Seeks are answered here and not sent upstream. The handler owns the event, so it is released
    // here, whereas the default handler consumes the one it is given.
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean done = HandleSeek(demux, event);
        gst_event_unref(event);
        return done;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean SrcQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
    const DemuxState *state = VX7_ASF_DEMUX(parent)->state;
    return vx7gst::AnswerTimeQuery(pad, parent, query, state->duration, state->opened && state->demuxer->seekable);
}

void Reset(Vx7AsfDemux *demux) {
    if (demux->state) {
        // The pads must leave the element while the stream list and the combiner that refer to
        // them still exist. The fresh state makes the next start open the file again.
        vx7gst::RemoveStreamPads(GST_ELEMENT(demux), demux->state->streams, demux->state->flows);
        delete demux->state;
    }
    demux->state = new DemuxState;
}

GstStateChangeReturn ChangeState(GstElement *element, GstStateChange transition) {
    auto *demux = VX7_ASF_DEMUX(element);
    // The parent class goes first: on the way to READY it deactivates the pads, which stops the
    // task, so Loop no longer uses the state that Reset deletes.
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(vx7_asf_demux_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) Reset(demux);
    return result;
}

void Finalize(GObject *object) {
    auto *demux = VX7_ASF_DEMUX(object);
    delete demux->state;
    demux->state = nullptr;
    // Chained last, as the object must not be touched afterwards.
    G_OBJECT_CLASS(vx7_asf_demux_parent_class)->finalize(object);
}

} // namespace

static void vx7_asf_demux_class_init(Vx7AsfDemuxClass *klass) {
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    objectClass->finalize = Finalize;
    elementClass->change_state = ChangeState;
    gst_element_class_add_static_pad_template(elementClass, &sink_template);
    gst_element_class_add_static_pad_template(elementClass, &video_template);
    gst_element_class_add_static_pad_template(elementClass, &audio_template);
    gst_element_class_set_static_metadata(elementClass, "vx7 ASF demuxer", "Codec/Demuxer",
                                          "Demuxes ASF files (WMA, WMV) through libvx7media",
                                          "vx7 developers <devel@vx7.example.org>");
}

static void vx7_asf_demux_init(Vx7AsfDemux *demux) {
    demux->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    // The pad has no chain function: data comes only from Loop, which runs while the pad is active
    // in pull mode.
    gst_pad_set_activate_function(demux->sinkpad, vx7gst::ActivatePullOnly);
    gst_pad_set_activatemode_function(demux->sinkpad, vx7gst::RunWhilePulled<Loop>);
    gst_element_add_pad(GST_ELEMENT(demux), demux->sinkpad);
    // Loop and the handlers use the state without a NULL check, so it has to exist from here on.
    demux->state = new DemuxState;
}
