/* vx7asfdemux against GStreamer's own ASF demuxer (asfdemux): the same decoded frames
 * through GStreamer's decoders, seeks that land where the file's key frames say, tags and
 * chapters, and playbin choosing it once its rank is raised. The built-in demuxer lands
 * key-unit seeks a group of pictures early, so there the file's own key frames (as the
 * library lists them, and as ffprobe flags them) decide, not the built-in demuxer. */
#include <gst/check/gstcheck.h>
#include <gst/tag/tag.h>
#include <glib/gstdio.h>

#include "decode_digest.h"

/* Every decoded frame alike, at the same time, on every pad. After a seek the audio's
 * first frame is left out of the comparison: a WMA frame overlaps the one before it, so
 * what it decodes to depends on where decoding began. */
static void ExpectSameFrames(const DecodeRun *reference, const DecodeRun *ours, const char *file, gboolean seeked) {
    fail_if(reference->error, "%s: asfdemux: %s", file, reference->errorText);
    fail_if(ours->error, "%s: vx7asfdemux: %s", file, ours->errorText);
    fail_unless(reference->streams->len > 0, "%s: asfdemux decoded nothing", file);
    fail_unless(ours->streams->len == reference->streams->len, "%s: %u pads, asfdemux %u", file, ours->streams->len,
                reference->streams->len);
    for (guint i = 0; i < reference->streams->len; ++i) {
        const StreamDigest *expected = g_ptr_array_index(reference->streams, i);
        const StreamDigest *got = DecodeRunStream(ours, expected->pad);
        fail_unless(got != NULL, "%s: no pad %s", file, expected->pad);
        fail_unless(got->frames->len == expected->frames->len, "%s %s: %u decoded frames, asfdemux %u", file,
                    expected->pad, got->frames->len, expected->frames->len);
        const guint from = seeked && g_str_has_prefix(expected->pad, "audio") ? 1 : 0;
        for (guint f = from; f < expected->frames->len; ++f) {
            const DecodedFrame *a = &g_array_index(expected->frames, DecodedFrame, f);
            const DecodedFrame *b = &g_array_index(got->frames, DecodedFrame, f);
            fail_unless(a->start == b->start, "%s %s frame %u: at %" GST_TIME_FORMAT ", asfdemux %" GST_TIME_FORMAT,
                        file, expected->pad, f, GST_TIME_ARGS(b->start), GST_TIME_ARGS(a->start));
            fail_unless(strcmp(a->md5, b->md5) == 0, "%s %s frame %u: other content", file, expected->pad, f);
        }
    }
}

static const char *const kFixtures[] = {
    "asf/wmav1.wma",
    "asf/wmav2-stereo.wma",
    "asf/wmv1.wmv",
    "asf/wmv2-wmav2.wmv",
    "asf/msmpeg4-wmav1.asf",
    "asf/pk-small-packets.asf",
    "asf/pk-big-frames.wmv",
    "asf/pk-seek.wmv",
    "asf-seek/ff-simple-index.wmv",
    "asf-seek/gst-simple-index.wmv",
    "asf-tags/ffmpeg-tags-chapters.wma",
    "asf-tags/ffmpeg-tags-chapters.wmv",
    "asf-tags/ffmpeg-cover.wma",
    "asf-tags/gst-tags.wma",
    "asf-tags/gst-tags.wmv",
    "asf-live/gst-recorded.asf",
    "asf-live/gst-streamable.asf",
    "asf/pk-huge-frames.wmv",
    "asf-tags/crafted-pictures-markers.wma",
    "probe/asf-plain.wmv",
};

GST_START_TEST(test_frames_match_builtin) {
    const char *name = kFixtures[__i__];
    gchar *path = Fixture(name);
    DecodeRun *reference = DecodeWith("asfdemux", path, NULL);
    DecodeRun *ours = DecodeWith("vx7asfdemux", path, NULL);
    fail_unless(ours->duration == reference->duration, "%s: duration %" GST_TIME_FORMAT ", asfdemux %" GST_TIME_FORMAT,
                name, GST_TIME_ARGS(ours->duration), GST_TIME_ARGS(reference->duration));
    ExpectSameFrames(reference, ours, name, FALSE);
    DecodeRunFree(reference);
    DecodeRunFree(ours);
    g_free(path);
}
GST_END_TEST;

