// What the plugin's demuxers share as elements that read in pull mode and seek in time:
// the sink pad's activation, the duration and seeking queries, the end of a segment, and a
// seek's flushing, segment and restart around the demuxer's own placing of its streams.
// `Streams` is a container of pointers to records with a `pad`.
#pragma once

#include <gst/base/gstflowcombiner.h>
#include <gst/gst.h>

namespace vx7gst {

// Activates a sink pad in pull mode, the only mode the demuxers read in; refuses an
// upstream that cannot be pulled from.
gboolean ActivatePullOnly(GstPad *pad, GstObject *parent);

// Answers the duration (in time) and seeking queries; other queries go to the pad's default.
gboolean AnswerTimeQuery(GstPad *pad, GstObject *parent, GstQuery *query, GstClockTime duration, bool seekable);

// The sink pad's activation in pull mode: runs the demuxer's `loop` (given the element)
// while the pad is active.
template <GstTaskFunction loop> gboolean RunWhilePulled(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active) {
    if (mode != GST_PAD_MODE_PULL) return FALSE;
    if (active) return gst_pad_start_task(pad, loop, parent, nullptr);
    return gst_pad_stop_task(pad);
}

// Takes the streams' pads off the element and out of the flow combiner.
template <typename Streams> void RemoveStreamPads(GstElement *element, const Streams &streams, GstFlowCombiner *flows) {
    for (const auto &stream : streams) {
        gst_flow_combiner_remove_pad(flows, stream->pad);
        gst_element_remove_pad(element, stream->pad);
    }
}

template <typename Streams> void PushToAll(const Streams &streams, GstEvent *event) {
    for (const auto &stream : streams) gst_pad_push_event(stream->pad, gst_event_ref(event));
    gst_event_unref(event);
}

// Every stream has ended: after a segment seek, SEGMENT_DONE (message and events) at the
// segment's stop (or the duration); else end of stream.
template <typename Streams>
void FinishSegment(GstElement *element, const Streams &streams, const GstSegment &segment, guint32 seqnum,
                   GstClockTime duration) {
    if (segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        const GstClockTime stop = GST_CLOCK_TIME_IS_VALID(segment.stop) ? segment.stop : duration;
        GstMessage *message = gst_message_new_segment_done(GST_OBJECT(element), GST_FORMAT_TIME, gint64(stop));
        gst_message_set_seqnum(message, seqnum);
        gst_element_post_message(element, message);
        GstEvent *done = gst_event_new_segment_done(GST_FORMAT_TIME, gint64(stop));
        gst_event_set_seqnum(done, seqnum);
        PushToAll(streams, done);
    } else {
        GstEvent *eos = gst_event_new_eos();
        if (seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(eos, seqnum);
        PushToAll(streams, eos);
    }
}

// A forward seek in time: with FLUSH, flushes downstream and upstream (upstream flushes no
// more before the demuxer reads to seek), else pauses the task; takes the stream lock;
// `seekTo(time, keyUnit)` places the streams and gives the time it landed on, which a
// key-unit seek makes the segment's start; then the segment becomes `current` (and the
// seek's seqnum `currentSeqnum`), SEGMENT_START
// is posted for a segment seek, and the task runs `loop` again. Every sink sends the
// application's seek up its own pad: a seek already done (its seqnum) is not done again.
template <typename Streams, typename SeekTo>
gboolean RunTimeSeek(GstElement *element, GstPad *sinkpad, GstEvent *event, const Streams &streams,
                     GstSegment &current, guint32 &currentSeqnum, GstFlowCombiner *flows, GstTaskFunction loop,
                     SeekTo seekTo) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType startType, stopType;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    if (format != GST_FORMAT_TIME || rate <= 0.0) return FALSE;
    const guint32 seqnum = gst_event_get_seqnum(event);
    if (seqnum == currentSeqnum) return TRUE;
    const bool flush = flags & GST_SEEK_FLAG_FLUSH;
    if (flush) {
        GstEvent *flushStart = gst_event_new_flush_start();
        gst_event_set_seqnum(flushStart, seqnum);
        gst_pad_push_event(sinkpad, gst_event_ref(flushStart));
        PushToAll(streams, flushStart);
    } else {
        gst_pad_pause_task(sinkpad);
    }
    GST_PAD_STREAM_LOCK(sinkpad);
    if (flush) {
        GstEvent *upstreamStop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(upstreamStop, seqnum);
        gst_pad_push_event(sinkpad, upstreamStop);
    }

    GstSegment segment = current;
    gboolean update = FALSE;
    gst_segment_do_seek(&segment, rate, format, flags, startType, start, stopType, stop, &update);
    const bool keyUnit = (flags & GST_SEEK_FLAG_KEY_UNIT) && !(flags & GST_SEEK_FLAG_ACCURATE);
    const GstClockTime landed = seekTo(GstClockTime(segment.position), keyUnit);
    if (keyUnit) segment.start = segment.position = segment.time = landed;

    if (flush) {
        GstEvent *flushStop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flushStop, seqnum);
        PushToAll(streams, flushStop);
        gst_flow_combiner_reset(flows);
    }
    current = segment;
    currentSeqnum = seqnum;
    if (segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        GstMessage *message = gst_message_new_segment_start(GST_OBJECT(element), GST_FORMAT_TIME, gint64(segment.position));
        gst_message_set_seqnum(message, seqnum);
        gst_element_post_message(element, message);
    }
    gst_pad_start_task(sinkpad, loop, element, nullptr);
    GST_PAD_STREAM_UNLOCK(sinkpad);
    return TRUE;
}

} // namespace vx7gst
