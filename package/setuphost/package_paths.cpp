/*
 * Checks paths as text, without touching the disk or the registry. The predicates rest on
 * EveryLevel, which splits at backslashes and hands the pieces to a lambda. An empty path yields
 * one empty level there, so it is refused.
 */
#include "package_paths.h"

namespace setuphost {
namespace {

// Calls `check(level)` for each backslash-separated level; false as soon as one fails.
template <typename Check>
bool EveryLevel(std::wstring_view path, Check check) {
    while (true) {
        size_t end = path.find(L'\\');
        if (!check(path.substr(0, end))) return false;
        if (end == std::wstring_view::npos) return true;
        path.remove_prefix(end + 1);
    }
}

} // namespace

bool IsPlainRelativePath(std::wstring_view path) {
    // Windows also takes a forward slash as a separator, which the split at backslashes would
    // miss.
    if (path.find_first_of(L":/") != std::wstring_view::npos) return false;
    return EveryLevel(path, [](std::wstring_view level) { return !level.empty() && level != L"." && level != L".."; });
}

bool IsDriveRootedFolder(std::wstring_view path) {
    // The size test refuses a bare `C:\`, which has no folder after the drive.
    bool drive = path.size() > 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                 path[1] == L':' && path[2] == L'\\';
    return drive && IsPlainRelativePath(path.substr(3));
}

bool IsRegistrySubkeyPath(std::wstring_view path) {
    // Dots pass here, because a registry path gives them no special meaning.
    return EveryLevel(path, [](std::wstring_view level) { return !level.empty(); });
}

} // namespace setuphost
