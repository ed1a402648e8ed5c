// The tools' one file-backed ReadProc: reads through pread (64-bit offsets, so a 32-bit
// build reads past 4 GiB without mapping the file) and counts what the parsers asked for.
// Small reads are served from a read-ahead window filled by one large pread: a demuxer
// asks for one packet of a few kilobytes at a time, and a system call per packet would
// cost more than the copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "unique_any.h"

// Move-only owner of one open file, the readRefcon of ReadFileSource.
struct FileSource {
    cecompat::unique_fd fd;
    uint64_t size = 0;      // the file's size when opened; reads past it fail
    uint64_t reads = 0;     // every ReadFileSource call, failed ones too
    uint64_t bytesRead = 0; // bytes delivered by successful calls

    // The read-ahead window: bytes [windowOffset, windowOffset + windowSize) of the file.
    std::unique_ptr<uint8_t[]> window;
    uint64_t windowOffset = 0;
    uint32_t windowSize = 0;
};

// Opens `path` for reading; false with `error` set to the system's error text.
bool OpenFileSource(const char *path, FileSource &source, std::string &error);

// The ReadProc: exactly `size` bytes at `offset`, 0; a failed or short read answers
// kProbeErrRead (-49), as the probe's own reader does.
int ReadFileSource(void *readRefcon, void *buffer, uint64_t offset, uint32_t size);

// OpenFileSource for a tool's input: on failure prints "TOOL: cannot open PATH: <system's
// error text>" on stderr and returns false.
bool OpenToolInput(const char *tool, const char *path, FileSource &source);
