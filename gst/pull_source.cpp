#include "pull_source.h"

#include <algorithm>
#include <cstring>

namespace vx7gst {

namespace {

// Large enough to hold a movie's headers near one another, small enough not to pull far
// past a header that stands before a large 'mdat'.
constexpr uint32_t kWindowSize = 64 * 1024;

// A sample window's size, and the largest sample cut from one (larger ones are pulled
// alone: they would leave little of a window for the samples after them).
constexpr uint64_t kSampleWindowSize = 1024 * 1024;
constexpr uint32_t kLargestWindowedSample = 256 * 1024;

} // namespace

void PullSource::DropWindow() {
    if (!window) return;
    gst_buffer_unmap(window, &map);
    gst_buffer_unref(window);
    window = nullptr;
    map = GstMapInfo{};
}

void PullSource::UpdateInputSize() {
    gint64 length = 0;
    if (gst_pad_peer_query_duration(sinkpad, GST_FORMAT_BYTES, &length) && length > 0)
        inputSize = static_cast<uint64_t>(length);
}

GstFlowReturn PullSource::Pull(uint64_t offset, uint32_t size, GstBuffer **buffer) {
    *buffer = nullptr;
    GstFlowReturn flow = gst_pad_pull_range(sinkpad, offset, size, buffer);
    if (flow == GST_FLOW_OK && gst_buffer_get_size(*buffer) < size) {
        gst_buffer_unref(*buffer);
        *buffer = nullptr;
        flow = GST_FLOW_EOS;
    }
    lastFlow = flow;
    return flow;
}

int PullRead(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *source = static_cast<PullSource *>(readRefcon);
    if (size == 0) return 0;
    auto inWindow = [&] {
        return source->window && offset >= source->windowOffset && offset - source->windowOffset <= source->map.size &&
               size <= source->map.size - (offset - source->windowOffset);
    };
    if (!inWindow()) {
        if (size >= kWindowSize) {
            // A large read (a payload the model copies) goes straight to upstream.
            GstBuffer *whole = nullptr;
            if (source->Pull(offset, size, &whole) != GST_FLOW_OK) return kPullErrRead;
            const gsize copied = gst_buffer_extract(whole, 0, buffer, size);
            gst_buffer_unref(whole);
            return copied == size ? 0 : kPullErrRead;
        }
        source->DropWindow();
        GstBuffer *next = nullptr;
        const GstFlowReturn flow = gst_pad_pull_range(source->sinkpad, offset, kWindowSize, &next);
        source->lastFlow = flow;
        if (flow != GST_FLOW_OK) return kPullErrRead;
        if (!gst_buffer_map(next, &source->map, GST_MAP_READ)) {
            gst_buffer_unref(next);
            return kPullErrRead;
        }
        source->window = next;
        source->windowOffset = offset;
        if (!inWindow()) return kPullErrRead; // the input ends inside the read
    }
    std::memcpy(buffer, source->map.data + (offset - source->windowOffset), size);
    return 0;
}

void SampleWindow::Drop() {
    if (window_) gst_buffer_unref(window_);
    window_ = nullptr;
    offset_ = size_ = 0;
}

GstFlowReturn SampleWindow::Take(PullSource &source, uint64_t offset, uint32_t size, GstBuffer **buffer) {
    *buffer = nullptr;
    const bool inside = window_ && offset >= offset_ && offset - offset_ <= size_ && size <= size_ - (offset - offset_);
    if (!inside) {
        if (size > kLargestWindowedSample) return source.Pull(offset, size, buffer);
        Drop();
        uint64_t want = kSampleWindowSize;
        // No further than the input's end where upstream gives it; else a short window.
        if (source.inputSize > offset) want = std::min<uint64_t>(want, source.inputSize - offset);
        if (want < size) want = size;
        GstBuffer *next = nullptr;
        const GstFlowReturn flow = gst_pad_pull_range(source.sinkpad, offset, guint(want), &next);
        source.lastFlow = flow;
        if (flow != GST_FLOW_OK) return flow;
        const gsize got = gst_buffer_get_size(next);
        if (got < size) {
            gst_buffer_unref(next);
            source.lastFlow = GST_FLOW_EOS;
            return GST_FLOW_EOS; // the input ends inside the sample
        }
        window_ = next;
        offset_ = offset;
        size_ = got;
    }
    *buffer = gst_buffer_copy_region(window_, GST_BUFFER_COPY_MEMORY, offset - offset_, size);
    return *buffer ? GST_FLOW_OK : GST_FLOW_ERROR;
}

int GlibAlloc(void *, int zeroFill, uint32_t size, void **block) {
    *block = zeroFill ? g_try_malloc0(size ? size : 1) : g_try_malloc(size ? size : 1);
    return *block ? 0 : -1;
}

void GlibFree(void *, void *block) { g_free(block); }

} // namespace vx7gst
