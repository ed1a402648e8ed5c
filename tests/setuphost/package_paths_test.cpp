// The package's path rules: what a cabinet name, a target, an install folder or a registry
// path may be, so that nothing lands outside the place it was given.
#include <gtest/gtest.h>

#include <string>

#include "package_paths.h"

namespace {

using setuphost::IsDriveRootedFolder;
using setuphost::IsPlainRelativePath;
using setuphost::IsRegistrySubkeyPath;

struct PathCase {
    const wchar_t *path;
    bool plain;
    bool driveRooted;
    bool registry;
};

constexpr PathCase kCases[] = {
    {L"vx7.exe", true, false, true},
    {L"bin\\quillo.exe", true, false, true},
    {L"a b\\c.d\\e", true, false, true},
    {L"C:\\Program Files\\Quillo", false, true, true},
    {L"c:\\x", false, true, true},
    {L"", false, false, false},
    {L"\\Windows\\x.exe", false, false, false},
    {L"bin\\", false, false, false},
    {L"bin\\\\x", false, false, false},
    {L"..\\x", false, false, true},
    {L"bin\\..\\..\\x", false, false, true},
    {L".\\x", false, false, true},
    {L"bin/x", false, false, true},
    {L"C:x", false, false, true},
    {L"C:\\", false, false, false},
    {L"C:\\a\\", false, false, false},
    {L"C:\\a\\..\\b", false, false, true},
    {L"1:\\a", false, false, true},
    {L"\\\\server\\share", false, false, false},
};

TEST(PackagePaths, EachPathIsJudgedByEachRule) {
    for (const auto &c : kCases) {
        std::wstring path = c.path;
        EXPECT_EQ(IsPlainRelativePath(path), c.plain) << std::string(path.begin(), path.end());
        EXPECT_EQ(IsDriveRootedFolder(path), c.driveRooted) << std::string(path.begin(), path.end());
        EXPECT_EQ(IsRegistrySubkeyPath(path), c.registry) << std::string(path.begin(), path.end());
    }
}

} // namespace
