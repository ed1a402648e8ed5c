#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "mediacallbacks.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

namespace {

// Large enough that a packet-by-packet walk makes few system calls, small enough to stay
// in the processor's cache for the copy out of it.
constexpr uint32_t kWindowCapacity = 256 * 1024;

// Exactly `size` bytes at `offset`, or false (an error, or the file shrank).
bool ReadAll(int fd, uint8_t *out, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace

bool OpenFileSource(const char *path, FileSource &source, std::string &error) {
    FileSource opened;
    opened.fd.reset(open(path, O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!opened.fd || fstat(opened.fd.get(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // A folder opens but cannot be read; say so now rather than at the first read.
    if (S_ISDIR(info.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    opened.size = static_cast<uint64_t>(info.st_size);
    source = std::move(opened);
    return true;
}

bool OpenToolInput(const char *tool, const char *path, FileSource &source) {
    std::string error;
    if (OpenFileSource(path, source, error)) return true;
    std::fprintf(stderr, "%s: cannot open %s: %s\n", tool, path, error.c_str());
    return false;
}

int ReadFileSource(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *source = static_cast<FileSource *>(readRefcon);
    ++source->reads;
    if (offset > source->size || size > source->size - offset) return kProbeErrRead;
    if (size == 0) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    // A window without bytes (never filled, or moved to another source) holds nothing.
    const bool inWindow = source->window && offset >= source->windowOffset &&
                          offset - source->windowOffset <= source->windowSize &&
                          size <= source->windowSize - (offset - source->windowOffset);
    if (!inWindow) {
        if (size >= kWindowCapacity / 2) {
            // A large read goes straight to the caller's buffer.
            if (!ReadAll(source->fd.get(), out, size, offset)) return kProbeErrRead;
            source->bytesRead += size;
            return 0;
        }
        if (!source->window) source->window = std::make_unique<uint8_t[]>(kWindowCapacity);
        const auto fill = static_cast<uint32_t>(std::min<uint64_t>(kWindowCapacity, source->size - offset));
        source->windowSize = 0; // nothing valid until the fill succeeds
        if (!ReadAll(source->fd.get(), source->window.get(), fill, offset)) return kProbeErrRead;
        source->windowOffset = offset;
        source->windowSize = fill;
    }
    std::memcpy(out, source->window.get() + (offset - source->windowOffset), size);
    source->bytesRead += size;
    return 0;
}
