/*
 * Gives the tests a loaded control DLL, controls made through its class object, registry values
 * for the control to read and a way to start system programs. A Server resolves the four entry
 * points in its constructor. NewControl goes through Factory, and Factory through getClassObject,
 * so a missing entry point ends in an empty owner, which callers have to check for.
 */
#include "axquillo_support.h"

#include "files.h"
#include "programs.h"

namespace axtest {

namespace {
constexpr wchar_t kProductKey[] = L"Software\\Quillo\\Player 5";

template <typename Function>
void Resolve(HMODULE module, const char *name, Function &function) {
    // The step through void * avoids compiler warnings about casting between unrelated function
    // types; an export that is not found leaves the pointer null.
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}
} // namespace

std::wstring DllPath() { return testsupport::BuiltProgram(AXQUILLO_DLL); }

Server::Server() {
    module = LoadLibraryW(DllPath().c_str());
    Resolve(module, "DllGetClassObject", getClassObject);
    Resolve(module, "DllCanUnloadNow", canUnloadNow);
    Resolve(module, "DllRegisterServer", registerServer);
    Resolve(module, "DllUnregisterServer", unregisterServer);
}

Server::~Server() = default; // the DLL stays loaded: its class object stays cached

unique_com<IClassFactory> Server::Factory() const {
    unique_com<IClassFactory> factory;
    if (getClassObject != nullptr) getClassObject(CLSID_QuilloCtl, IID_IClassFactory, PutVoid(factory));
    return factory;
}

unique_com<IQuilloCtl> Server::NewControl() const {
    unique_com<IQuilloCtl> control;
    auto factory = Factory();
    // The null outer object asks for a control that is not aggregated.
    if (factory) factory.get()->CreateInstance(nullptr, IID_IQuilloCtl, PutVoid(control));
    return control;
}

ProductKey::ProductKey(const std::wstring &rootPath, const std::wstring &version)
    : key(HKEY_LOCAL_MACHINE, kProductKey) {
    if (!rootPath.empty()) key.SetString(L"rootPath", rootPath);
    if (!version.empty()) key.SetString(L"version", version);
}

int RunSystemProgram(const wchar_t *name, const std::wstring &arguments, const std::wstring &outputFile) {
    return testsupport::RunProgram({.program = std::wstring(L"C:\\windows\\system32\\") + name,
                                    .arguments = arguments,
                                    .folder = L"C:\\",
                                    .inheritHandles = true,
                                    .outputFile = outputFile},
                                   testsupport::kProgramWaitMs);
}

} // namespace axtest
