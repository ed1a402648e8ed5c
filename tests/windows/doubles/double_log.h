// Logging shared by the test doubles: one UTF-8 line per event, appended with a single
// write so that several processes can share one log.
#pragma once

#include <windows.h>

#include <string>

std::string Utf8(const std::wstring &wide);
std::wstring EnvironmentValue(const wchar_t *name);
std::wstring ModuleFolder(); // with its trailing backslash
void AppendLogLine(const std::wstring &path, const std::string &line);
std::string Hex(const void *bytes, size_t size);
