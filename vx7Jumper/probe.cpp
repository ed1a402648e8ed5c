// The probe's Win32 shell: the file-backed reader and the heap-backed allocator that the
// portable decision reads and allocates through.
#include <cstdlib>
#include <cstring>

#include "heap_callbacks.h"
#include "mediaprobe.h"
#include "routing.h"
#include "unique_handle.h"

int ProbeRead(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *file = static_cast<ProbeFile *>(readRefcon);
    // The pointer moves only when a read does not continue where the last one ended.
    if (offset != file->position) {
        LONG high = static_cast<LONG>(offset >> 32);
        SetFilePointer(file->handle, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
        file->position = offset;
    }
    DWORD read = 0;
    const BOOL ok = ReadFile(file->handle, buffer, size, &read, nullptr);
    file->position += read;
    return ok && read == size ? 0 : kProbeErrRead;
}

// vx7's names for the shared C-heap pair.
int ProbeAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block) {
    return media::HeapAllocProc(allocRefcon, zeroFill, size, block);
}

void ProbeFree(void *allocRefcon, void *block) { media::HeapFreeProc(allocRefcon, block); }

bool ProbeMedia(const char *item) {
    const size_t length = std::strlen(item) + 1;
    auto *path = static_cast<wchar_t *>(std::calloc(length, sizeof(wchar_t)));
    if (!path) return true;
    MultiByteToWideChar(CP_UTF8, 0, item, -1, path, static_cast<int>(length));
    cecompat::unique_hfile handle(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    std::free(path);
    // A file that cannot be opened (missing, a folder, locked) goes to the player.
    if (!handle) return true;
    ProbeFile file{handle.get(), 0};
    DWORD high = 0;
    const DWORD low = GetFileSize(file.handle, &high);
    ProbeVerdict verdict;
    ProbeDecide(ProbeRead, &file, uint64_t{high} << 32 | low, ProbeAlloc, ProbeFree, nullptr, &verdict);
    return verdict.playable != 0;
}
