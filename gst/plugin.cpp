// The vx7media plugin: GStreamer demuxers over libvx7media.
#include <gst/gst.h>

#include "asf_demux.h"
#include "movie_demux.h"

#ifndef PACKAGE
// GST_PLUGIN_DEFINE below expands PACKAGE, so it needs a value when the build sets none.
#define PACKAGE "vx7media"
#endif

static gboolean plugin_init(GstPlugin *plugin) {
    // Both registrations run before their results are joined, so a failed first one does not skip
    // the second.
    const gboolean movie = GST_ELEMENT_REGISTER(vx7moviedemux, plugin);
    const gboolean asf = GST_ELEMENT_REGISTER(vx7asfdemux, plugin);
    return movie && asf;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vx7media, "Demuxers over libvx7media: QuickTime/ISO movies and ASF",
                  plugin_init, VX7_VERSION, "Proprietary", "vx7media", "https://vx7.example.org/")
