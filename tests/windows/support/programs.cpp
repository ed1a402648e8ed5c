#include "programs.h"

namespace testsupport {

cecompat::unique_handle StartProgram(const ProgramStart &start) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    cecompat::unique_hfile output;
    if (!start.outputFile.empty())
        output.reset(
            CreateFileW(start.outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    std::wstring commandLine = L"\"" + start.program + L"\" " + start.arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output.get();
        startup.hStdError = output.get();
    }
    const BOOL inheritHandles = start.inheritHandles || output ? TRUE : FALSE;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(start.program.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                        start.folder, &startup, &info))
        return {};
    CloseHandle(info.hThread);
    return cecompat::unique_handle(info.hProcess);
}

int WaitForExit(HANDLE process, DWORD timeoutMs) {
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, timeoutMs);
        return kTimedOut;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

int RunProgram(const ProgramStart &start, DWORD timeoutMs) {
    const auto process = StartProgram(start);
    if (!process) return kNotStarted;
    return WaitForExit(process.get(), timeoutMs);
}

} // namespace testsupport
