/*
 * Runs a media file through a GStreamer pipeline and boils what comes out down to comparable
 * figures: a checksum and running times per decoded frame, tags, chapters, duration and the
 * position a seek landed on. In a decoding run, each pad the demuxer adds gets its own queue,
 * decodebin and fakesink, and one shared record that a probe behind the demuxer and a probe at the
 * sink fill from streaming threads. The calling thread meanwhile steers the pipeline by its bus
 * messages: preroll, optional seek, play to the end. Stopping the pipeline comes before the
 * records are turned into the result, which the caller then owns and must free.
 */
#include "decode_digest.h"

#include <gst/check/gstcheck.h>

#include <string.h>
#include <unistd.h>

/* One stream's running sums, updated from the streaming threads. */
typedef struct StreamState {
    /* The digest's own md5 string stays null while the stream runs; Finish fills it from the
       checksum below. */
    StreamDigest digest;
    GChecksum *md5;
    /* Guards the digest, the checksum and segmentDone: the demuxer's probe and the sink's probe
       run on different threads, with a queue between them. */
    GMutex lock;
    gboolean segmentDone; /* a segment-done event reached the sink */
} StreamState;

typedef struct Run {
    /* Built up in place, then copied out by Finish, which hands its pointers to the caller. */
    DecodeRun result;
    GstElement *pipeline;
    /* Guards the list of states and the demuxer's name, both of which are written from signal
       handlers while the pipeline runs. */
    GMutex lock;
    GPtrArray *states;   /* StreamState * */
    GstMessageType seen; /* the kinds of message that came while waiting for another */
} Run;

static StreamState *StateNew(Run *run, const char *pad) {
    StreamState *state = g_new0(StreamState, 1);
    state->digest.pad = g_strdup(pad);
    /* Zeroed memory would read as the valid time 0, so times not yet seen must be set to NONE
       explicitly. */
    state->digest.first = state->digest.last = state->digest.lastEnd = GST_CLOCK_TIME_NONE;
    state->digest.firstDemuxedPts = GST_CLOCK_TIME_NONE;
    state->md5 = g_checksum_new(G_CHECKSUM_MD5);
    state->digest.frames = g_array_new(FALSE, TRUE, sizeof(DecodedFrame));
    g_mutex_init(&state->lock);
    /* Pads may appear on a streaming thread, so the list is extended under the run's lock. */
    g_mutex_lock(&run->lock);
    g_ptr_array_add(run->states, state);
    g_mutex_unlock(&run->lock);
    return state;
}

