// Path rules of the package (portable): names in the cabinet, targets under the install
// folder and registry paths must stay where they are put.
#pragma once

#include <string_view>

namespace setuphost {

// True for a name made of plain components ("bin\quillo.exe"): not empty, not rooted,
// no drive, no "." or ".." component, no empty component, no forward slash.
bool IsPlainRelativePath(std::wstring_view path);

// True for "C:\folder\...": a drive letter, then plain components, no trailing backslash.
bool IsDriveRootedFolder(std::wstring_view path);

// True for a registry subkey path without an empty level (nothing leading, trailing or
// doubled). Longer levels than the registry takes are its failures, met when written.
bool IsRegistrySubkeyPath(std::wstring_view path);

} // namespace setuphost
