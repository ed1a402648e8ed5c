#include "device.h"

#include "programs.h"

namespace testsupport {

Device::Device(const std::string &name, bool withPlayerExecutable, const char *vx7Build) {
    CreateDirectoryW(L"C:\\vx7e2e", nullptr);
    folder = L"C:\\vx7e2e\\" + text::WideFromUtf8(name) + L"\\";
    // Clears what an earlier run with the same name left, so that old log lines are not read as
    // new ones.
    DeleteTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"bin").c_str(), nullptr);
    CopyFileW(BuiltProgram(vx7Build ? vx7Build : VX7_EXE).c_str(), (folder + L"vx7.exe").c_str(), FALSE);
    if (withPlayerExecutable)
        CopyFileW(BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), (folder + L"bin\\quillo.exe").c_str(), FALSE);
    playerLog = folder + L"player.log";
    launchLog = folder + L"launches.log";
    // The environment belongs to the whole process and a child gets its copy when it is created,
    // so these must be set before StartVx7. A later Device redirects them for programs started
    // after it.
    SetEnvironmentVariableW(L"VX7_PLAYER_LOG", playerLog.c_str());
    SetEnvironmentVariableW(L"VX7_RECORDER_LOG", launchLog.c_str());
}

Device::~Device() = default;

cecompat::unique_handle Device::StartVx7(const std::wstring &arguments) const {
    return StartProgram({.program = folder + L"vx7.exe", .arguments = arguments, .folder = L"C:\\"});
}

int Device::RunVx7(const std::wstring &arguments, DWORD timeoutMs) const {
    auto process = StartVx7(arguments);
    if (!process) return kNotStarted;
    const int code = WaitForExit(process.get(), timeoutMs);
    // The handle must still be open here, since the children are found by this process's id. Each
    // wait gets timeoutMs afresh, so the call can last longer than that.
    EXPECT_TRUE(WaitForProgramsStartedBy(process.get(), timeoutMs));
    return code;
}

StandInPlayer::StandInPlayer(const Device &device, const std::wstring &options) {
    // A name of its own for each player of the test: an earlier player's event may linger.
    static LONG players = 0;
    // In process 312 the second player gets vx7e2e.ready.312.2.
    std::wstring event = L"vx7e2e.ready." + std::to_wstring(GetCurrentProcessId()) + L"." +
                         std::to_wstring(InterlockedIncrement(&players));
    // Made before the player starts, so the name exists by then. It is manual-reset and stays
    // signalled once set.
    cecompat::unique_handle readyEvent(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    // From the install folder, as the device starts the player.
    process = StartProgram({.program = BuiltProgram(STANDIN_PLAYER_EXE),
                            .arguments = L"--log \"" + device.playerLog + L"\" --ready " + event + L" " + options,
                            .folder = device.folder.c_str()});
    if (!process) return;
    // With both signalled, the lowest index is reported, so a player that got ready and then ended
    // still counts as ready.
    HANDLE waits[2] = {readyEvent.get(), process.get()};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kProgramWaitMs);
    ready = woken == WAIT_OBJECT_0;
    if (woken == WAIT_OBJECT_0 + 1) {
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        ADD_FAILURE() << "the stand-in player ended (exit code " << code << ") before its windows were made";
    } else if (!ready) {
        ADD_FAILURE() << "the stand-in player had not made its windows after " << kProgramWaitMs / 1000 << " s";
    }
}

StandInPlayer::~StandInPlayer() {
    if (!process) return;
    TerminateProcess(process.get(), 0);
    // Gone before the next test looks for the player's windows.
    if (WaitForSingleObject(process.get(), kProgramWaitMs) != WAIT_OBJECT_0)
        ADD_FAILURE() << "the stand-in player did not end within " << kProgramWaitMs / 1000 << " s of being ended";
}

} // namespace testsupport
