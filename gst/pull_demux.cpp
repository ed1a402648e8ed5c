/*
 * Lets a sink pad into pull mode only after upstream reports seekable pull scheduling, and answers
 * duration and seeking queries in time format from values the caller passes in, keeping no state
 * between calls.
 */
#include "pull_demux.h"

namespace vx7gst {

gboolean ActivatePullOnly(GstPad *pad, GstObject *) {
    GstQuery *query = gst_query_new_scheduling();
    const gboolean pull = gst_pad_peer_query(pad, query) &&
                          gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(query);
    if (!pull) {
        GST_WARNING_OBJECT(pad, "upstream cannot be pulled from: this demuxer reads in pull mode only");
        return FALSE;
    }
    return gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE);
}

gboolean AnswerTimeQuery(GstPad *pad, GstObject *parent, GstQuery *query, GstClockTime duration, bool seekable) {
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
        GstFormat format;
        gst_query_parse_duration(query, &format, nullptr);
        // Fails outright for another format or an unknown duration, without trying the pad's
        // default handler.
        if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(duration)) return FALSE;
        gst_query_set_duration(query, GST_FORMAT_TIME, gint64(duration));
        return TRUE;
    }
    case GST_QUERY_SEEKING: {
        GstFormat format;
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        if (format != GST_FORMAT_TIME) return FALSE;
        // An end of -1 means unknown; a duration of 5 s gives the range 0 to 5000000000 ns.
        const gint64 end = GST_CLOCK_TIME_IS_VALID(duration) ? gint64(duration) : -1;
        gst_query_set_seeking(query, GST_FORMAT_TIME, seekable, 0, end);
        return TRUE;
    }
    default: return gst_pad_query_default(pad, parent, query);
    }
}

} // namespace vx7gst
