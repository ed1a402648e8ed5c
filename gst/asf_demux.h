/* vx7asfdemux: ASF files (WMA, WMV) demuxed by libvx7media's ASF demuxer, in pull mode. */
#ifndef VX7_GST_ASF_DEMUX_H
#define VX7_GST_ASF_DEMUX_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define VX7_TYPE_ASF_DEMUX (vx7_asf_demux_get_type())
G_DECLARE_FINAL_TYPE(Vx7AsfDemux, vx7_asf_demux, VX7, ASF_DEMUX, GstElement)

GST_ELEMENT_REGISTER_DECLARE(vx7asfdemux);

G_END_DECLS

#endif
