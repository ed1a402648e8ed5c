// The Win32 kinds of the one owner template (unique_any.h): kernel handles, files, registry
// keys, views, message queues, modules, find handles, process-heap blocks, cabinet (FDI)
// contexts, COM pointers and BSTRs. Free of the C++ runtime, as the template is; the
// VARIANT owner and the COM helpers are in com_owners.h.
#ifndef CECOMPAT_UNIQUE_HANDLE_H
#define CECOMPAT_UNIQUE_HANDLE_H

#include <windows.h>
#include <fdi.h>

#include "cecompat.h"
#include "unique_any.h"

namespace cecompat {

namespace traits {

// Kernel handles whose failure value is NULL (events, mutexes, mappings, processes, threads).
struct Handle {
    using type = HANDLE;
    static HANDLE Invalid() noexcept { return nullptr; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};

// Files: CreateFileW fails with INVALID_HANDLE_VALUE.
struct FileHandle : Handle {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
};

struct Hkey : NullIsEmpty<HKEY> {
    static void Close(HKEY h) noexcept { ::RegCloseKey(h); }
};

struct MappedView : NullIsEmpty<void *> {
    static void Close(void *p) noexcept { ::UnmapViewOfFile(p); }
};

// Message queue ends from CreateMsgQueue.
struct MsgQueue : NullIsEmpty<HANDLE> {
    static void Close(HANDLE h) noexcept { ::CloseMsgQueue(h); }
};

// Loaded modules (LoadLibraryW).
struct Module : NullIsEmpty<HMODULE> {
    static void Close(HMODULE h) noexcept { ::FreeLibrary(h); }
};

// Directory walks: FindFirstFileW fails with INVALID_HANDLE_VALUE.
struct Find {
    using type = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) noexcept { return h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::FindClose(h); }
};

// Blocks from the process heap (HeapAlloc(GetProcessHeap(), ...)).
struct ProcessHeapBlock : NullIsEmpty<void *> {
    static void Close(void *p) noexcept { ::HeapFree(::GetProcessHeap(), 0, p); }
};

// Cabinet extraction contexts (FDICreate).
struct Fdi : NullIsEmpty<HFDI> {
    static void Close(HFDI h) noexcept { ::FDIDestroy(h); }
};

// COM interface pointers: one reference, given back with Release.
template <typename Interface>
struct ComPointer : NullIsEmpty<Interface *> {
    static void Close(Interface *p) noexcept { p->Release(); }
};

struct Bstr : NullIsEmpty<BSTR> {
    static void Close(BSTR s) noexcept { ::SysFreeString(s); }
};

} // namespace traits

using unique_handle = unique_any<traits::Handle>;
using unique_hfile = unique_any<traits::FileHandle>;
using unique_hkey = unique_any<traits::Hkey>;
using unique_view = unique_any<traits::MappedView>;
using unique_msgqueue = unique_any<traits::MsgQueue>;
using unique_module = unique_any<traits::Module>;
using unique_find = unique_any<traits::Find>;
using unique_heap_block = unique_any<traits::ProcessHeapBlock>;
using unique_fdi = unique_any<traits::Fdi>;
template <typename Interface>
using unique_com = unique_any<traits::ComPointer<Interface>>;
using unique_bstr = unique_any<traits::Bstr>;

} // namespace cecompat

#endif // CECOMPAT_UNIQUE_HANDLE_H
