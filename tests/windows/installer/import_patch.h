// Replaces the address through which one loaded module calls an imported function: that
// module's calls go to the replacement, every other module's stay as they were. The tests
// use it to make the registry or the heap fail inside installer.dll at a chosen moment.
#pragma once

#include <windows.h>

class ImportPatch {
public:
    // Patches `function` (imported by name) in `module`; original() is null when the module
    // imports no such name.
    ImportPatch(HMODULE module, const char *function, void *replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch &) = delete;
    ImportPatch &operator=(const ImportPatch &) = delete;

    void *original() const { return original_; }

private:
    void **slot_ = nullptr;
    void *original_ = nullptr;
};