/* A file cut inside its data (as one still being copied or downloaded) plays up to the cut
 * and ends without an error: the frames it gives are those of the whole file, each alike. */
GST_START_TEST(test_cut_file_plays_to_the_cut) {
    gchar *path = Fixture("asf-seek/ff-simple-index.wmv");
    gchar *cut = CutCopy(path, "vx7-asf-cut-XXXXXX.wmv");
    DecodeRun *whole = DecodeWith("vx7asfdemux", path, NULL);
    DecodeRun *ours = DecodeWith("vx7asfdemux", cut, NULL);
    fail_if(whole->error, "%s", whole->errorText);
    fail_if(ours->error, "the cut file: %s", ours->errorText);
    for (guint i = 0; i < whole->streams->len; ++i) {
        const StreamDigest *all = g_ptr_array_index(whole->streams, i);
        const StreamDigest *part = DecodeRunStream(ours, all->pad);
        fail_unless(part != NULL, "no pad %s", all->pad);
        /* Three fifths of the bytes hold about half of the frames at least. */
        fail_unless(part->frames->len >= all->frames->len / 2 && part->frames->len < all->frames->len,
                    "%s: %u of %u frames", all->pad, part->frames->len, all->frames->len);
        for (guint f = 0; f < part->frames->len; ++f) {
            const DecodedFrame *a = &g_array_index(all->frames, DecodedFrame, f);
            const DecodedFrame *b = &g_array_index(part->frames, DecodedFrame, f);
            fail_unless(a->start == b->start && strcmp(a->md5, b->md5) == 0, "%s frame %u differs", all->pad, f);
        }
    }
    DecodeRunFree(whole);
    DecodeRunFree(ours);
    g_unlink(cut);
    g_free(cut);
    g_free(path);
}
GST_END_TEST;

/* Seeks into ten-second files whose video has a key every second (at 0, 1, ... 9 s, as
 * `asfinfo --frames` lists them): by ffmpeg with a Simple Index, the same with an Index
 * Object and with no index, and by asfmux. A key-unit seek lands on the key at or before
 * the target; an accurate seek starts the segment at the target, decoding from that key.
 * For accurate seeks asfdemux's decoded frames are the reference; for key-unit seeks its
 * landing a group of pictures early is not, and only the file's keys decide. */
typedef struct SeekCase {
    const char *file;
    guint64 targetMs;
    GstSeekFlags flags;
    guint64 expectedStartMs; /* the stream time landed on */
    const char *pad;         /* the pad whose first presented frame shows the landing */
} SeekCase;

static const SeekCase kSeeks[] = {
    /* ffmpeg's video starts 46 ms in: its keys are at 0.046, 1.046, ... 9.046 s. */
    {"asf-seek/ff-simple-index.wmv", 2500, GST_SEEK_FLAG_KEY_UNIT, 2046, "video_0"},
    {"asf-seek/ff-simple-index.wmv", 7000, GST_SEEK_FLAG_KEY_UNIT, 6046, "video_0"},
    {"asf-seek/ff-simple-index.wmv", 7046, GST_SEEK_FLAG_KEY_UNIT, 7046, "video_0"},
    {"asf-seek/ff-index-object.wmv", 5500, GST_SEEK_FLAG_KEY_UNIT, 5046, "video_0"},
    {"asf-seek/ff-no-index.wmv", 5500, GST_SEEK_FLAG_KEY_UNIT, 5046, "video_0"},
    {"asf-seek/ff-no-index.wmv", 300, GST_SEEK_FLAG_KEY_UNIT, 46, "video_0"},
    /* asfmux's keys are at 0, 1, ... 9 s; its index names packets a second or more early. */
    {"asf-seek/gst-simple-index.wmv", 4600, GST_SEEK_FLAG_KEY_UNIT, 4000, "video_0"},
    {"asf-seek/gst-simple-index.wmv", 9999, GST_SEEK_FLAG_KEY_UNIT, 9000, "video_0"},
    {"asf-seek/ff-simple-index.wmv", 2500, GST_SEEK_FLAG_ACCURATE, 2500, "video_0"},
    {"asf-seek/ff-no-index.wmv", 8200, GST_SEEK_FLAG_ACCURATE, 8200, "video_0"},
    {"asf-seek/gst-simple-index.wmv", 3300, GST_SEEK_FLAG_ACCURATE, 3300, "video_0"},
    /* Audio alone: both kinds land on the target. */
    {"asf/wmav2-stereo.wma", 400, GST_SEEK_FLAG_ACCURATE, 400, "audio_0"},
    {"asf/wmav1.wma", 1300, GST_SEEK_FLAG_KEY_UNIT, 1300, "audio_0"},
};