/* What reaches the sink after the last flush: decoded bytes and running times. */
static GstPadProbeReturn SinkProbe(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    StreamState *state = data;
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
            /* Frames prerolled before a flushing seek are forgotten here, so the digest describes
               what came after the seek and frame 0 is the first one presented from there. */
            g_mutex_lock(&state->lock);
            state->digest.buffers = 0;
            state->digest.bytes = 0;
            state->digest.first = state->digest.last = state->digest.lastEnd = GST_CLOCK_TIME_NONE;
            g_checksum_reset(state->md5);
            g_array_set_size(state->digest.frames, 0);
            state->segmentDone = FALSE;
            g_mutex_unlock(&state->lock);
        }
        return GST_PAD_PROBE_OK;
    }
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT_DONE) {
            g_mutex_lock(&state->lock);
            state->segmentDone = TRUE;
            g_mutex_unlock(&state->lock);
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    /* The segment parsed from this event points into it, so the reference is held until the times
       have been worked out. */
    GstEvent *segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    const GstSegment *segment = NULL;
    if (segmentEvent) gst_event_parse_segment(segmentEvent, &segment);
    /* A buffer wholly outside the segment is not presented: the sink drops it. */
    GstClockTime pts = GST_BUFFER_PTS(buffer), end = GST_CLOCK_TIME_NONE;
    /* The end stays NONE when the buffer lacks a time or a duration; clipping then treats it as a
       single instant. */
    if (GST_CLOCK_TIME_IS_VALID(pts) && GST_BUFFER_DURATION_IS_VALID(buffer)) end = pts + GST_BUFFER_DURATION(buffer);
    guint64 clipStart = 0, clipStop = 0;
    gboolean inside = TRUE;
    /* Clipping trims frames that straddle an edge. In a segment from 3000 to 5000 ms, a frame from
       4980 to 5020 ms becomes 4980 to 5000, which is running time 1980 to 2000. One from 2980 to
       3020 starts at 3000, so at running time 0. Without a segment or a time the buffer counts as
       inside. */
    if (segment && GST_CLOCK_TIME_IS_VALID(pts))
        inside = gst_segment_clip(segment, GST_FORMAT_TIME, pts, GST_CLOCK_TIME_IS_VALID(end) ? end : pts, &clipStart,
                                  &clipStop);
    if (inside) {
        GstMapInfo map;
        /* Times that can't be worked out stay NONE, yet the frame is still added, so the frame
           list and the buffer count keep the same length. */
        DecodedFrame frame = {GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, ""};
        g_mutex_lock(&state->lock);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            /* The stream's checksum runs on over all the frames, while the one computed next
               covers this frame alone, so that a comparison can name the frame that differs. */
            g_checksum_update(state->md5, map.data, (gssize)map.size);
            gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, map.data, map.size);
            g_strlcpy(frame.md5, sum, sizeof frame.md5);
            g_free(sum);
            state->digest.bytes += map.size;
            gst_buffer_unmap(buffer, &map);
        }
        ++state->digest.buffers;
        if (segment && GST_CLOCK_TIME_IS_VALID(pts)) {
            const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, clipStart);
            /* Set once after a flush; last and lastEnd move on with each timed buffer. */
            if (!GST_CLOCK_TIME_IS_VALID(state->digest.first)) state->digest.first = running;
            state->digest.last = running;
            frame.start = running;
            if (GST_CLOCK_TIME_IS_VALID(end)) {
                state->digest.lastEnd = gst_segment_to_running_time(segment, GST_FORMAT_TIME, clipStop);
                frame.end = state->digest.lastEnd;
            }
        }
        g_array_append_val(state->digest.frames, frame);
        g_mutex_unlock(&state->lock);
    }
    if (segmentEvent) gst_event_unref(segmentEvent);
    return GST_PAD_PROBE_OK;
}

/* What the demuxer pushes on a pad after the last flush. */
static GstPadProbeReturn DemuxProbe(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    (void)pad;
    StreamState *state = data;
    g_mutex_lock(&state->lock);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
            /* firstDemuxedKey needs no reset: with the count back at 0, the next buffer makes it 1
               and writes the flag anew. */
            state->digest.demuxed = state->digest.demuxedKeys = 0;
            state->digest.firstDemuxedPts = GST_CLOCK_TIME_NONE;
        }
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        ++state->digest.demuxed;
        /* GStreamer marks frames that depend on others as delta units; a buffer without that flag
           counts as a key. */
        if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) ++state->digest.demuxedKeys;
        if (state->digest.demuxed == 1) {
            state->digest.firstDemuxedPts = GST_BUFFER_PTS(buffer);
            state->digest.firstDemuxedKey = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        }
    }
    g_mutex_unlock(&state->lock);
    return GST_PAD_PROBE_OK;
}

