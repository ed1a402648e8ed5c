/* vx7moviedemux against GStreamer's own movie demuxer (qtdemux): the same decoded frames
 * through GStreamer's decoders, seeks that land where the decoded frames say, tags and the
 * table of contents, and playbin choosing it once its rank is raised. Where qtdemux's
 * times are wrong (it drops the last AAC frame that an edit list still presents partly,
 * and ends the audio of a stream copy cut inside a group of pictures at the video's
 * cut), the file's own times decide: our frames begin with all of qtdemux's and may go on
 * only as far as the file's duration. */
#include <gst/check/gstcheck.h>
#include <gst/tag/tag.h>
#include <glib/gstdio.h>

#include "decode_digest.h"

/* Every frame of the reference but its last (which an edit list's end may clip
 * differently) is decoded alike and at the same time through ours; what ours gives beyond
 * the reference lies within the file's duration. */
static void ExpectSameFrames(const DecodeRun *reference, const DecodeRun *ours, const char *file) {
    fail_if(reference->error, "%s: qtdemux: %s", file, reference->errorText);
    fail_if(ours->error, "%s: vx7moviedemux: %s", file, ours->errorText);
    fail_unless(reference->streams->len > 0, "%s: qtdemux decoded nothing", file);
    for (guint i = 0; i < reference->streams->len; ++i) {
        const StreamDigest *expected = g_ptr_array_index(reference->streams, i);
        const StreamDigest *got = DecodeRunStream(ours, expected->pad);
        fail_unless(got != NULL, "%s: no pad %s", file, expected->pad);
        const guint common = expected->frames->len > 0 ? expected->frames->len - 1 : 0;
        fail_unless(got->frames->len >= common, "%s %s: %u decoded frames, qtdemux %u", file, expected->pad,
                    got->frames->len, expected->frames->len);
        for (guint f = 0; f < common; ++f) {
            const DecodedFrame *a = &g_array_index(expected->frames, DecodedFrame, f);
            const DecodedFrame *b = &g_array_index(got->frames, DecodedFrame, f);
            /* Within a nanosecond: qtdemux rounds some times down and others to nearest. */
            const GstClockTimeDiff apart = GST_CLOCK_DIFF(a->start, b->start);
            fail_unless(apart >= -1 && apart <= 1, "%s %s frame %u: at %" GST_TIME_FORMAT ", qtdemux %" GST_TIME_FORMAT,
                        file, expected->pad, f, GST_TIME_ARGS(b->start), GST_TIME_ARGS(a->start));
            fail_unless(strcmp(a->md5, b->md5) == 0, "%s %s frame %u: other content", file, expected->pad, f);
        }
        if (GST_CLOCK_TIME_IS_VALID(ours->duration)) {
            for (guint f = expected->frames->len; f < got->frames->len; ++f) {
                const DecodedFrame *b = &g_array_index(got->frames, DecodedFrame, f);
                fail_unless(b->start < ours->duration, "%s %s frame %u at %" GST_TIME_FORMAT " past the duration", file,
                            expected->pad, f, GST_TIME_ARGS(b->start));
            }
        }
    }
    fail_unless(ours->streams->len == reference->streams->len, "%s: %u pads, qtdemux %u", file, ours->streams->len,
                reference->streams->len);
}