GST_START_TEST(test_seek_lands_where_keys_say) {
    const SeekCase *c = &kSeeks[__i__];
    gchar *path = Fixture(c->file);
    const DecodeSeek seek = {c->targetMs * GST_MSECOND, c->flags, GST_CLOCK_TIME_NONE};
    DecodeRun *ours = DecodeWith("vx7asfdemux", path, &seek);
    fail_if(ours->error, "%s: %s", c->file, ours->errorText);
    if (c->flags & GST_SEEK_FLAG_ACCURATE) {
        DecodeRun *reference = DecodeWith("asfdemux", path, &seek);
        ExpectSameFrames(reference, ours, c->file, TRUE);
        DecodeRunFree(reference);
    }
    const StreamDigest *video = DecodeRunStream(ours, c->pad);
    fail_unless(video && video->frames->len > 0, "%s: no %s after the seek", c->file, c->pad);
    /* Running time 0 after a flushing seek is the segment's start, at the stream time the
     * seek landed on: the first presented frame shows it, and the demuxer began with a key. */
    const DecodedFrame *first = &g_array_index(video->frames, DecodedFrame, 0);
    fail_unless(first->start == 0, "%s: the first frame after the seek at running time %" GST_TIME_FORMAT, c->file,
                GST_TIME_ARGS(first->start));
    fail_unless(ours->landed == c->expectedStartMs * GST_MSECOND, "%s: landed at %" GST_TIME_FORMAT, c->file,
                GST_TIME_ARGS(ours->landed));
    fail_unless(video->firstDemuxedKey, "%s: decoding starts on a frame that is not a key", c->file);
    /* Nothing of the ten-second files' video after the landing is left out (25 frames a second). */
    if (g_str_has_prefix(c->file, "asf-seek/")) {
        const guint64 frames = (10000 - c->expectedStartMs) / 40;
        fail_unless(video->frames->len >= frames, "%s: %u frames after the seek", c->file, video->frames->len);
    }
    DecodeRunFree(ours);
    g_free(path);
}
GST_END_TEST;

/* A segment seek with a stop ends with SEGMENT_DONE, having presented nothing past it. */
GST_START_TEST(test_segment_seek_stops) {
    gchar *path = Fixture("asf-seek/ff-simple-index.wmv");
    const DecodeSeek seek = {3000 * GST_MSECOND, GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE, 5000 * GST_MSECOND};
    DecodeRun *ours = DecodeWith("vx7asfdemux", path, &seek);
    fail_if(ours->error, "%s", ours->errorText);
    fail_unless(ours->streams->len == 2);
    for (guint i = 0; i < ours->streams->len; ++i) {
        const StreamDigest *digest = g_ptr_array_index(ours->streams, i);
        fail_unless(digest->frames->len > 0, "%s: nothing decoded", digest->pad);
        fail_unless(GST_CLOCK_TIME_IS_VALID(digest->lastEnd) && digest->lastEnd <= 2000 * GST_MSECOND &&
                        digest->lastEnd > 1900 * GST_MSECOND,
                    "%s ends at running time %" GST_TIME_FORMAT, digest->pad, GST_TIME_ARGS(digest->lastEnd));
    }
    DecodeRunFree(ours);
    g_free(path);
}
GST_END_TEST;