/* Ends one decoded stream in a fakesink that reports to the state made for the demuxer's pad. */
static void DecodedPad(GstElement *decodebin, GstPad *pad, gpointer data) {
    StreamState *state = data;
    GstElement *bin = GST_ELEMENT(gst_element_get_parent(decodebin));
    GstElement *sink = gst_element_factory_make("fakesink", NULL);
    /* Without sync the sink doesn't wait for the clock, so decoding runs as fast as it can. With
       async it takes part in preroll, which the pipeline's ASYNC_DONE waits for. */
    g_object_set(sink, "sync", FALSE, "async", TRUE, NULL);
    gst_bin_add(GST_BIN(bin), sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    /* The probe goes on before the pads are linked, so it sees the very first buffer. */
    gst_pad_add_probe(sinkPad,
                      GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                      SinkProbe, state, NULL);
    /* An element added to a running bin doesn't follow its state by itself; left in NULL, the sink
       would refuse data. */
    gst_element_sync_state_with_parent(sink);
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_object_unref(bin);
}

/* Runs for each pad the demuxer exposes and names the stream after that pad, which is how
   DecodeRunStream finds it in two runs to be compared. */
static void DemuxedPad(GstElement *demux, GstPad *pad, gpointer data) {
    Run *run = data;
    gchar *name = gst_pad_get_name(pad);
    StreamState *state = StateNew(run, name);
    g_free(name);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH, DemuxProbe, state, NULL);
    GstElement *bin = GST_ELEMENT(gst_element_get_parent(demux));
    GstElement *queue = gst_element_factory_make("queue", NULL);
    /* Unbounded: a file whose tracks lie far apart in it would otherwise stall one
     * decoder's preroll behind another's full queue. */
    g_object_set(queue, "max-size-buffers", 0, "max-size-bytes", 0, "max-size-time", (guint64)0, NULL);
    GstElement *decodebin = gst_element_factory_make("decodebin", NULL);
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(DecodedPad), state);
    gst_bin_add_many(GST_BIN(bin), queue, decodebin, NULL);
    gst_element_link(queue, decodebin);
    /* Started from the downstream end, and linked to the demuxer last, so that no data arrives at
       an element that isn't ready for it. */
    gst_element_sync_state_with_parent(decodebin);
    gst_element_sync_state_with_parent(queue);
    GstPad *queuePad = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(pad, queuePad);
    gst_object_unref(queuePad);
    gst_object_unref(bin);
}

/* Called for elements at any depth inside playbin. The first one whose class contains "Demux"
   gives its factory name; later ones leave it alone. */
static void NoteDemuxer(GstBin *bin, GstBin *sub, GstElement *element, gpointer data) {
    (void)bin;
    (void)sub;
    Run *run = data;
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory) return;
    const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass && strstr(klass, "Demux")) {
        g_mutex_lock(&run->lock);
        if (!run->result.demuxer)
            run->result.demuxer = g_strdup(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)));
        g_mutex_unlock(&run->lock);
    }
}

/* Handles the bus until `until` (ASYNC_DONE or EOS), an error, or 60 s. */
static gboolean Wait(Run *run, GstMessageType until) {
    /* A segment seek's end may come while its preroll is awaited. */
    if (run->seen & until) return TRUE;
    GstBus *bus = gst_element_get_bus(run->pipeline);
    gboolean reached = FALSE;
    for (;;) {
        /* The 60 s start afresh with each message returned, so they limit the silence between
           messages and not the whole wait. Messages of other kinds are discarded while popping. */
        GstMessage *message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                         until | GST_MESSAGE_ERROR | GST_MESSAGE_TAG | GST_MESSAGE_TOC |
                                                             GST_MESSAGE_EOS | GST_MESSAGE_SEGMENT_DONE);
        if (!message) break;
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ERROR) {
            GError *error = NULL;
            gchar *debug = NULL;
            gst_message_parse_error(message, &error, &debug);
            /* Wait returns FALSE both here and on a timeout; callers tell the two apart by this
               flag. */
            run->result.error = TRUE;
            run->result.errorText = g_strdup_printf("%s (%s)", error->message, debug ? debug : "");
            g_error_free(error);
            g_free(debug);
            gst_message_unref(message);
            break;
        }
        if (type == GST_MESSAGE_TAG) {
            GstTagList *tags = NULL;
            gst_message_parse_tag(message, &tags);
            /* Tags of a single stream are left out; what is kept describes the whole file. */
            if (gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_GLOBAL) {
                if (!run->result.tags) run->result.tags = gst_tag_list_ref(tags);
                else {
                    /* KEEP lets the values already gathered win when a tag comes again. The merge
                       makes a new list, so the old one is released. */
                    GstTagList *merged = gst_tag_list_merge(run->result.tags, tags, GST_TAG_MERGE_KEEP);
                    gst_tag_list_unref(run->result.tags);
                    run->result.tags = merged;
                }
            }
            gst_tag_list_unref(tags);
        } else if (type == GST_MESSAGE_TOC) {
            GstToc *toc = NULL;
            gst_message_parse_toc(message, &toc, NULL);
            /* The latest table of contents replaces an earlier one; the result owns the reference
               it was given. */
            if (run->result.toc) gst_toc_unref(run->result.toc);
            run->result.toc = toc;
        }
        /* This message is now off the bus, so a later Wait for it would sit out its timeout unless
           it were remembered here. */
        if (type == GST_MESSAGE_SEGMENT_DONE && GST_MESSAGE_SRC(message) == GST_OBJECT(run->pipeline))
            run->seen |= type;
        /* For ASYNC_DONE the source must be the pipeline itself, since one part being ready
           doesn't mean that all have prerolled. */
        const gboolean done =
            (type & until) && (type != GST_MESSAGE_ASYNC_DONE || GST_MESSAGE_SRC(message) == GST_OBJECT(run->pipeline));
        gst_message_unref(message);
        if (done) {
            reached = TRUE;
            break;
        }
    }
    gst_object_unref(bus);
    return reached;
}

