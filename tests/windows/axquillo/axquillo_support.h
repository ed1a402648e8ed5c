// Loading AXQuillo.dll into a test program: its four entry points, creating controls
// through its class object, and the product key the control reads.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <string>

#include "QuilloLib.h"
#include "com_owners.h"
#include "registry_fixtures.h"

namespace axtest {

using cecompat::PutVoid;
using cecompat::Query;
using cecompat::unique_com;

struct Server {
    Server(); // loads the built DLL (Z:\...\AXQuillo.dll)
    ~Server();
    HMODULE module = nullptr;
    HRESULT(WINAPI *getClassObject)(REFCLSID, REFIID, void **) = nullptr;
    HRESULT(WINAPI *canUnloadNow)() = nullptr;
    HRESULT(WINAPI *registerServer)() = nullptr;
    HRESULT(WINAPI *unregisterServer)() = nullptr;

    unique_com<IClassFactory> Factory() const;
    unique_com<IQuilloCtl> NewControl() const;
};

std::wstring DllPath();

// Writes HKLM\Software\Quillo\Player 5 values for the test's lifetime; an empty text
// leaves a value out.
struct ProductKey {
    ProductKey(const std::wstring &rootPath, const std::wstring &version);
    testsupport::ScopedKey key;
};

// Runs a program of Wine's system folder (regsvr32, cscript) from C:\ and waits for it; it
// gets this test's handles, and its output goes to `outputFile` (none: the test's own).
// Returns its exit code (testsupport::kTimedOut, kNotStarted).
int RunSystemProgram(const wchar_t *name, const std::wstring &arguments, const std::wstring &outputFile = {});

} // namespace axtest