/* The tags that ffmpeg and asfmux wrote, as asfdemux gives them (the first value of each:
 * asfdemux adds WM/AlbumArtist to the artists), and the chapters of a Marker Object in
 * time order with their titles (the crafted file stores them out of order). */
typedef struct TagCase {
    const char *file;
    guint chapters;
    gint64 startsMs[3];
    const char *titles[3];
} TagCase;

static const TagCase kTagged[] = {
    {"asf-tags/ffmpeg-tags-chapters.wma",
     3,
     {0, 700, 1500},
     {"Opening", "Middle \xe2\x80\x93 \xc3\xbcn\xc3\xaf", "End"}},
    {"asf-tags/ffmpeg-tags-chapters.wmv",
     3,
     {0, 700, 1500},
     {"Opening", "Middle \xe2\x80\x93 \xc3\xbcn\xc3\xaf", "End"}},
    {"asf-tags/crafted-pictures-markers.wma", 3, {0, 1200, 1800}, {"First in time", "Second in time", "Last"}},
    {"asf-tags/gst-tags.wma", 0, {0}, {NULL}},
};

GST_START_TEST(test_tags_and_chapters) {
    const TagCase *c = &kTagged[__i__];
    gchar *path = Fixture(c->file);
    DecodeRun *ours = DecodeWith("vx7asfdemux", path, NULL);
    DecodeRun *reference = DecodeWith("asfdemux", path, NULL);
    fail_if(ours->error, "%s", ours->errorText);
    fail_unless(ours->tags != NULL && reference->tags != NULL);
    const char *const same[] = {GST_TAG_TITLE,    GST_TAG_ARTIST,       GST_TAG_ALBUM,    GST_TAG_GENRE,
                                GST_TAG_COMPOSER, GST_TAG_ALBUM_ARTIST, GST_TAG_COPYRIGHT};
    guint compared = 0;
    for (guint i = 0; i < G_N_ELEMENTS(same); ++i) {
        const gchar *want = NULL, *got = NULL;
        if (!gst_tag_list_peek_string_index(reference->tags, same[i], 0, &want)) continue;
        fail_unless(gst_tag_list_peek_string_index(ours->tags, same[i], 0, &got), "%s: no %s", c->file, same[i]);
        fail_unless(g_strcmp0(want, got) == 0, "%s %s: '%s', asfdemux '%s'", c->file, same[i], got, want);
        ++compared;
    }
    fail_unless(compared >= 2, "%s: asfdemux gives too few tags to compare", c->file);
    guint want = 0, got = 0;
    if (gst_tag_list_get_uint(reference->tags, GST_TAG_TRACK_NUMBER, &want))
        fail_unless(gst_tag_list_get_uint(ours->tags, GST_TAG_TRACK_NUMBER, &got) && got == want,
                    "%s: track %u, asfdemux %u", c->file, got, want);
    if (c->chapters == 0) {
        fail_unless(ours->toc == NULL, "%s: a table of contents without chapters", c->file);
    } else {
        fail_unless(ours->toc != NULL, "%s: no table of contents", c->file);
        GList *editions = gst_toc_get_entries(ours->toc);
        fail_unless(g_list_length(editions) == 1);
        GList *chapters = gst_toc_entry_get_sub_entries(editions->data);
        fail_unless_equals_int(g_list_length(chapters), c->chapters);
        guint n = 0;
        for (GList *e = chapters; e; e = e->next, ++n) {
            gint64 start = -1, stop = -1;
            fail_unless(gst_toc_entry_get_start_stop_times(e->data, &start, &stop));
            fail_unless(start == c->startsMs[n] * GST_MSECOND && stop > start,
                        "%s chapter %u starts at %" G_GINT64_FORMAT, c->file, n, start);
            gchar *title = NULL;
            const GstTagList *tags = gst_toc_entry_get_tags(e->data);
            fail_unless(tags && gst_tag_list_get_string(tags, GST_TAG_TITLE, &title), "%s: a chapter without a title",
                        c->file);
            fail_unless(strcmp(title, c->titles[n]) == 0, "%s chapter %u: '%s'", c->file, n, title);
            g_free(title);
        }
    }
    DecodeRunFree(ours);
    DecodeRunFree(reference);
    g_free(path);
}
GST_END_TEST;

