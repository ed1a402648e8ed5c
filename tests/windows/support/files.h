// Files as the Windows suites see them: built programs by their Windows path, logs read
// as lines, folders deleted with what they hold, and the text conversions the tests use.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "double_log.h"
#include "wide_bridge.h" // conversions: text::WideFromUtf8 and text::Utf8FromWide

namespace testsupport {

// Windows path of a file built in the Unix build tree (Wine maps Z: to /).
std::wstring BuiltProgram(std::string_view unixPath);

// A file's lines, without their '\n' (a '\r' stays); none when it cannot be read.
std::vector<std::string> ReadLines(const std::wstring &path);
// Polls until `done(lines)` holds or the time runs out; returns the last lines read. For
// what another program logs at a time of its own (a posted message); the time is for a
// loaded machine, and only passes in full when the lines never come.
std::vector<std::string> WaitForLines(const std::wstring &path,
                                      const std::function<bool(const std::vector<std::string> &)> &done,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(120));
std::vector<std::string> LinesStartingWith(const std::vector<std::string> &lines, const std::string &prefix);

// Deletes a folder with everything below it (a trailing backslash or none).
void DeleteTree(const std::wstring &folder);

} // namespace testsupport
