// The library's procedures over a GStreamer sink pad in pull mode: reads through
// gst_pad_pull_range, served from a window of the last range pulled (a parser asks for
// many small headers near one another, and a pull per header would cost a buffer each),
// and blocks from GLib's allocator.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace vx7gst {

// The readRefcon of PullRead: the pad and the window.
struct PullSource {
    GstPad *sinkpad = nullptr; // not owned
    uint64_t inputSize = 0;    // the input's length as upstream reports it; 0 when unknown
    GstFlowReturn lastFlow = GST_FLOW_OK;

    GstBuffer *window = nullptr; // owned
    GstMapInfo map{};
    uint64_t windowOffset = 0;

    PullSource() = default;
    PullSource(const PullSource &) = delete;
    PullSource &operator=(const PullSource &) = delete;
    ~PullSource() { DropWindow(); }

    void DropWindow();
    // Asks upstream for the input's length in bytes again (a file still being written grows).
    void UpdateInputSize();
    // The bytes [offset, offset + size) as a buffer of their own, pulled directly.
    GstFlowReturn Pull(uint64_t offset, uint32_t size, GstBuffer **buffer);
};

// Samples of one stream cut from windows of the input pulled a MiB at a time: a sample
// becomes a buffer sharing the window's memory, so that a track of small samples costs a
// pull per window rather than one per sample. One per stream, since tracks may lie far
// apart in a file.
class SampleWindow {
public:
    SampleWindow() = default;
    SampleWindow(const SampleWindow &) = delete;
    SampleWindow &operator=(const SampleWindow &) = delete;
    ~SampleWindow() { Drop(); }

    void Drop();
    // The bytes [offset, offset + size) as a buffer: from the window, or pulled.
    GstFlowReturn Take(PullSource &source, uint64_t offset, uint32_t size, GstBuffer **buffer);

private:
    GstBuffer *window_ = nullptr; // owned
    uint64_t offset_ = 0;
    uint64_t size_ = 0;
};

// The result PullRead gives for a failed or short read.
constexpr int kPullErrRead = -49;

int PullRead(void *readRefcon, void *buffer, uint64_t offset, uint32_t size);
int GlibAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block);
void GlibFree(void *allocRefcon, void *block);

} // namespace vx7gst
