#include "axquillo_support.h"

#include "e2e_support.h"

namespace axtest {

namespace {
constexpr wchar_t kProductKey[] = L"Software\\Quillo\\Player 5";

template <typename Function>
void Resolve(HMODULE module, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}
}  // namespace

std::wstring DllPath() { return e2e::BuiltProgram(AXQUILLO_DLL); }

Server::Server()
{
    module = LoadLibraryW(DllPath().c_str());
    Resolve(module, "DllGetClassObject", getClassObject);
    Resolve(module, "DllCanUnloadNow", canUnloadNow);
    Resolve(module, "DllRegisterServer", registerServer);
    Resolve(module, "DllUnregisterServer", unregisterServer);
}

Server::~Server() = default;  // the DLL stays loaded: its class object stays cached

unique_com<IClassFactory> Server::Factory() const
{
    unique_com<IClassFactory> factory;
    if (getClassObject != nullptr) getClassObject(CLSID_QuilloCtl, IID_IClassFactory, PutVoid(factory));
    return factory;
}

unique_com<IQuilloCtl> Server::NewControl() const
{
    unique_com<IQuilloCtl> control;
    auto factory = Factory();
    if (factory) factory.get()->CreateInstance(nullptr, IID_IQuilloCtl, PutVoid(control));
    return control;
}

ProductKey::ProductKey(const std::wstring &rootPath, const std::wstring &version)
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey);
    cecompat::unique_hkey key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr);
    auto set = [&key](const wchar_t *name, const std::wstring &text) {
        if (text.empty()) return;
        RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(L"rootPath", rootPath);
    set(L"version", version);
}

ProductKey::~ProductKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey); }

int RunProgram(const std::wstring &program, const std::wstring &arguments, const std::wstring &outputFile)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    cecompat::unique_hfile output;
    if (!outputFile.empty()) {
        output.reset(CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                 nullptr));
    }
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    if (output) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = output.get();
        si.hStdError = output.get();
    }
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, L"C:\\", &si, &pi)) {
        return -2;
    }
    CloseHandle(pi.hThread);
    cecompat::unique_handle process(pi.hProcess);
    if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

}  // namespace axtest
