// Starting programs outside vx7: the player and Windows Media Player (former handlers: previous_handler.cpp).
#include <string>

#include "product_contract_win.h"
#include "quiet_start.h"
#include "routing.h"
#include "shell_open.h"
#include "wide_bridge.h"

namespace {

// "item" in double quotes, as the started program expects one argument.
std::wstring QuotedParameter(const char *item) { return L"\"" + text::WideFromUtf8(item) + L"\""; }

// shell32 is loaded only when a program is to be started: handing an item to a running
// player, the common case, then pays nothing for the shell's start-up.
BOOL WINAPI ShellExecuteExOnDemand(SHELLEXECUTEINFOW *info) {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell) return FALSE;
    auto proc =
        reinterpret_cast<ShellExecuteExFunction>(reinterpret_cast<void *>(GetProcAddress(shell, "ShellExecuteExW")));
    return proc ? proc(info) : FALSE;
}

} // namespace

// A destination that fails to start is not retried.
void ShellOpen(const wchar_t *file, const wchar_t *parameters, const wchar_t *directory) {
    // The shared quiet start, through vx7's own loading of shell32 (no import of it).
    StartQuietlyWith(ShellExecuteExOnDemand, file, parameters, directory);
}

void LaunchPlayer(const char *item) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self);
    folder.erase(folder.rfind(L'\\') + 1); // npos + 1 == 0: no folder at all
    const std::wstring executable = folder + contract::win::kPlayerExecutable;
    const std::wstring workingFolder = folder + contract::win::kPlayerFolder;
    if (item) {
        const std::wstring parameters = QuotedParameter(item);
        ShellOpen(executable.c_str(), parameters.c_str(), workingFolder.c_str());
    } else {
        ShellOpen(executable.c_str(), nullptr, workingFolder.c_str());
    }
}

void LaunchWindowsMediaPlayer(const char *item) {
    const std::wstring parameters = QuotedParameter(item);
    ShellOpen(L"\\Windows\\wmplayer.exe", parameters.c_str(), L"\\Windows");
}