static const char *const kFixtures[] = {
    "movie/h264_aac_faststart.mp4",
    "movie/h264_aac_moovlast.mp4",
    "movie/h264_aac_co64.mp4",
    "movie/mpeg4_mp3.mp4",
    "movie/aac.m4a",
    "movie/alac.m4a",
    "movie/mpeg4_aac.mov",
    "movie/svq1_pcm.mov",
    "movie/cinepak_pcm.mov",
    "movie/mpeg4_bframes_aac.mp4",
    "movie/h264_aac_negative_cts.mp4",
    "movie/h264_timescale_1e9.mp4",
    "movie/h264_aac_cut_on_a_frame.mp4",
    "movie/h264_aac_cut_between_frames.mp4",
    "fragments/mp4mux.mp4",
    "fragments/dash_video.mp4",
    "fragments/dash_audio.mp4",
    "fragments/first_in_moov.mp4",
    "fragments/separate_moof.mp4",
    "fragments/omit_tfhd_offset.mp4",
    "fragments/probe_alac.mp4",
    "movietags/ff-tags.mp4",
    "movietags/ff-tags.m4a",
    "movietags/ff-tags.mov",
    "movietags/ff-tags.3gp",
    "movietags/gst-tags.m4a",
    "movietags/gst-tags.mov",
    "movietags/ap-tags.m4a",
    "protect/hevc-main.mp4",
    "protect/hevc-main10-hev1.mp4",
    "protect/vp9-8bit.mp4",
    "protect/vp9-10bit.mp4",
    "protect/av1-aom.mp4",
    "protect/opus.mp4",
    "protect/flac.mp4",
    "protect/ac3-51.mp4",
    "protect/eac3.mp4",
    "protect/mp3.mp4",
    "protect/mpeg4-visual.mp4",
    "protect/h264-high10.mp4",
    "protect/h264-avc3.mp4",
    "protect/aac-lc.m4a",
};

GST_START_TEST(test_frames_match_builtin) {
    const char *name = kFixtures[__i__];
    gchar *path = Fixture(name);
    DecodeRun *reference = DecodeWith("qtdemux", path, NULL);
    DecodeRun *ours = DecodeWith("vx7moviedemux", path, NULL);
    ExpectSameFrames(reference, ours, name);
    DecodeRunFree(reference);
    DecodeRunFree(ours);
    g_free(path);
}
GST_END_TEST;

/* A movie cut inside its data (a file still being written or downloaded, 'moov' first)
 * plays up to the cut and ends without an error: the frames it gives are those of the
 * whole file, each alike, but for the last of each track (its sample may be cut). */
static const char *const kCut[] = {"movie/h264_aac_faststart.mp4", "fragments/mp4mux.mp4"};

GST_START_TEST(test_cut_file_plays_to_the_cut) {
    gchar *path = Fixture(kCut[__i__]);
    gchar *cut = CutCopy(path, "vx7-movie-cut-XXXXXX.mp4");
    DecodeRun *whole = DecodeWith("vx7moviedemux", path, NULL);
    DecodeRun *ours = DecodeWith("vx7moviedemux", cut, NULL);
    fail_if(whole->error, "%s", whole->errorText);
    fail_if(ours->error, "%s cut: %s", kCut[__i__], ours->errorText);
    for (guint i = 0; i < whole->streams->len; ++i) {
        const StreamDigest *all = g_ptr_array_index(whole->streams, i);
        const StreamDigest *part = DecodeRunStream(ours, all->pad);
        fail_unless(part != NULL, "no pad %s", all->pad);
        fail_unless(part->frames->len >= all->frames->len / 3 && part->frames->len < all->frames->len,
                    "%s %s: %u of %u frames", kCut[__i__], all->pad, part->frames->len, all->frames->len);
        for (guint f = 0; f + 1 < part->frames->len; ++f) {
            const DecodedFrame *a = &g_array_index(all->frames, DecodedFrame, f);
            const DecodedFrame *b = &g_array_index(part->frames, DecodedFrame, f);
            fail_unless(a->start == b->start && strcmp(a->md5, b->md5) == 0, "%s %s frame %u differs", kCut[__i__],
                        all->pad, f);
        }
    }
    DecodeRunFree(whole);
    DecodeRunFree(ours);
    g_unlink(cut);
    g_free(cut);
    g_free(path);
}
GST_END_TEST;

/* Seeks into files whose keys lie 1.2 s apart (ff-tags.mp4: at 0, 1.2 and 2.4 s): both demuxers decode the same frames
 * from the same time, and a key-unit seek starts at the key before the target. */
typedef struct SeekCase {
    const char *file;
    guint64 targetMs;
    GstSeekFlags flags;
    guint64 expectedStartMs; /* the stream time of the first presented frame */
} SeekCase;

