// A client loads vx7.exe as a library and uses the exported demuxer through its own
// callbacks. An exe loaded this way gets no C runtime start-up, and Wine leaves its
// imports unbound and, when it cannot map it at its preferred base, its relocations
// unapplied: the client finishes both as the Windows loader does.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asfdemuxer.h"
#include "files.h"

namespace {

// Loads an exe as a library, finishes its in-memory image by hand and then drives its exported
// demuxer. ApplyRelocations and BindImports edit the mapped image in place, both finding their
// tables through NtHeaders, and must be done before an export is called, since the exported code
// may use absolute addresses and imported functions. The test then hands over three callbacks: one
// serves the media file from a buffer in memory, the other two share a counter of live blocks,
// which must be back at zero after disposal.
IMAGE_NT_HEADERS *NtHeaders(uint8_t *base) {
    return reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
}

// The Windows loader records the base it relocated to in the image's header; an image
// still naming another base there has not been relocated.
void ApplyRelocations(HMODULE module) {
    auto *base = reinterpret_cast<uint8_t *>(module);
    IMAGE_NT_HEADERS *nt = NtHeaders(base);
    // Unsigned on purpose: loaded below the preferred base, the difference wraps, and adding it
    // wraps back to the right address. Preferred 0x140000000 and loaded at 0x150000000 gives
    // 0x10000000.
    const auto delta = reinterpret_cast<ULONG_PTR>(base) - nt->OptionalHeader.ImageBase;
    if (delta == 0) return;
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    for (DWORD done = 0; done < dir.Size;) {
        auto *block = reinterpret_cast<IMAGE_BASE_RELOCATION *>(base + dir.VirtualAddress + done);
        // A block smaller than its own header would make the count below wrap to a huge number,
        // and a size of zero would never advance the loop.
        if (block->SizeOfBlock < sizeof(*block)) break;
        auto *entries = reinterpret_cast<WORD *>(block + 1);
        // The 16-bit entries follow the 8-byte header directly: a block of 12 bytes holds (12 - 8)
        // / 2 = 2 of them.
        const size_t count = (block->SizeOfBlock - sizeof(*block)) / sizeof(WORD);
        for (size_t i = 0; i < count; ++i) {
            // The top four bits are the type, the low twelve the offset in the block's page:
            // 0xA123 is a DIR64 entry at offset 0x123. Other types, such as the padding entries of
            // type 0, are skipped.
            if ((entries[i] >> 12) != IMAGE_REL_BASED_DIR64) continue;
            auto *target = reinterpret_cast<ULONG_PTR *>(base + block->VirtualAddress + (entries[i] & 0xFFF));
            DWORD old;
            VirtualProtect(target, sizeof(*target), PAGE_READWRITE, &old);
            *target += delta;
            VirtualProtect(target, sizeof(*target), old, &old);
        }
        done += block->SizeOfBlock;
    }
    DWORD old;
    VirtualProtect(&nt->OptionalHeader.ImageBase, sizeof(ULONGLONG), PAGE_READWRITE, &old);
    // With the actual base recorded, a second call finds a delta of zero and returns, so no
    // address is shifted twice.
    nt->OptionalHeader.ImageBase = reinterpret_cast<ULONG_PTR>(base);
    VirtualProtect(&nt->OptionalHeader.ImageBase, sizeof(ULONGLONG), old, &old);
}

// True when every import was resolved or there is no import table. A DLL or function that is not
// found ends it at once with false, leaving the slots before it bound.
bool BindImports(HMODULE module) {
    auto *base = reinterpret_cast<uint8_t *>(module);
    IMAGE_NT_HEADERS *nt = NtHeaders(base);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return true;
    for (auto *desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); desc->Name; ++desc) {
        HMODULE dll = LoadLibraryA(reinterpret_cast<char *>(base + desc->Name));
        if (!dll) return false;
        // Names or ordinals are read from the lookup table and addresses written to the parallel
        // address table. Without a separate lookup table both pointers walk the same slots, which
        // works because each slot is read before it is overwritten.
        auto *lookup = reinterpret_cast<IMAGE_THUNK_DATA *>(
            base + (desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk));
        auto *address = reinterpret_cast<IMAGE_THUNK_DATA *>(base + desc->FirstThunk);
        for (; lookup->u1.AddressOfData; ++lookup, ++address) {
            FARPROC proc;
            if (IMAGE_SNAP_BY_ORDINAL(lookup->u1.Ordinal))
                proc = GetProcAddress(dll, reinterpret_cast<LPCSTR>(IMAGE_ORDINAL(lookup->u1.Ordinal)));
            else
                proc = GetProcAddress(dll,
                                      reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + lookup->u1.AddressOfData)->Name);
            if (!proc) return false;
            DWORD old;
            VirtualProtect(&address->u1.Function, sizeof(address->u1.Function), PAGE_READWRITE, &old);
            address->u1.Function = reinterpret_cast<ULONG_PTR>(proc);
            VirtualProtect(&address->u1.Function, sizeof(address->u1.Function), old, &old);
        }
    }
    return true;
}

