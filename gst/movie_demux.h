/* vx7moviedemux: QuickTime and ISO movies (fragmented ones too) demuxed by libvx7media's
 * movie parser and sample walk, in pull mode. */
#ifndef VX7_GST_MOVIE_DEMUX_H
#define VX7_GST_MOVIE_DEMUX_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define VX7_TYPE_MOVIE_DEMUX (vx7_movie_demux_get_type())
G_DECLARE_FINAL_TYPE(Vx7MovieDemux, vx7_movie_demux, VX7, MOVIE_DEMUX, GstElement)

GST_ELEMENT_REGISTER_DECLARE(vx7moviedemux);

G_END_DECLS

#endif