/* The pipeline's segment-done message comes once the demuxer has pushed the segment's end:
 * what its queues and decoders still hold reaches the sinks later. Waits (10 s at most)
 * until every sink has had the segment-done event. */
static void WaitForSinksDone(Run *run) {
    for (int tries = 0; tries < 1000; ++tries) {
        gboolean all = TRUE;
        /* The run's lock is taken before a state's lock; the probes take a state's lock alone, so
           the two orders can't clash. */
        g_mutex_lock(&run->lock);
        for (guint i = 0; i < run->states->len; ++i) {
            StreamState *state = g_ptr_array_index(run->states, i);
            g_mutex_lock(&state->lock);
            all = all && state->segmentDone;
            g_mutex_unlock(&state->lock);
        }
        g_mutex_unlock(&run->lock);
        if (all) return;
        g_usleep(10000);
    }
}

/* Going to NULL stops the streaming threads, which is why the states can then be read and freed
   without their locks. Frees the run and returns its result. */
static DecodeRun *Finish(Run *run) {
    gst_element_set_state(run->pipeline, GST_STATE_NULL);
    gst_object_unref(run->pipeline);
    run->result.streams = g_ptr_array_new();
    for (guint i = 0; i < run->states->len; ++i) {
        StreamState *state = g_ptr_array_index(run->states, i);
        /* The plain copy moves the pad name and the frame array to the digest, so only the state's
           own shell is freed below. */
        StreamDigest *digest = g_new(StreamDigest, 1);
        *digest = state->digest;
        /* Reading the string closes the checksum to further data, and the string belongs to the
           checksum: it is copied before the checksum is freed. */
        digest->md5 = g_strdup(g_checksum_get_string(state->md5));
        g_checksum_free(state->md5);
        g_mutex_clear(&state->lock);
        g_free(state);
        g_ptr_array_add(run->result.streams, digest);
    }
    g_ptr_array_free(run->states, TRUE);
    g_mutex_clear(&run->lock);
    DecodeRun *result = g_new(DecodeRun, 1);
    *result = run->result;
    g_free(run);
    return result;
}

static Run *RunNew(void) {
    Run *run = g_new0(Run, 1);
    g_mutex_init(&run->lock);
    run->states = g_ptr_array_new();
    run->result.duration = GST_CLOCK_TIME_NONE;
    run->result.landed = GST_CLOCK_TIME_NONE;
    return run;
}

/* Leaves the duration at NONE when the pipeline can't tell it. */
static void QueryDuration(Run *run) {
    gint64 duration = -1;
    if (gst_element_query_duration(run->pipeline, GST_FORMAT_TIME, &duration) && duration >= 0)
        run->result.duration = (GstClockTime)duration;
}

