/*
 * Runs vx7 end to end from an install folder under C:\vx7e2e and gives tests the means to read its
 * logs and to put registry entries back. Device builds the folder and sets the log variables,
 * which the processes launched through Start then inherit. StandInPlayer needs a Device for its
 * log path and working folder. Log helpers poll files by path, so they work while the writers
 * still run.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

std::wstring BuiltProgram(const char *unixPath) {
    // Wine shows the Unix root as drive Z:, so /build/vx7.exe becomes Z:\build\vx7.exe.
    std::wstring path = L"Z:" + text::WideFromUtf8(unixPath);
    for (auto &c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::vector<std::string> ReadLines(const std::wstring &path) {
    std::vector<std::string> lines;
    // The share flags allow for a writer that still has the log open. A log not yet created gives
    // no lines rather than an error, which lets WaitForLines poll for it.
    cecompat::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    if (!file) return lines;
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> WaitForLines(const std::wstring &path,
                                      const std::function<bool(const std::vector<std::string> &)> &done,
                                      std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto lines = ReadLines(path);
        // The lines are returned both on success and when time runs out, so the caller has to
        // check them again to tell which it was.
        if (done(lines) || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string> &lines, const std::string &prefix) {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the line, so it does not search the
    // rest. An empty prefix matches each line.
    for (auto &l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

void SetString(const std::wstring &path, const wchar_t *name, const std::wstring &value) {
    cecompat::unique_hkey key;
    // Opens the key if it exists and creates it otherwise. ASSERT_EQ returns from this function
    // only; the caller goes on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The byte count includes the terminator, as REG_SZ data should: "ab" takes 3 * 2 = 6 bytes.
    RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

ExtensionGuard::ExtensionGuard(const wchar_t *extension) : extension_(extension) {
    wchar_t value[512] = {};
    // One character is kept back, 1022 of 1024 bytes, so that the zeroed buffer ends in a
    // terminator even if the stored data has none.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    cecompat::unique_hkey key;
    existed_ = RegOpenKeyExW(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    if (existed_) {
        hadValue_ = RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size) ==
                    ERROR_SUCCESS;
        value_ = value;
    }
}

ExtensionGuard::~ExtensionGuard() {
    // The guard has to be made before the test touches the extension, since existed_ decides here
    // between deleting the whole key and writing back the old default value.
    if (!existed_) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_.c_str());
    } else if (hadValue_) {
        SetString(extension_, nullptr, value_);
    }
}

namespace {

// Deletes depth first, because RemoveDirectoryW only takes an empty folder. `folder` must end with
// a backslash: both the search pattern and the child paths are made by plain appending, and the
// recursion adds the backslash itself.
void RemoveTree(const std::wstring &folder) {
    std::wstring pattern = folder + L"*";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // These two name the folder itself and its parent; following them would leave the
            // subtree or never end.
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path + L"\\");
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &data));
        // Closed before the removal below, which an open search on the folder could block.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

cecompat::unique_handle Start(const std::wstring &program, const std::wstring &arguments, const wchar_t *folder) {
    // Quoted so that a path with spaces stays one argument. CreateProcessW may write into the
    // command line, hence a string of its own and not a constant.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &si, &pi))
        return {};
    // The thread handle is not needed and would leak; the process handle passes to the caller, who
    // waits on it.
    CloseHandle(pi.hThread);
    return cecompat::unique_handle(pi.hProcess);
}

} // namespace

Device::Device(const std::string &name, bool withPlayerExecutable) {
    CreateDirectoryW(L"C:\\vx7e2e", nullptr);
    folder = L"C:\\vx7e2e\\" + text::WideFromUtf8(name) + L"\\";
    // Removes logs and programs of an earlier run with this name before the folder is made again.
    RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"bin").c_str(), nullptr);
    CopyFileW(BuiltProgram(VX7_EXE).c_str(), (folder + L"vx7.exe").c_str(), FALSE);
    if (withPlayerExecutable)
        CopyFileW(BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), (folder + L"bin\\quillo.exe").c_str(), FALSE);
    playerLog = folder + L"player.log";
    launchLog = folder + L"launches.log";
    // Set for this whole process, so children started from now on inherit them, and the Device
    // made last decides where they log.
    SetEnvironmentVariableW(L"VX7_PLAYER_LOG", playerLog.c_str());
    SetEnvironmentVariableW(L"VX7_RECORDER_LOG", launchLog.c_str());
}

Device::~Device() = default;

cecompat::unique_handle Device::StartVx7(const std::wstring &arguments) const {
    return Start(folder + L"vx7.exe", arguments, L"C:\\");
}

int Device::RunVx7(const std::wstring &arguments, DWORD timeoutMs) const {
    auto process = StartVx7(arguments);
    // Negative results stand for runs without an exit code: -2 when vx7 did not start, -1 when it
    // was ended for outliving timeoutMs.
    if (!process) return -2;
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 99);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

StandInPlayer::StandInPlayer(const Device &device, const std::wstring &options) {
    std::wstring event = L"vx7e2e.ready." + std::to_wstring(GetCurrentProcessId());
    // Created before the player, which gets the name through --ready; manual-reset, so a signal
    // sent before the wait below begins is not lost.
    cecompat::unique_handle readyEvent(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    process = Start(BuiltProgram(STANDIN_PLAYER_EXE), L"--log \"" + device.playerLog + L"\" --ready " + event + L" " + options,
                    device.folder.c_str());
    if (!process) return;
    HANDLE waits[2] = {readyEvent.get(), process.get()};
    // Waiting on the process as well ends the wait early if the player dies. That, like 20 seconds
    // without a signal, leaves `ready` false and reports nothing here, so tests check it
    // themselves.
    ready = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
}

StandInPlayer::~StandInPlayer() {
    if (!process) return;
    TerminateProcess(process.get(), 0);
    // TerminateProcess only requests the end, so this gives the process up to 10 seconds to be
    // gone.
    WaitForSingleObject(process.get(), 10000);
}

} // namespace e2e