static const SeekCase kSeeks[] = {
    {"movietags/ff-tags.mp4", 1500, GST_SEEK_FLAG_KEY_UNIT, 1200},
    {"movietags/ff-tags.mp4", 2600, GST_SEEK_FLAG_KEY_UNIT, 2400},
    {"movietags/ff-tags.mp4", 1500, GST_SEEK_FLAG_ACCURATE, 1500},
    {"movietags/ff-tags.mov", 2700, GST_SEEK_FLAG_ACCURATE, 2700},
    {"movie/h264_aac_cut_between_frames.mp4", 700, GST_SEEK_FLAG_KEY_UNIT, 570}, /* the source's key at 2 s */
    {"movie/mpeg4_bframes_aac.mp4", 500, GST_SEEK_FLAG_ACCURATE, 500},
};

GST_START_TEST(test_seek_lands_where_frames_say) {
    const SeekCase *c = &kSeeks[__i__];
    gchar *path = Fixture(c->file);
    const DecodeSeek seek = {c->targetMs * GST_MSECOND, c->flags, GST_CLOCK_TIME_NONE};
    DecodeRun *reference = DecodeWith("qtdemux", path, &seek);
    DecodeRun *ours = DecodeWith("vx7moviedemux", path, &seek);
    ExpectSameFrames(reference, ours, c->file);
    const StreamDigest *video = DecodeRunStream(ours, "video_0");
    fail_unless(video && video->frames->len > 0, "%s: no video after the seek", c->file);
    /* Running time 0 after a flushing seek is the segment's start, at the stream time the
     * seek landed on: the first presented frame shows it, and the demuxer began with a key. */
    const DecodedFrame *first = &g_array_index(video->frames, DecodedFrame, 0);
    fail_unless(first->start == 0, "%s: the first frame after the seek at running time %" GST_TIME_FORMAT, c->file,
                GST_TIME_ARGS(first->start));
    /* To the millisecond: a key's time in ticks rounds to nanoseconds. */
    const GstClockTimeDiff off = GST_CLOCK_DIFF(c->expectedStartMs * GST_MSECOND, ours->landed);
    fail_unless(off > -(GstClockTimeDiff)GST_MSECOND && off < (GstClockTimeDiff)GST_MSECOND,
                "%s: landed at %" GST_TIME_FORMAT, c->file, GST_TIME_ARGS(ours->landed));
    fail_unless(video->firstDemuxedKey, "%s: decoding starts on a frame that is not a key", c->file);
    DecodeRunFree(reference);
    DecodeRunFree(ours);
    g_free(path);
}
GST_END_TEST;

/* Key-unit seeks in fragmented files, whose keys (as `movieinfo --samples` lists them) lie a
 * second apart: qtdemux ignores the key-unit flag there and starts at the target, so the
 * file's keys decide. The frames from the landing on are those that decoding from the start
 * presents from the same time. */
static const SeekCase kFragmentSeeks[] = {
    {"fragments/mp4mux.mp4", 1500, GST_SEEK_FLAG_KEY_UNIT, 1000},     /* keys at 0, 1, 2 s */
    {"fragments/dash_video.mp4", 2700, GST_SEEK_FLAG_KEY_UNIT, 2000}, /* keys at 0, 1, 2, 3 s */
    {"fragments/dash_video.mp4", 3000, GST_SEEK_FLAG_KEY_UNIT, 3000},
};

