/*
 * Finds the slot in a loaded module's import table that holds a function's address, and swaps that
 * address for the lifetime of an ImportPatch. The constructor keeps the old address and the
 * destructor writes it back, so the module must stay loaded until then.
 */
#include "import_patch.h"

#include <cstring>

namespace {

void **FindSlot(HMODULE module, const char *function) {
    auto *base = reinterpret_cast<BYTE *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto *library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // The two arrays run in parallel: the first keeps the names, the second holds the
        // addresses that the loader filled in.
        const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + library->OriginalFirstThunk);
        auto *addresses = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0)
                return reinterpret_cast<void **>(&addresses->u1.Function);
        }
    }
    return nullptr;
}

// The page may be read-only, so it is made writable for the store and then given its former
// protection.
void Write(void **slot, void *value) {
    DWORD protection = 0;
    VirtualProtect(slot, sizeof(void *), PAGE_READWRITE, &protection);
    *slot = value;
    VirtualProtect(slot, sizeof(void *), protection, &protection);
}

} // namespace

ImportPatch::ImportPatch(HMODULE module, const char *function, void *replacement) : slot_(FindSlot(module, function)) {
    if (!slot_) return;
    original_ = *slot_;
    Write(slot_, replacement);
}

ImportPatch::~ImportPatch() {
    if (slot_) Write(slot_, original_);
}
