// Running vx7 end to end under Wine: an install folder on C:, the stand-in player, the
// launch recorder and their logs.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "double_log.h" // with the text layer's conversions
#include "unique_handle.h"

namespace e2e {

// Windows path of a file built in the Unix build tree (Wine maps Z: to /).
std::wstring BuiltProgram(const char *unixPath);

std::vector<std::string> ReadLines(const std::wstring &path);
// Polls until `done(lines)` holds or the time runs out; returns the last lines read.
std::vector<std::string> WaitForLines(const std::wstring &path,
                                      const std::function<bool(const std::vector<std::string> &)> &done,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(15));
std::vector<std::string> LinesStartingWith(const std::vector<std::string> &lines, const std::string &prefix);

// Sets a string value of a key under HKEY_CLASSES_ROOT, creating the key (name null:
// the default value).
void SetString(const std::wstring &path, const wchar_t *name, const std::wstring &value);

// Keeps an extension's key under HKEY_CLASSES_ROOT as it was before a test (default value
// or no key at all).
class ExtensionGuard {
public:
    explicit ExtensionGuard(const wchar_t *extension);
    ~ExtensionGuard();

private:
    std::wstring extension_;
    bool existed_ = false;
    bool hadValue_ = false;
    std::wstring value_;
};

// A fresh install folder C:\vx7e2e\<name>\ with vx7.exe and, as bin\quillo.exe, the
// launch recorder (unless withPlayerExecutable is false). Logs live in the folder;
// the environment variables that name them are set for this process and its children.
struct Device {
    explicit Device(const std::string &name, bool withPlayerExecutable = true);
    ~Device();

    std::wstring folder;      // with trailing backslash
    std::wstring playerLog;   // stand-in player's log
    std::wstring launchLog;   // launch recorder's log

    // Runs vx7.exe with `arguments` (the text behind the program name), from C:\, and
    // waits for it; returns its exit code (or -1 if it did not end in time).
    int RunVx7(const std::wstring &arguments, DWORD timeoutMs = 60000) const;
    // Starts vx7 without waiting.
    cecompat::unique_handle StartVx7(const std::wstring &arguments) const;

    std::vector<std::string> PlayerLines() const { return ReadLines(playerLog); }
    std::vector<std::string> LaunchLines() const { return ReadLines(launchLog); }
};

// The stand-in player, running until destroyed.
struct StandInPlayer {
    StandInPlayer(const Device &device, const std::wstring &options);
    ~StandInPlayer();
    bool ready = false;
    cecompat::unique_handle process;
};

} // namespace e2e
