#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "mediacallbacks.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

FileSource::FileSource(FileSource &&other) noexcept
    : fd(std::exchange(other.fd, -1)), size(other.size), reads(other.reads), bytesRead(other.bytesRead) {}

FileSource &FileSource::operator=(FileSource &&other) noexcept {
    if (this != &other) {
        if (fd >= 0) close(fd);
        fd = std::exchange(other.fd, -1);
        size = other.size;
        reads = other.reads;
        bytesRead = other.bytesRead;
    }
    return *this;
}

FileSource::~FileSource() {
    if (fd >= 0) close(fd);
}

bool OpenFileSource(const char *path, FileSource &source, std::string &error) {
    FileSource opened;
    opened.fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (opened.fd < 0 || fstat(opened.fd, &info) != 0) {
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
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < size) {
        const ssize_t got = pread(source->fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return kProbeErrRead; // an error, or the file shrank
        done += static_cast<uint32_t>(got);
    }
    source->bytesRead += size;
    return 0;
}