GST_START_TEST(test_fragment_seek_lands_on_a_key) {
    const SeekCase *c = &kFragmentSeeks[__i__];
    gchar *path = Fixture(c->file);
    const DecodeSeek seek = {c->targetMs * GST_MSECOND, c->flags, GST_CLOCK_TIME_NONE};
    DecodeRun *whole = DecodeWith("vx7moviedemux", path, NULL);
    DecodeRun *ours = DecodeWith("vx7moviedemux", path, &seek);
    fail_if(whole->error || ours->error, "%s: %s", c->file, ours->error ? ours->errorText : whole->errorText);
    const GstClockTimeDiff off = GST_CLOCK_DIFF(c->expectedStartMs * GST_MSECOND, ours->landed);
    fail_unless(off > -(GstClockTimeDiff)GST_MSECOND && off < (GstClockTimeDiff)GST_MSECOND,
                "%s: landed at %" GST_TIME_FORMAT, c->file, GST_TIME_ARGS(ours->landed));
    const StreamDigest *video = DecodeRunStream(ours, "video_0");
    const StreamDigest *all = DecodeRunStream(whole, "video_0");
    fail_unless(video && all && video->frames->len > 0, "%s: no video after the seek", c->file);
    fail_unless(video->firstDemuxedKey, "%s: decoding starts on a frame that is not a key", c->file);
    /* The whole run's frames from the landing on, one for one. */
    guint from = 0;
    while (from < all->frames->len && g_array_index(all->frames, DecodedFrame, from).start + GST_MSECOND < ours->landed)
        ++from;
    fail_unless_equals_int(video->frames->len, all->frames->len - from);
    for (guint f = 0; f < video->frames->len; ++f) {
        const DecodedFrame *a = &g_array_index(all->frames, DecodedFrame, from + f);
        const DecodedFrame *b = &g_array_index(video->frames, DecodedFrame, f);
        fail_unless(strcmp(a->md5, b->md5) == 0, "%s frame %u after the seek: other content", c->file, f);
        const GstClockTimeDiff apart = GST_CLOCK_DIFF(a->start, b->start + ours->landed);
        fail_unless(apart >= -1 && apart <= 1, "%s frame %u after the seek: at %" GST_TIME_FORMAT, c->file, f,
                    GST_TIME_ARGS(b->start));
    }
    DecodeRunFree(whole);
    DecodeRunFree(ours);
    g_free(path);
}
GST_END_TEST;

/* A segment seek with a stop ends with SEGMENT_DONE, having presented nothing past it. */
GST_START_TEST(test_segment_seek_stops) {
    gchar *path = Fixture("movietags/ff-tags.mp4");
    const DecodeSeek seek = {500 * GST_MSECOND, GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE, 1800 * GST_MSECOND};
    DecodeRun *ours = DecodeWith("vx7moviedemux", path, &seek);
    fail_if(ours->error, "%s", ours->errorText);
    for (guint i = 0; i < ours->streams->len; ++i) {
        const StreamDigest *digest = g_ptr_array_index(ours->streams, i);
        fail_unless(digest->frames->len > 0, "%s: nothing decoded", digest->pad);
        fail_unless(GST_CLOCK_TIME_IS_VALID(digest->lastEnd) && digest->lastEnd <= 1300 * GST_MSECOND,
                    "%s ends at running time %" GST_TIME_FORMAT, digest->pad, GST_TIME_ARGS(digest->lastEnd));
    }
    DecodeRunFree(ours);
    g_free(path);
}
GST_END_TEST;

