#include "programs.h"

#include <tlhelp32.h>

#include "files.h"

namespace testsupport {

namespace {

struct Deadline {
    explicit Deadline(DWORD timeoutMs) : end(GetTickCount64() + timeoutMs) {}
    DWORD Remaining() const {
        const ULONGLONG now = GetTickCount64();
        return now >= end ? 0 : static_cast<DWORD>(end - now);
    }
    ULONGLONG end;
};

uint64_t CreationTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// The program's file name, for messages.
std::string ProgramName(HANDLE process) {
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) return "a program";
    return text::Utf8FromWide(path);
}

struct Child {
    DWORD id;
    std::string name;
};

// The processes whose parent has the id `parent`, as the system lists them now.
std::vector<Child> ChildrenOf(DWORD parent) {
    std::vector<Child> children;
    cecompat::unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return children;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent)
            children.push_back({entry.th32ProcessID, text::Utf8FromWide(entry.szExeFile)});
    return children;
}

// Waits for the children of `parent` (id and creation time; a child is created after its
// parent, which tells it apart from a process whose parent merely had the same id once) and,
// once each has ended, for its own children. Children in `skip` are not waited for. What
// still runs at the deadline is added to `running`.
void WaitForChildren(DWORD parent, uint64_t parentCreated, const std::vector<std::pair<DWORD, uint64_t>> &skip,
                     const Deadline &deadline, std::string &running) {
    for (const Child &child : ChildrenOf(parent)) {
        cecompat::unique_handle process(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.id));
        // One that cannot be opened has ended and is gone; what it started is looked for all the same.
        const uint64_t created = process ? CreationTime(process.get()) : parentCreated;
        if (created < parentCreated) continue;
        bool skipped = false;
        for (const auto &[id, time] : skip) skipped = skipped || (id == child.id && time == created);
        if (skipped) continue;
        if (process && WaitForSingleObject(process.get(), deadline.Remaining()) != WAIT_OBJECT_0) {
            running += (running.empty() ? "" : ", ") + child.name + " (id " + std::to_string(child.id) + ")";
            continue;
        }
        // It has ended and its handle is still open: its id names it alone.
        WaitForChildren(child.id, created, {}, deadline, running);
    }
}

} // namespace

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
                        start.folder, &startup, &info)) {
        ADD_FAILURE() << "could not start " << text::Utf8FromWide(start.program) << ": error " << GetLastError();
        return {};
    }
    CloseHandle(info.hThread);
    return cecompat::unique_handle(info.hProcess);
}

int WaitForExit(HANDLE process, DWORD timeoutMs) {
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << ProgramName(process) << " did not end within " << timeoutMs / 1000 << " s; ended by force";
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
    const int code = WaitForExit(process.get(), timeoutMs);
    EXPECT_TRUE(WaitForProgramsStartedBy(process.get(), timeoutMs));
    return code;
}

::testing::AssertionResult WaitForProgramsStartedBy(HANDLE process, DWORD timeoutMs) {
    const Deadline deadline(timeoutMs);
    std::string running;
    WaitForChildren(GetProcessId(process), CreationTime(process), {}, deadline, running);
    if (running.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "what " << ProgramName(process) << " started still ran after "
                                         << timeoutMs / 1000 << " s: " << running;
}

ProgramsStartedFromHere::ProgramsStartedFromHere() {
    for (const Child &child : ChildrenOf(GetCurrentProcessId())) {
        cecompat::unique_handle process(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.id));
        if (process) before_.emplace_back(child.id, CreationTime(process.get()));
    }
}

::testing::AssertionResult ProgramsStartedFromHere::WaitUntilAllEnded(DWORD timeoutMs) const {
    const Deadline deadline(timeoutMs);
    std::string running;
    WaitForChildren(GetCurrentProcessId(), CreationTime(GetCurrentProcess()), before_, deadline, running);
    if (running.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "what this test started still ran after " << timeoutMs / 1000
                                         << " s: " << running;
}

} // namespace testsupport