// GetProcAddress returns a generic function pointer; going through void * says the cast
// to the export's real type is meant.
template <typename Function>
Function *Export(HMODULE module, const char *name) {
    // Null when the module has no such export. The type comes from the caller alone, so it has to
    // match the exported function.
    return reinterpret_cast<Function *>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

struct FileReader {
    std::vector<uint8_t> bytes;
};

// Refuses a read that would pass the end instead of shortening it: of 100 bytes, offset 90 with
// size 10 succeeds and size 11 returns -49. Subtracting after the offset check avoids a sum that
// could overflow.
int ReadFromMemory(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *r = static_cast<FileReader *>(refcon);
    if (offset > r->bytes.size() || size > r->bytes.size() - offset) return -49;
    std::memcpy(buffer, r->bytes.data() + offset, size);
    return 0;
}

// A request for zero bytes gets one byte, so that a null pointer means failure only. Only
// successful allocations are counted.
int HeapAllocBlock(void *refcon, int zeroFill, uint32_t size, void **block) {
    *block = zeroFill ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (!*block) return -1;
    ++*static_cast<int *>(refcon);
    return 0;
}

void HeapFreeBlock(void *refcon, void *block) {
    // Null was never counted as a block, so it must not lower the counter.
    if (!block) return;
    --*static_cast<int *>(refcon);
    std::free(block);
}

// ffmpeg-made, one video and one audio stream (scripts/fixtures/make-asf).
std::wstring WmvFixture() { return testsupport::BuiltProgram(VX7_FIXTURES_DIR) + L"\\asf\\wmv2-wmav2.wmv"; }

TEST(Exports, AClientLoadingVx7ParsesARealWmvThroughItsOwnCallbacks) {
    HMODULE vx7 = LoadLibraryW(testsupport::BuiltProgram(VX7_EXE).c_str());
    ASSERT_NE(vx7, nullptr) << GetLastError();
    ApplyRelocations(vx7);
    ASSERT_TRUE(BindImports(vx7));
    auto demuxerNew = Export<decltype(ASFDemuxerNew)>(vx7, "ASFDemuxerNew");
    auto streamGet = Export<decltype(ASFDemuxerStreamGet)>(vx7, "ASFDemuxerStreamGet");
    auto dispose = Export<decltype(ASFDemuxerDispose)>(vx7, "ASFDemuxerDispose");
    ASSERT_TRUE(demuxerNew && streamGet && dispose);
    // These are only looked up, not called.
    for (const char *name :
         {"ASFDemuxerSetGetNextPacketProc", "ASFDemuxerScanPacket", "ASFDemuxerNextFrame", "ASFDemuxerSeek",
          "ASFDemuxerRescanForIndices", "ASFDemuxerFindDescriptor", "ASFDemuxerStreamDispose"})
        EXPECT_NE(GetProcAddress(vx7, name), nullptr) << name;

    std::wstring path = WmvFixture();
    FileReader reader;
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // ReadFile writes into existing elements, so the vector needs its full size first.
        reader.bytes.resize(GetFileSize(file, nullptr));
        DWORD read = 0;
        ReadFile(file, reader.bytes.data(), static_cast<DWORD>(reader.bytes.size()), &read, nullptr);
        CloseHandle(file);
    }
    int live = 0;
    ASFDemuxerRecord *demuxer = nullptr;
    // Each callback gets its own refcon back: the reader for reads, the counter for both heap
    // functions. Both locals outlive the demuxer.
    ASSERT_EQ(demuxerNew(&demuxer, reader.bytes.size(), ReadFromMemory, &reader, HeapAllocBlock, HeapFreeBlock, &live),
              0);
    ASSERT_NE(demuxer, nullptr);
    int video = 0, audio = 0;
    for (ASFDemuxerStreamRecord *s = demuxer->streams; s; s = s->next) {
        // Looking a stream up by number must give the very record in the list, not a copy.
        EXPECT_EQ(streamGet(demuxer, s->streamNumber), s);
        EXPECT_EQ(s->encrypted, 0);
        if (s->mediaKind == kASFMediaVideo) {
            ++video;
            EXPECT_GT(s->format.video.width, 0);
        }
        if (s->mediaKind == kASFMediaAudio) {
            ++audio;
            EXPECT_GT(s->format.audio.samplesPerSecond, 0u);
        }
    }
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, 1);
    dispose(demuxer);
    // Anything above zero is a block the demuxer did not give back.
    EXPECT_EQ(live, 0);
}

} // namespace