/* The tags that ffmpeg wrote from tests' ffmetadata, the cover and the three chapters. */
GST_START_TEST(test_tags_and_chapters) {
    gchar *path = Fixture("movietags/ff-tags.m4a");
    DecodeRun *ours = DecodeWith("vx7moviedemux", path, NULL);
    DecodeRun *reference = DecodeWith("qtdemux", path, NULL);
    fail_if(ours->error, "%s", ours->errorText);
    fail_unless(ours->tags != NULL);
    const char *const same[] = {GST_TAG_TITLE, GST_TAG_ARTIST, GST_TAG_ALBUM, GST_TAG_GENRE, GST_TAG_COMPOSER};
    for (guint i = 0; i < G_N_ELEMENTS(same); ++i) {
        gchar *want = NULL, *got = NULL;
        fail_unless(gst_tag_list_get_string(reference->tags, same[i], &want), "qtdemux gives no %s", same[i]);
        fail_unless(gst_tag_list_get_string(ours->tags, same[i], &got), "no %s", same[i]);
        fail_unless(g_strcmp0(want, got) == 0, "%s: '%s', qtdemux '%s'", same[i], got, want);
        g_free(want);
        g_free(got);
    }
    guint track = 0, wantTrack = 0;
    fail_unless(gst_tag_list_get_uint(reference->tags, GST_TAG_TRACK_NUMBER, &wantTrack));
    fail_unless(gst_tag_list_get_uint(ours->tags, GST_TAG_TRACK_NUMBER, &track) && track == wantTrack);
    GstSample *cover = NULL;
    fail_unless(gst_tag_list_get_sample(ours->tags, GST_TAG_IMAGE, &cover), "no cover");
    GstBuffer *image = gst_sample_get_buffer(cover);
    fail_unless(image && gst_buffer_get_size(image) > 100);
    gst_sample_unref(cover);

    fail_unless(ours->toc != NULL, "no table of contents");
    GList *editions = gst_toc_get_entries(ours->toc);
    fail_unless(g_list_length(editions) == 1);
    GList *chapters = gst_toc_entry_get_sub_entries(editions->data);
    fail_unless_equals_int(g_list_length(chapters), 3);
    gint64 previousStop = 0;
    for (GList *c = chapters; c; c = c->next) {
        gint64 start = -1, stop = -1;
        fail_unless(gst_toc_entry_get_start_stop_times(c->data, &start, &stop));
        fail_unless(start == previousStop && stop > start, "chapters do not follow one another");
        previousStop = stop;
        gchar *title = NULL;
        const GstTagList *tags = gst_toc_entry_get_tags(c->data);
        fail_unless(tags && gst_tag_list_get_string(tags, GST_TAG_TITLE, &title) && *title,
                    "a chapter without a title");
        g_free(title);
    }
    DecodeRunFree(ours);
    DecodeRunFree(reference);
    g_free(path);
}
GST_END_TEST;

/* With its rank raised above the built-in demuxer's, playbin picks it and plays to the end. */
static const char *const kPlayed[] = {"movie/h264_aac_faststart.mp4", "movie/alac.m4a", "movie/svq1_pcm.mov",
                                      "fragments/mp4mux.mp4", "movietags/ff-tags.3gp"};

GST_START_TEST(test_playbin_with_raised_rank) {
    gchar *path = Fixture(kPlayed[__i__]);
    CheckPlaybinPicks("vx7moviedemux", GST_RANK_PRIMARY, path, kPlayed[__i__]);
    g_free(path);
}
GST_END_TEST;

/* A protected movie as GStreamer carries one: caps renamed for the scheme with the original
 * media type kept, a protection event per 'pssh' (from 'moov' and from a 'moof'), and every
 * encrypted buffer with its IV and subsample map in a protection meta. Nothing decrypts it
 * here: the pads go to fake sinks. */
typedef struct ProtectedSeen {
    GMutex lock;
    gchar *capsName;
    gchar *originalType;
    GPtrArray *events; /* "origin system" */
    guint buffers;
    guint withMeta;
    guint withIV;
} ProtectedSeen;

static GstPadProbeReturn ProtectedProbe(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    (void)pad;
    ProtectedSeen *seen = data;
    g_mutex_lock(&seen->lock);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        ++seen->buffers;
        GstProtectionMeta *meta = gst_buffer_get_protection_meta(buffer);
        if (meta) {
            ++seen->withMeta;
            guint ivSize = 0;
            const GValue *iv = gst_structure_get_value(meta->info, "iv");
            if (gst_structure_get_uint(meta->info, "iv_size", &ivSize) && ivSize > 0 && iv &&
                gst_buffer_get_size(gst_value_get_buffer(iv)) == ivSize)
                ++seen->withIV;
        }
    } else {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS && !seen->capsName) {
            GstCaps *caps = NULL;
            gst_event_parse_caps(event, &caps);
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            seen->capsName = g_strdup(gst_structure_get_name(structure));
            seen->originalType = g_strdup(gst_structure_get_string(structure, "original-media-type"));
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_PROTECTION) {
            const gchar *system = NULL, *origin = NULL;
            gst_event_parse_protection(event, &system, NULL, &origin);
            g_ptr_array_add(seen->events, g_strdup_printf("%s %s", origin, system));
        }
    }
    g_mutex_unlock(&seen->lock);
    return GST_PAD_PROBE_OK;
}

