// A registry tree as text, for comparing before and after: one entry per key (with its
// class string) and per value (type and bytes in hex), keyed by path.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace testsupport {

using RegistrySnapshot = std::map<std::wstring, std::string>;

// Adds `path` under `root` with everything below it, each entry's path beginning with
// `shownAs` instead of `path` (so that copies compare with their source). A missing key
// adds nothing.
void Snapshot(HKEY root, const std::wstring &path, RegistrySnapshot &out, const std::wstring &shownAs);
inline void Snapshot(HKEY root, const std::wstring &path, RegistrySnapshot &out) { Snapshot(root, path, out, path); }

std::string Describe(const RegistrySnapshot &snapshot);

} // namespace testsupport