/* Prerolls in PAUSED, seeks from there if asked, then plays to the end. Failures of the pipeline
   are reported in the result's error and errorText; a null seek plays the file from its start. */
DecodeRun *DecodeWith(const char *demuxer, const char *path, const DecodeSeek *seek) {
    Run *run = RunNew();
    run->pipeline = gst_pipeline_new(NULL);
    GstElement *source = gst_element_factory_make("filesrc", NULL);
    GstElement *demux = gst_element_factory_make(demuxer, NULL);
    g_assert(source && demux);
    g_object_set(source, "location", path, NULL);
    g_signal_connect(demux, "pad-added", G_CALLBACK(DemuxedPad), run);
    gst_bin_add_many(GST_BIN(run->pipeline), source, demux, NULL);
    gst_element_link(source, demux);
    run->result.demuxer = g_strdup(demuxer);

    gst_element_set_state(run->pipeline, GST_STATE_PAUSED);
    if (Wait(run, GST_MESSAGE_ASYNC_DONE)) {
        QueryDuration(run);
        if (seek && GST_CLOCK_TIME_IS_VALID(seek->time)) {
            const GstSeekType stopType = GST_CLOCK_TIME_IS_VALID(seek->stop) ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE;
            /* FLUSH is added whatever the caller asks for: the probes rely on the flush to drop
               the prerolled frames. Without a valid stop, the stop position is left as it was. */
            if (!gst_element_seek(run->pipeline, 1.0, GST_FORMAT_TIME, seek->flags | GST_SEEK_FLAG_FLUSH,
                                  GST_SEEK_TYPE_SET, (gint64)seek->time, stopType,
                                  GST_CLOCK_TIME_IS_VALID(seek->stop) ? (gint64)seek->stop : -1)) {
                run->result.error = TRUE;
                run->result.errorText = g_strdup("the seek was refused");
            } else if (Wait(run, GST_MESSAGE_ASYNC_DONE)) {
                gint64 position = -1;
                /* Asked while still paused, before playback can move the position on from where
                   the seek landed. */
                if (gst_element_query_position(run->pipeline, GST_FORMAT_TIME, &position) && position >= 0)
                    run->result.landed = (GstClockTime)position;
            }
        }
        if (!run->result.error) {
            gst_element_set_state(run->pipeline, GST_STATE_PLAYING);
            /* A segment seek ends with SEGMENT_DONE in place of EOS, so waiting for EOS would run
               into the timeout. */
            const GstMessageType end =
                seek && (seek->flags & GST_SEEK_FLAG_SEGMENT) ? GST_MESSAGE_SEGMENT_DONE : GST_MESSAGE_EOS;
            /* An error from the bus has already stored its own text, which must not be overwritten
               by the timeout's. */
            if (!Wait(run, end) && !run->result.error) {
                run->result.error = TRUE;
                run->result.errorText = g_strdup("no end of stream within 60 s");
            } else if (end == GST_MESSAGE_SEGMENT_DONE) {
                WaitForSinksDone(run);
            }
        }
    }
    return Finish(run);
}

/* Lets playbin choose the elements and records which demuxer it took. No probes are attached here,
   so the result's list of streams is empty. */
DecodeRun *PlayWithPlaybin(const char *path) {
    Run *run = RunNew();
    run->pipeline = gst_element_factory_make("playbin", NULL);
    gchar *uri = gst_filename_to_uri(path, NULL);
    g_object_set(run->pipeline, "uri", uri, "video-sink", gst_element_factory_make("fakesink", NULL), "audio-sink",
                 gst_element_factory_make("fakesink", NULL), "text-sink", gst_element_factory_make("fakesink", NULL),
                 NULL);
    g_free(uri);
    /* Connected before the change to PAUSED, as playbin adds its demuxer on the way there. */
    g_signal_connect(run->pipeline, "deep-element-added", G_CALLBACK(NoteDemuxer), run);
    gst_element_set_state(run->pipeline, GST_STATE_PAUSED);
    if (Wait(run, GST_MESSAGE_ASYNC_DONE)) {
        QueryDuration(run);
        gst_element_set_state(run->pipeline, GST_STATE_PLAYING);
        if (!Wait(run, GST_MESSAGE_EOS) && !run->result.error) {
            run->result.error = TRUE;
            run->result.errorText = g_strdup("no end of stream within 60 s");
        }
    }
    return Finish(run);
}

