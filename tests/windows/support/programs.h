// Starting a program from a test and waiting for its end: the one launcher of the Windows
// suites (vx7, the setup host, the queue peer, regsvr32 and the script host), and the one
// way to wait for what a program starts in turn.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// How long a test waits for a program, or for the programs it starts, before it fails and
// says what it waited for. A start takes seconds on a loaded machine; this is far beyond
// any of them, and only reached when something hangs.
inline constexpr DWORD kProgramWaitMs = 120000;

// Exit codes of a run that has none of its own.
inline constexpr int kTimedOut = -1; // the program was ended because it outlived its time
inline constexpr int kNotStarted = -2;

// The started program's process (empty when it did not start, which fails the test); it
// runs on its own.
cecompat::unique_handle StartProgram(const ProgramStart &start);

// Waits up to `timeoutMs` for the process to end and gives its exit code; a process that
// outlives the time is ended (kTimedOut, which fails the test naming the program), so that
// no test leaves one running.
int WaitForExit(HANDLE process, DWORD timeoutMs);

// StartProgram, then WaitForExit (kNotStarted when it did not start), then
// WaitForProgramsStartedBy: when it returns, whatever the program started has ended too.
int RunProgram(const ProgramStart &start, DWORD timeoutMs = kProgramWaitMs);

// Waits until every program that `process` started, and what those started in turn, has
// ended. `process` has ended and stays open meanwhile (so that its id names it alone). A
// failure names the programs still running after `timeoutMs`. This is how a test knows that
// the logs of those programs are complete and that no further start is coming, without
// guessing how long a start takes.
::testing::AssertionResult WaitForProgramsStartedBy(HANDLE process, DWORD timeoutMs = kProgramWaitMs);

// The same for the programs that this process starts from the moment this is made on (those
// that run already, such as a stand-in player, are not waited for).
class ProgramsStartedFromHere {
public:
    ProgramsStartedFromHere();
    ::testing::AssertionResult WaitUntilAllEnded(DWORD timeoutMs = kProgramWaitMs) const;

private:
    std::vector<std::pair<DWORD, uint64_t>> before_; // id and creation time of each child then
};

} // namespace testsupport
