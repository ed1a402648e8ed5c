// Launch recorder: stands in for any program that vx7 starts (the player's executable,
// Windows Media Player, a former handler) and logs how it was started, one line:
//   exe=<own path> cwd=<working folder> cmdline=<full command line>
// Log: VX7_RECORDER_LOG, else launches.log beside the program.
#include <windows.h>

#include "double_log.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    std::wstring log = EnvironmentValue(L"VX7_RECORDER_LOG");
    if (log.empty()) log = ModuleFolder() + L"launches.log";
    wchar_t self[MAX_PATH] = {}, cwd[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, cwd);
    LogFile(log).Append("exe=" + text::Utf8FromWide(self) + " cwd=" + text::Utf8FromWide(cwd) +
                        " cmdline=" + text::Utf8FromWide(GetCommandLineW()));
    return 0;
}
