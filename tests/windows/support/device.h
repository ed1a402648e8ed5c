// Running vx7 end to end under Wine: an install folder on C:, the stand-in player, the
// launch recorder and their logs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "files.h"
#include "programs.h"
#include "unique_handle.h"

namespace testsupport {

// A fresh install folder C:\vx7e2e\<name>\ with a build of vx7 as vx7.exe and, as
// bin\quillo.exe, the launch recorder (unless withPlayerExecutable is false). Logs live in
// the folder; the environment variables that name them are set for this process and its
// children.
struct Device {
    // `vx7Build` (a Unix path; null: the shipped vx7) names another build: one suite tests a
    // build whose probe hands every file elsewhere.
    explicit Device(const std::string &name, bool withPlayerExecutable = true, const char *vx7Build = nullptr);
    ~Device();

    std::wstring folder;    // with trailing backslash
    std::wstring playerLog; // stand-in player's log
    std::wstring launchLog; // launch recorder's log

    // Runs vx7.exe with `arguments` (the text behind the program name), from C:\, and
    // waits for it and for every program it started (so their log lines are all written);
    // returns its exit code (kTimedOut, kNotStarted).
    int RunVx7(const std::wstring &arguments, DWORD timeoutMs = kProgramWaitMs) const;
    // Starts vx7 without waiting (WaitForProgramsStartedBy once it has ended).
    cecompat::unique_handle StartVx7(const std::wstring &arguments) const;

    std::vector<std::string> PlayerLines() const { return ReadLines(playerLog); }
    std::vector<std::string> LaunchLines() const { return ReadLines(launchLog); }
};

// The stand-in player, running until destroyed; `ready` once its windows and queue exist
// (when it is not, the test has failed, saying why).
struct StandInPlayer {
    StandInPlayer(const Device &device, const std::wstring &options);
    ~StandInPlayer();
    bool ready = false;
    cecompat::unique_handle process;
};

} // namespace testsupport