/* Looks a stream up by the demuxer's pad name, such as "video_0", or returns NULL. The digest
   still belongs to the run and goes with it. */
const StreamDigest *DecodeRunStream(const DecodeRun *run, const char *pad) {
    for (guint i = 0; i < run->streams->len; ++i) {
        const StreamDigest *digest = g_ptr_array_index(run->streams, i);
        if (strcmp(digest->pad, pad) == 0) return digest;
    }
    return NULL;
}

/* Accepts NULL. The stream list has no free function of its own, so each digest and what it owns
   is released by hand. */
void DecodeRunFree(DecodeRun *run) {
    if (!run) return;
    for (guint i = 0; i < run->streams->len; ++i) {
        StreamDigest *digest = g_ptr_array_index(run->streams, i);
        g_free(digest->pad);
        g_free(digest->md5);
        g_array_free(digest->frames, TRUE);
        g_free(digest);
    }
    g_ptr_array_free(run->streams, TRUE);
    if (run->tags) gst_tag_list_unref(run->tags);
    if (run->toc) gst_toc_unref(run->toc);
    g_free(run->demuxer);
    g_free(run->errorText);
    g_free(run);
}

/* Checks that the demuxer's rank starts below the given one, then lifts it one above PRIMARY so
   that playbin prefers it. The new rank stays in this process's registry after the call. */
void CheckPlaybinPicks(const char *demuxer, GstRank installedBelow, const char *path, const char *name) {
    GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), demuxer);
    fail_unless(feature != NULL);
    fail_unless(gst_plugin_feature_get_rank(feature) < installedBelow, "the installed rank must not win");
    gst_plugin_feature_set_rank(feature, GST_RANK_PRIMARY + 1);
    DecodeRun *run = PlayWithPlaybin(path);
    fail_if(run->error, "%s: %s", name, run->errorText);
    fail_unless(g_strcmp0(run->demuxer, demuxer) == 0, "%s: playbin took %s", name, run->demuxer);
    fail_unless(GST_CLOCK_TIME_IS_VALID(run->duration));
    DecodeRunFree(run);
    gst_object_unref(feature);
}

/* Builds the path of a test file below the directory named in the environment; the caller frees
   it. */
gchar *Fixture(const char *name) {
    const char *dir = g_getenv("VX7_FIXTURES_DIR");
    fail_unless(dir != NULL, "VX7_FIXTURES_DIR is not set");
    return g_build_filename(dir, name, NULL);
}

/* Writes the first three fifths of a file to a new temporary file and returns its path. The caller
   deletes the file and frees the path. */
gchar *CutCopy(const char *path, const char *nameTemplate) {
    gchar *bytes = NULL;
    gsize size = 0;
    fail_unless(g_file_get_contents(path, &bytes, &size, NULL));
    gchar *cut = g_build_filename(g_get_tmp_dir(), nameTemplate, NULL);
    /* Replaces the XXXXXX of the template in place, so the name is unique and its extension stays.
       The descriptor isn't needed, as the contents are written by name. */
    const gint fd = g_mkstemp(cut);
    fail_unless(fd >= 0);
    close(fd);
    /* Multiplying before dividing keeps the rounding small: 7 bytes give 21 / 5 = 4, where 7 / 5 *
       3 would give 3. */
    fail_unless(g_file_set_contents(cut, bytes, (gssize)(size * 3 / 5), NULL));
    g_free(bytes);
    return cut;
}