static void ProtectedPad(GstElement *demux, GstPad *pad, gpointer data) {
    gchar *name = gst_pad_get_name(pad);
    const gboolean video = g_str_has_prefix(name, "video_");
    g_free(name);
    GstElement *bin = GST_ELEMENT(gst_element_get_parent(demux));
    GstElement *sink = gst_element_factory_make("fakesink", NULL);
    g_object_set(sink, "sync", FALSE, NULL);
    gst_bin_add(GST_BIN(bin), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    if (video)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, ProtectedProbe, data,
                          NULL);
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_object_unref(bin);
}

GST_START_TEST(test_protected_movie) {
    gchar *path = Fixture("protect/cenc-fragmented-senc-pssh.mp4");
    ProtectedSeen seen = {0};
    g_mutex_init(&seen.lock);
    seen.events = g_ptr_array_new_with_free_func(g_free);
    GstElement *pipeline = gst_pipeline_new(NULL);
    GstElement *source = gst_element_factory_make("filesrc", NULL);
    GstElement *demux = gst_element_factory_make("vx7moviedemux", NULL);
    g_object_set(source, "location", path, NULL);
    g_signal_connect(demux, "pad-added", G_CALLBACK(ProtectedPad), &seen);
    gst_bin_add_many(GST_BIN(pipeline), source, demux, NULL);
    fail_unless(gst_element_link(source, demux));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    fail_unless(message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS, "the protected movie does not play to its end");
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    fail_unless(g_strcmp0(seen.capsName, "application/x-cenc") == 0, "caps %s", seen.capsName);
    fail_unless(g_strcmp0(seen.originalType, "video/x-h264") == 0, "original media type %s", seen.originalType);
    /* The file's two boxes: one in 'moov', one in its first 'moof' (movieinfo's "pssh"). */
    fail_unless_equals_int(seen.events->len, 2);
    fail_unless(g_str_has_prefix(g_ptr_array_index(seen.events, 0), "isobmff/moov "));
    fail_unless(g_str_has_prefix(g_ptr_array_index(seen.events, 1), "isobmff/moof "));
    fail_unless(seen.buffers > 0);
    fail_unless(seen.withMeta == seen.buffers, "%u of %u buffers with a protection meta", seen.withMeta, seen.buffers);
    fail_unless(seen.withIV == seen.buffers, "%u of %u buffers with their IV", seen.withIV, seen.buffers);
    g_free(seen.capsName);
    g_free(seen.originalType);
    g_ptr_array_unref(seen.events);
    g_mutex_clear(&seen.lock);
    g_free(path);
}
GST_END_TEST;

static Suite *movie_demux_suite(void) {
    Suite *suite = suite_create("vx7moviedemux");
    TCase *decode = tcase_create("decode");
    tcase_set_timeout(decode, 600);
    tcase_add_loop_test(decode, test_frames_match_builtin, 0, G_N_ELEMENTS(kFixtures));
    tcase_add_loop_test(decode, test_cut_file_plays_to_the_cut, 0, G_N_ELEMENTS(kCut));
    suite_add_tcase(suite, decode);
    TCase *seek = tcase_create("seek");
    tcase_set_timeout(seek, 300);
    tcase_add_loop_test(seek, test_seek_lands_where_frames_say, 0, G_N_ELEMENTS(kSeeks));
    tcase_add_loop_test(seek, test_fragment_seek_lands_on_a_key, 0, G_N_ELEMENTS(kFragmentSeeks));
    tcase_add_test(seek, test_segment_seek_stops);
    suite_add_tcase(suite, seek);
    TCase *tags = tcase_create("tags");
    tcase_add_test(tags, test_tags_and_chapters);
    suite_add_tcase(suite, tags);
    TCase *protection = tcase_create("protection");
    tcase_add_test(protection, test_protected_movie);
    suite_add_tcase(suite, protection);
    TCase *playbin = tcase_create("playbin");
    tcase_set_timeout(playbin, 300);
    tcase_add_loop_test(playbin, test_playbin_with_raised_rank, 0, G_N_ELEMENTS(kPlayed));
    suite_add_tcase(suite, playbin);
    return suite;
}

GST_CHECK_MAIN(movie_demux);
