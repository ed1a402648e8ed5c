// installer.dll: the setup library that the CAB installer calls around installing and
// removing the player. It shows nothing and never cancels: every entry point gives its
// continue or done code, whatever happened.
#include <shlobj.h>

#include <type_traits>

#include "cecompat.h"
#include "cesetup.h"
#include "installer.h"
#include "product_contract_win.h"
#include "quiet_start.h"
#include "wide_bridge.h"

namespace {

// Earlier packages of the player, removed through the configuration manager in this order.
constexpr const wchar_t *kRemoveEarlierPackages[] = {
    L"<wap-provisioningdoc><characteristic type=\"UnInstall\"><characteristic type=\"Quillo Play\">"
    L"<parm name=\"uninstall\" value=\"1\"/></characteristic></characteristic></wap-provisioningdoc>",
    L"<wap-provisioningdoc><characteristic type=\"UnInstall\"><characteristic type=\"Quillo Sorvane\">"
    L"<parm name=\"uninstall\" value=\"1\"/></characteristic></characteristic></wap-provisioningdoc>",
};

constexpr wchar_t kProgramName[] = L"\\vx7.exe";

std::u16string SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE)) return {};
    return std::u16string(text::AsUtf16(path));
}

std::u16string FolderOf(FolderPlaceholder placeholder) {
    switch (placeholder) {
    case FolderPlaceholder::Pictures: return SpecialFolder(CSIDL_MYPICTURES);
    case FolderPlaceholder::Music: return SpecialFolder(CSIDL_MYMUSIC);
    case FolderPlaceholder::Video: return SpecialFolder(CSIDL_MYVIDEO);
    case FolderPlaceholder::Documents: return SpecialFolder(CSIDL_PERSONAL);
    case FolderPlaceholder::InstallDir: return InstallFolder(Win32Registry());
    }
    return {};
}

// True when `folder` is not empty and leaves room for "\vx7.exe" within MAX_PATH: commands
// and the start of vx7 then name the program where the package put it.
bool HasRoomForProgram(std::wstring_view folder) {
    return !folder.empty() && folder.size() + std::size(kProgramName) <= MAX_PATH;
}

} // namespace

void StartVx7() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, contract::win::kProductKey, contract::win::kInstallDirValue,
                                 folder, MAX_PATH)))
        return;
    // An empty folder or one that leaves no room for the program's name starts nothing:
    // any other program path would be a cut or a wrong one.
    const std::wstring_view folderText(folder);
    if (!HasRoomForProgram(folderText)) return;
    const std::wstring program = std::wstring(folderText) + kProgramName;
    // No item: an empty parameter text, as the package has always started it.
    StartQuietly(program.c_str(), L"", folder);
}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

codeINSTALL_INIT WINAPI Install_Init(HWND, BOOL, BOOL, LPCWSTR) {
    for (const wchar_t *document : kRemoveEarlierPackages) {
        LPWSTR result = nullptr;
        DMProcessConfigXML(document, CFGFLAG_PROCESS, &result);
        delete[] result;
    }
    return codeINSTALL_INIT_CONTINUE;
}

codeINSTALL_EXIT WINAPI Install_Exit(HWND, LPCWSTR, WORD failedDirectories, WORD failedFiles, WORD failedKeys,
                                     WORD failedValues, WORD failedShortcuts) {
    if (failedDirectories == 0 && failedFiles == 0 && failedKeys == 0 && failedValues == 0 && failedShortcuts == 0) {
        // Without the install directory the commands would name vx7.exe in My Documents, a
        // folder every program can write to and where no vx7.exe is: then, as after a failed
        // installation, no type is taken over and nothing is started.
        bool installed = false;
        Quietly([&] { installed = HasRoomForProgram(text::AsWide(InstallFolder(Win32Registry()))); });
        if (installed) {
            RegisterAllFileTypes(Win32Registry(), FolderOf);
            Quietly(StartVx7);
        }
    }
    return codeINSTALL_EXIT_DONE;
}

codeUNINSTALL_INIT WINAPI Uninstall_Init(HWND, LPCWSTR) {
    RestoreAllFileTypes(Win32Registry());
    return codeUNINSTALL_INIT_CONTINUE;
}

codeUNINSTALL_EXIT WINAPI Uninstall_Exit(HWND) { return codeUNINSTALL_EXIT_DONE; }

} // extern "C"

static_assert(std::is_same_v<decltype(&Install_Init), pfnINSTALL_INIT>);
static_assert(std::is_same_v<decltype(&Install_Exit), pfnINSTALL_EXIT>);
static_assert(std::is_same_v<decltype(&Uninstall_Init), pfnUNINSTALL_INIT>);
static_assert(std::is_same_v<decltype(&Uninstall_Exit), pfnUNINSTALL_EXIT>);
