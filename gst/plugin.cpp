// The vx7media plugin: GStreamer demuxers over libvx7media.
#include <gst/gst.h>

#include "movie_demux.h"

#ifndef PACKAGE
#define PACKAGE "vx7media"
#endif

static gboolean plugin_init(GstPlugin *plugin) { return GST_ELEMENT_REGISTER(vx7moviedemux, plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vx7media, "Demuxers over libvx7media: QuickTime/ISO movies",
                  plugin_init, VX7_VERSION, "LGPL", "vx7media", "https://vx7.example.org/")
