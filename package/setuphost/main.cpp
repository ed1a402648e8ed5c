// The setup host: plays the device's CAB installer for a package made by gcab.
//
//   setup_host CABINET [--force-failed KIND=N]...   install (KIND: folders, files, keys,
//                                                  values, shortcuts; N replaces the number
//                                                  of such failures met, up to 4,294,967,295)
//   setup_host --remove PACKAGE                     remove an installed package
//
// Exit status: see Outcome in setup.h.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "files.h"
#include "setup.h"

using namespace setuphost;

namespace {

// KIND=N with N in decimal digits, 0 to 4,294,967,295.
bool ParseForced(const std::wstring &text, ForcedCounters &forced) {
    size_t equals = text.find(L'=');
    if (equals == std::wstring::npos || equals + 1 == text.size()) return false;
    FailureCount n = 0;
    for (size_t i = equals + 1; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        n = n * 10 + static_cast<FailureCount>(text[i] - L'0');
        if (n > 0xFFFFFFFFu) return false;
    }
    for (int i = 0; i < kCounterCount; ++i) {
        if (text.compare(0, equals, kCounterNames[i]) == 0) {
            forced[i] = n;
            return true;
        }
    }
    return false;
}

Outcome Run(int argc, wchar_t **argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--remove") return RemovePackage(argv[2]);
    std::wstring cabinet;
    ForcedCounters forced;
    for (int i = 1; i < argc; ++i) {
        std::wstring argument = argv[i];
        if (argument == L"--force-failed" && i + 1 < argc) {
            if (!ParseForced(argv[++i], forced)) return Outcome::Usage;
        } else if (cabinet.empty() && argument.rfind(L"--", 0) != 0) {
            cabinet = argument;
        } else {
            return Outcome::Usage;
        }
    }
    return cabinet.empty() ? Outcome::Usage : InstallPackage(cabinet, forced);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    // The setup library and the XML parser run on this thread, as on the device's installer thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Outcome outcome = Run(argc, argv);
    if (outcome == Outcome::Usage)
        Complain(L"usage: setup_host CABINET [--force-failed folders|files|keys|values|shortcuts=N]...\n"
                 L"       setup_host --remove PACKAGE");
    if (SUCCEEDED(com)) CoUninitialize();
    return static_cast<int>(outcome);
}
