/* Decodes every stream of a file through a named demuxer and GStreamer's own decoders,
 * and sums up what came out of each: the decoded buffers, their bytes and their times. */
#ifndef VX7_TESTS_GST_DECODE_DIGEST_H
#define VX7_TESTS_GST_DECODE_DIGEST_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* The path of a media fixture, under VX7_FIXTURES_DIR (a failed check without it). */
gchar *Fixture(const char *name);

/* A temporary file (named after `nameTemplate`, XXXXXX replaced) holding the first three
 * fifths of the file at `path`, as one cut inside its data. */
gchar *CutCopy(const char *path, const char *nameTemplate);

/* One decoded buffer as it reached the sink. */
typedef struct DecodedFrame {
    GstClockTime start; /* running time, clipped to the segment */
    GstClockTime end;
    gchar md5[33];
} DecodedFrame;

typedef struct StreamDigest {
    gchar *pad;         /* the demuxer's pad: video_0, audio_0, ... */
    guint buffers;      /* decoded buffers that reached the sink */
    guint64 bytes;      /* their bytes */
    gchar *md5;         /* of their bytes, in order */
    GstClockTime first; /* running time of the first and the last buffer */
    GstClockTime last;
    GstClockTime lastEnd; /* running time where the last buffer ends */
    guint demuxed;        /* buffers the demuxer pushed on this pad */
    guint demuxedKeys;    /* of which key units (no DELTA_UNIT flag) */
    gboolean firstDemuxedKey; /* the first of them is a key unit */
    GstClockTime firstDemuxedPts; /* the first demuxed buffer's PTS after the last flush */
    GArray *frames;               /* DecodedFrame, in the order they came */
} StreamDigest;

typedef struct DecodeRun {
    GPtrArray *streams; /* StreamDigest *, by pad name */
    GstTagList *tags;   /* global tags the pipeline posted, merged; NULL without */
    GstToc *toc;        /* the table of contents posted; NULL without */
    gchar *demuxer;     /* the factory of the demuxer that decodebin or playbin used */
    gboolean error;     /* an error message reached the bus */
    gchar *errorText;
    GstClockTime duration; /* the pipeline's duration once prerolled */
    GstClockTime landed;   /* the position (stream time) once a seek has prerolled */
} DecodeRun;

typedef struct DecodeSeek {
    GstClockTime time;   /* GST_CLOCK_TIME_NONE: no seek */
    GstSeekFlags flags;  /* GST_SEEK_FLAG_FLUSH is added */
    GstClockTime stop;   /* GST_CLOCK_TIME_NONE: to the end */
} DecodeSeek;

/* Runs filesrc ! DEMUXER, each source pad through decodebin into a sink of its own, until
 * the end of the streams; with `seek`, seeks once prerolled. */
DecodeRun *DecodeWith(const char *demuxer, const char *path, const DecodeSeek *seek);

/* The same through playbin (audio and video to fake sinks), reporting the demuxer used. */
DecodeRun *PlayWithPlaybin(const char *path);

/* With DEMUXER's rank (which must be below `installedBelow`) raised above the built-in
 * demuxers', checks that playbin picks it for `path` and plays to the end with a duration. */
void CheckPlaybinPicks(const char *demuxer, GstRank installedBelow, const char *path, const char *name);

const StreamDigest *DecodeRunStream(const DecodeRun *run, const char *pad);
void DecodeRunFree(DecodeRun *run);

G_END_DECLS

#endif
