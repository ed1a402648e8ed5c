// Logging shared by the test doubles: one UTF-8 line per event, appended with a single
// write so that several processes can share one log.
#pragma once

#include <windows.h>

#include <string>

#include "wide_bridge.h" // the text layer's conversions, for every test that logs

std::wstring EnvironmentValue(const wchar_t *name);
std::wstring ModuleFolder(); // with its trailing backslash
#include "unique_handle.h"

// A log opened once for appending; each line goes out in a single write, so that
// several processes can share the file.
class LogFile {
public:
    LogFile() = default;
    explicit LogFile(const std::wstring &path);
    void Append(const std::string &line) const;

private:
    cecompat::unique_hfile file_;
};
std::string Hex(const void *bytes, size_t size);