/* The crafted file's three WM/Picture values (a PNG and a JPEG in the Extended Content
 * Description, a PNG in the Metadata Library), each as an image tag holding
 * the very bytes of the picture given to it. */
GST_START_TEST(test_cover_images) {
    gchar *path = Fixture("asf-tags/crafted-pictures-markers.wma");
    DecodeRun *ours = DecodeWith("vx7asfdemux", path, NULL);
    fail_if(ours->error, "%s", ours->errorText);
    fail_unless(ours->tags != NULL);
    const char *const covers[] = {"asf-tags/cover.png", "asf-tags/cover.jpg", "asf-tags/cover.png"};
    fail_unless_equals_int(gst_tag_list_get_tag_size(ours->tags, GST_TAG_IMAGE), G_N_ELEMENTS(covers));
    for (guint i = 0; i < G_N_ELEMENTS(covers); ++i) {
        gchar *coverPath = Fixture(covers[i]);
        gchar *cover = NULL;
        gsize coverSize = 0;
        fail_unless(g_file_get_contents(coverPath, &cover, &coverSize, NULL));
        GstSample *image = NULL;
        fail_unless(gst_tag_list_get_sample_index(ours->tags, GST_TAG_IMAGE, i, &image));
        GstBuffer *buffer = gst_sample_get_buffer(image);
        fail_unless(buffer && gst_buffer_get_size(buffer) == coverSize &&
                        gst_buffer_memcmp(buffer, 0, cover, coverSize) == 0,
                    "%s: other bytes", covers[i]);
        gst_sample_unref(image);
        g_free(cover);
        g_free(coverPath);
    }
    DecodeRunFree(ours);
    g_free(path);
}
GST_END_TEST;

/* With its rank raised above the built-in demuxer's, playbin picks it and plays to the end. */
static const char *const kPlayed[] = {"asf/wmv2-wmav2.wmv", "asf/wmav1.wma", "asf/msmpeg4-wmav1.asf",
                                      "asf-seek/gst-simple-index.wmv", "asf-live/gst-recorded.asf"};

GST_START_TEST(test_playbin_with_raised_rank) {
    gchar *path = Fixture(kPlayed[__i__]);
    CheckPlaybinPicks("vx7asfdemux", GST_RANK_SECONDARY, path, kPlayed[__i__]);
    g_free(path);
}
GST_END_TEST;

static Suite *asf_demux_suite(void) {
    Suite *suite = suite_create("vx7asfdemux");
    TCase *decode = tcase_create("decode");
    tcase_set_timeout(decode, 600);
    tcase_add_loop_test(decode, test_frames_match_builtin, 0, G_N_ELEMENTS(kFixtures));
    tcase_add_test(decode, test_cut_file_plays_to_the_cut);
    suite_add_tcase(suite, decode);
    TCase *seek = tcase_create("seek");
    tcase_set_timeout(seek, 300);
    tcase_add_loop_test(seek, test_seek_lands_where_keys_say, 0, G_N_ELEMENTS(kSeeks));
    tcase_add_test(seek, test_segment_seek_stops);
    suite_add_tcase(suite, seek);
    TCase *tags = tcase_create("tags");
    tcase_add_loop_test(tags, test_tags_and_chapters, 0, G_N_ELEMENTS(kTagged));
    tcase_add_test(tags, test_cover_images);
    suite_add_tcase(suite, tags);
    TCase *playbin = tcase_create("playbin");
    tcase_set_timeout(playbin, 300);
    tcase_add_loop_test(playbin, test_playbin_with_raised_rank, 0, G_N_ELEMENTS(kPlayed));
    suite_add_tcase(suite, playbin);
    return suite;
}

GST_CHECK_MAIN(asf_demux);
