// Starting a program from a test and waiting for its end: the one launcher of the Windows
// suites (vx7, the setup host, the queue peer, regsvr32 and the script host).
#pragma once

#include <windows.h>

#include <string>

#include "unique_handle.h"

namespace testsupport {

// What a suite tells about one start; what differs between the suites is said here, not
// by a launcher of their own.
struct ProgramStart {
    std::wstring program{};          // full path
    std::wstring arguments{};        // the text behind the quoted program name
    const wchar_t *folder = nullptr; // working folder; null: this process's
    // Whether the program gets this process's inheritable handles (its standard handles
    // among them); always so when its output goes to outputFile.
    bool inheritHandles = false;
    std::wstring outputFile{}; // standard output and error go there, made anew; empty: not redirected
};

// Exit codes of a run that has none of its own.
inline constexpr int kTimedOut = -1; // the program was ended because it outlived its time
inline constexpr int kNotStarted = -2;

// The started program's process (empty when it did not start); it runs on its own.
cecompat::unique_handle StartProgram(const ProgramStart &start);

// Waits up to `timeoutMs` for the process to end and gives its exit code; a process that
// outlives the time is ended (kTimedOut), so that no test leaves one running.
int WaitForExit(HANDLE process, DWORD timeoutMs);

// StartProgram, then WaitForExit (kNotStarted when it did not start).
int RunProgram(const ProgramStart &start, DWORD timeoutMs);

} // namespace testsupport
