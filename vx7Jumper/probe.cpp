// The probe's Win32 shell: the file-backed reader and the heap-backed allocator that the
// portable decision reads and allocates through.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "heap_callbacks.h"
#include "mediaprobe.h"
#include "routing.h"
#include "unique_handle.h"
#include "wide_bridge.h"

namespace {

// Where the pointer is after a refused seek is not known: the next read seeks for itself.
constexpr uint64_t kPositionUnknown = UINT64_MAX;

constexpr bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A name that opens a device or a pipe rather than a file, which a read could block on for
// ever (a serial port, a pipe nobody writes to). The device's own drivers are named with a
// trailing colon ("COM1:", "DSK1:"): that is the check the device offers. The "\\.\"
// namespace, also written with forward slashes, is the desktop's; so is GetFileType, which
// ProbeMedia asks after opening for what a name does not show ("NUL", "\\?\pipe\x").
bool NamesDevice(std::wstring_view path) {
    if (!path.empty() && path.back() == L':') return true;
    return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == L'.' && IsSeparator(path[3]);
}

} // namespace

int ProbeRead(void *readRefcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *file = static_cast<ProbeFile *>(readRefcon);
    // The pointer moves only when a read does not continue where the last one ended.
    if (offset != file->position || file->position == kPositionUnknown) {
        LONG high = static_cast<LONG>(offset >> 32);
        // A refused seek leaves the pointer elsewhere: the bytes there are not the ones asked
        // for. A low half of all ones is also a valid position: only the error tells.
        SetLastError(NO_ERROR);
        if (SetFilePointer(file->handle, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER &&
            GetLastError() != NO_ERROR) {
            file->position = kPositionUnknown;
            return kProbeErrRead;
        }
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
    // With its terminator, converted as the platform converts a terminated text (a sequence
    // cut short just before the end reads differently without it). Never more units than bytes.
    const std::string_view utf8(item, std::strlen(item) + 1);
    auto *path = static_cast<char16_t *>(std::calloc(utf8.size(), sizeof(char16_t)));
    if (!path) return true;
    text::ConvertUtf8ToUtf16(utf8, {path, utf8.size()});
    // A device or a pipe counts as a file that cannot be opened: it goes to the player.
    cecompat::unique_hfile handle;
    if (!NamesDevice(text::AsWide(path)))
        handle.reset(CreateFileW(text::AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    std::free(path);
    // A file that cannot be opened (missing, a folder, locked) goes to the player, and so
    // does a handle that is no disk file (a file on a share is one).
    if (!handle || GetFileType(handle.get()) != FILE_TYPE_DISK) return true;
    ProbeFile file{handle.get(), 0};
    DWORD high = 0;
    const DWORD low = GetFileSize(file.handle, &high);
    ProbeVerdict verdict;
    ProbeDecide(ProbeRead, &file, uint64_t{high} << 32 | low, ProbeAlloc, ProbeFree, nullptr, &verdict);
    return verdict.playable != 0;
}
