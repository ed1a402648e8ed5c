/*
 * Loads a package's setup library and finds its entry points, all or nothing: the module stays
 * loaded only when every one of them is there.
 */
#include "setup_library.h"

namespace setuphost {
namespace {
template <typename Function>
bool Find(HMODULE module, const char *name, Function &function) {
    // The step through void * avoids a direct cast between unrelated function pointer types, which
    // compilers may warn about.
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return function != nullptr;
}
} // namespace

bool LoadSetupLibrary(const std::wstring &path, SetupLibrary &library, std::wstring &problem) {
    library.module.reset(LoadLibraryW(path.c_str()));
    if (!library.module) {
        problem = L"cannot load the setup library " + path;
        return false;
    }
    HMODULE module = library.module.get();
    if (!Find(module, szINSTALL_INIT, library.installInit) || !Find(module, szINSTALL_EXIT, library.installExit) ||
        !Find(module, szUNINSTALL_INIT, library.uninstallInit) ||
        !Find(module, szUNINSTALL_EXIT, library.uninstallExit)) {
        problem = L"the setup library lacks an entry point: " + path;
        // Entry points found before the missing one keep their now stale addresses, so none may be
        // called after false.
        library.module.reset();
        return false;
    }
    return true;
}

} // namespace setuphost
