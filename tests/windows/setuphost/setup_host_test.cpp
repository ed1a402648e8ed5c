// The setup host end to end under Wine: real cabinets made with gcab, extracted through
// cabinet.dll, _setup.xml read with MSXML, and the recording setup library as the
// package's setup library.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "programs.h"
#include "registry_fixtures.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::ReadLines;

// The same path is spelled out in InstallExitLine, in the expected Install_Init lines and in the
// obstacle paths of the failure table, so they change together. It must stay below
// C:\setuphost-test, the one tree SetUp deletes.
const std::wstring kInstallDir = L"C:\\setuphost-test\\app";
const std::wstring kRecordKey = L"Software\\Apps\\Setup Host Test";
const std::wstring kProductKey = L"Software\\SetupHostTest\\Product";
const std::wstring kCallLog = L"C:\\setuphost-calls.log";

// Exit codes of the host.
enum { kDone = 0, kUsage = 1, kBadPackage = 2, kCancelled = 4, kNotInstalled = 5, kFailures = 6 };

// True for files and folders alike.
bool Exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The host's records are the machine's.
bool KeyExists(const std::wstring &subkey) { return testsupport::KeyExists(subkey, HKEY_LOCAL_MACHINE); }

// A missing value reads as "(missing)", so a comparison fails with readable text.
std::wstring ReadValue(const std::wstring &subkey, const wchar_t *name) {
    return testsupport::ReadString(subkey, name, HKEY_LOCAL_MACHINE).value_or(L"(missing)");
}

std::wstring Cabinet(const char *name) {
    return BuiltProgram((std::string(SETUP_CABINETS) + "/" + name + ".cab").c_str());
}

// The whole line is compared, so `counters` must name folders, files, keys, values and shortcuts
// in that order. exists=1 is fixed because the folder is there by Install_Exit even when parts of
// the package failed.
std::string InstallExitLine(const std::string &counters) {
    return "Install_Exit hwnd=0 dir=C:\\setuphost-test\\app exists=1 " + counters;
}
const std::string kCleanExit = InstallExitLine("folders=0 files=0 keys=0 values=0 shortcuts=0");

class SetupHost : public ::testing::Test {
protected:
    // Cleaning happens before each test, so one that stopped at a failed ASSERT leaves nothing
    // behind for the next. Folder, keys and log are fixed places on the machine, so two of these
    // tests must not run at once.
    void SetUp() override {
        testsupport::DeleteTree(L"C:\\setuphost-test");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRecordKey.c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\SetupHostTest");
        DeleteFileW(kCallLog.c_str());
        SetEnvironmentVariableW(L"SETUP_RECORDER_LOG", kCallLog.c_str());
        // A null value removes the variable. Without this, an answer set by an earlier test in the
        // same process would carry over.
        SetEnvironmentVariableW(L"SETUP_RECORDER_ANSWER", nullptr);
    }

    // Runs the host with `arguments` from C:\ (a folder of no package) and gives its exit code.
    static int Host(const std::wstring &arguments) {
        return testsupport::RunProgram(
            {.program = BuiltProgram(SETUP_HOST_EXE), .arguments = arguments, .folder = L"C:\\"});
    }
    // `options` is appended straight after the closing quote, so it must begin with a space.
    static int Install(const char *cabinet, const std::wstring &options = L"") {
        return Host(L"\"" + Cabinet(cabinet) + L"\"" + options);
    }
    static int Remove() { return Host(L"--remove \"Setup Host Test\""); }

    // The log grows over all host runs of one test, since only SetUp deletes it. After one
    // installation, entries 0 and 1 are its calls, and the next run starts at entry 2.
    static std::vector<std::string> Calls() { return ReadLines(kCallLog); }

    // Both files, one at the top and one two folders down, must hold exactly the payload's first
    // line. A failed ASSERT leaves only this function; the calling test goes on.
    static void ExpectInstalled() {
        std::string payload = ReadLines(BuiltProgram(SETUP_PAYLOAD)).at(0);
        for (const wchar_t *file : {L"\\readme.txt", L"\\media\\deep\\clip.txt"}) {
            auto lines = ReadLines(kInstallDir + file);
            ASSERT_EQ(lines.size(), 1u) << text::Utf8FromWide(file);
            EXPECT_EQ(lines[0], payload) << text::Utf8FromWide(file);
        }
        EXPECT_TRUE(Exists(kInstallDir + L"\\recorder.dll"));
        EXPECT_EQ(ReadValue(kProductKey, L"InstallDir"), kInstallDir);
        EXPECT_EQ(ReadValue(kProductKey, L"version"), L"1.0");
        EXPECT_EQ(ReadValue(kRecordKey, L"InstallDir"), kInstallDir);
    }

    // Looks at the parent folder and parent key rather than the deepest ones, so an empty folder
    // or key left behind fails too. escaped.txt lies outside the install folder.
    static void ExpectNothingInstalled() {
        EXPECT_FALSE(Exists(L"C:\\setuphost-test"));
        EXPECT_FALSE(Exists(L"C:\\escaped.txt"));
        EXPECT_FALSE(KeyExists(L"Software\\SetupHostTest"));
        EXPECT_FALSE(KeyExists(kRecordKey));
    }
};

// exists goes from 0 in Install_Init to 1 in Install_Exit, which shows the folder was made between
// the two calls.
TEST_F(SetupHost, InstallsFilesNestedFoldersAndKeysBetweenInstallInitAndInstallExit) {
    ASSERT_EQ(Install("basic"), kDone);
    ExpectInstalled();
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "Install_Init hwnd=0 first=1 previous=0 dir=C:\\setuphost-test\\app exists=0", kCleanExit}));
}

TEST_F(SetupHost, RemovalCallsUninstallAroundDeletingOnlyWhatWasInstalled) {
    ASSERT_EQ(Install("basic"), kDone);
    // A file the package did not bring keeps its folder.
    HANDLE user =
        CreateFileW((kInstallDir + L"\\notes.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(user, INVALID_HANDLE_VALUE);
    // The handle was opened without sharing, so it has to be closed before the removal runs.
    CloseHandle(user);

    ASSERT_EQ(Remove(), kDone);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "Uninstall_Init hwnd=0 dir=C:\\setuphost-test\\app exists=1");
    EXPECT_EQ(calls[3], "Uninstall_Exit hwnd=0");
    EXPECT_FALSE(Exists(kInstallDir + L"\\readme.txt"));
    EXPECT_FALSE(Exists(kInstallDir + L"\\recorder.dll"));
    // The media folder goes because nothing foreign is in it, while notes.txt keeps its parent.
    EXPECT_FALSE(Exists(kInstallDir + L"\\media"));
    EXPECT_TRUE(Exists(kInstallDir + L"\\notes.txt"));
    EXPECT_FALSE(KeyExists(L"Software\\SetupHostTest")); // made by the installation, so it goes
    EXPECT_FALSE(KeyExists(kRecordKey));

    // With the record gone, a second removal ends before any library call, so the log stays at
    // four lines.
    EXPECT_EQ(Remove(), kNotInstalled);
    EXPECT_EQ(Calls().size(), 4u);
}

// The second run finds the folder and keys already there, yet they must still count as the
// package's own: a single removal has to clear them, parents included.
TEST_F(SetupHost, SecondInstallationSeesTheFirstAndOneRemovalTakesBoth) {
    ASSERT_EQ(Install("basic"), kDone);
    ASSERT_EQ(Install("basic"), kDone);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "Install_Init hwnd=0 first=1 previous=1 dir=C:\\setuphost-test\\app exists=1");
    ExpectInstalled();

    ASSERT_EQ(Remove(), kDone);
    ExpectNothingInstalled();
}

// A null obstacle means none is placed. The test creates only the install folder, so an obstacle
// must sit directly in it.
struct FailureCase {
    const char *name;
    const char *cabinet;
    const wchar_t *obstacleFile;   // a file where the package needs a folder
    const wchar_t *obstacleFolder; // a folder where the package puts a file
    const char *counters;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class SetupHostFailures : public SetupHost, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetupHostFailures, InstallExitGetsTheFailuresReallyMet) {
    const FailureCase &c = GetParam();
    if (c.obstacleFile || c.obstacleFolder) {
        // CreateDirectoryW makes one level at a time, so the parent comes first. If either is
        // missing, the ASSERT on the obstacle below fails.
        CreateDirectoryW(L"C:\\setuphost-test", nullptr);
        CreateDirectoryW(kInstallDir.c_str(), nullptr);
    }
    if (c.obstacleFile) {
        HANDLE file = CreateFileW(c.obstacleFile, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    if (c.obstacleFolder) { ASSERT_TRUE(CreateDirectoryW(c.obstacleFolder, nullptr)); }

    EXPECT_EQ(Install(c.cabinet), kFailures);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Only the second call is compared, because exists in Install_Init depends on whether the
    // obstacle setup made the folder.
    EXPECT_EQ(calls[1], InstallExitLine(c.counters));
    EXPECT_TRUE(KeyExists(kRecordKey)); // what did install is recorded, for removal
}

// A file named media blocks that folder and clip.txt below it, giving folders=1 and files=1; the
// nested folder deep adds no failure of its own. Names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Met, SetupHostFailures,
    ::testing::Values(FailureCase{"FileWhereAFolderGoes", "basic", L"C:\\setuphost-test\\app\\media", nullptr,
                                  "folders=1 files=1 keys=0 values=0 shortcuts=0"},
                      FailureCase{"FolderWhereAFileGoes", "basic", nullptr, L"C:\\setuphost-test\\app\\readme.txt",
                                  "folders=0 files=1 keys=0 values=0 shortcuts=0"},
                      FailureCase{"KeyAndValueRefusedByTheRegistry", "registry_failures", nullptr, nullptr,
                                  "folders=0 files=0 keys=1 values=3 shortcuts=0"}),
    [](const auto &info) { return std::string(info.param.name); });

// Nothing really fails here, yet the forced shortcuts=2 alone turns the exit code into kFailures.
TEST_F(SetupHost, ForcedCounterReplacesTheOneMet) {
    ASSERT_EQ(Install("basic", L" --force-failed shortcuts=2 --force-failed files=0"), kFailures);
    EXPECT_EQ(Calls().at(1), InstallExitLine("folders=0 files=0 keys=0 values=0 shortcuts=2"));
    ExpectInstalled();
}

// Install_Exit's counters are WORDs: more failures than a WORD holds give its largest value,
// never a count that wrapped to look like success.
TEST_F(SetupHost, CountsOverAWordReachInstallExitAsItsLargestValue) {
    // Cut to 16 bits, 65536 would become 0 and 131073 would become 1. 65535 is the largest value
    // that fits and passes unchanged; folders is not forced and stays 0.
    ASSERT_EQ(Install("basic", L" --force-failed values=65536 --force-failed files=65535 --force-failed keys=4294967295"
                               L" --force-failed shortcuts=131073"),
              kFailures);
    EXPECT_EQ(Calls().at(1), InstallExitLine("folders=0 files=65535 keys=65535 values=65535 shortcuts=65535"));
    ExpectInstalled();
}

TEST_F(SetupHost, UnusableCommandLinesChangeNothing) {
    // 4294967296 is one more than the largest count the previous test passes. The cabinet is a
    // good one each time, so only the option can cause the refusal.
    for (const wchar_t *options :
         {L" --force-failed printers=1", L" --force-failed files=4294967296", L" --force-failed files=-1",
          L" --force-failed files=", L" --force-failed", L" --unknown"})
        EXPECT_EQ(Install("basic", options), kUsage) << text::Utf8FromWide(options);
    EXPECT_EQ(Host(L""), kUsage);
    EXPECT_TRUE(Calls().empty());
    ExpectNothingInstalled();
}

TEST_F(SetupHost, MalformedDocumentOrPackageChangesNothing) {
    for (const char *cabinet : {"not_well_formed", "unknown_element", "unknown_attribute", "escaping_target",
                                "library_not_a_file", "missing_file"}) {
        // SetUp does not run between cabinets, so the checks inside the loop tie any leftover to
        // the cabinet that caused it.
        EXPECT_EQ(Install(cabinet), kBadPackage) << cabinet;
        EXPECT_TRUE(Calls().empty()) << cabinet;
        ExpectNothingInstalled();
    }
    // Not a cabinet at all.
    EXPECT_EQ(Host(L"\"" + BuiltProgram(SETUP_PAYLOAD) + L"\""), kBadPackage);
    // A path that does not exist gives kBadPackage, not kUsage, since the command line itself is
    // well formed.
    EXPECT_EQ(Host(L"\"C:\\no such.cab\""), kBadPackage);
    ExpectNothingInstalled();
}

// A DTD is refused whether or not the parser would fetch what it names: the entity's file
// holds a key that would be written if it were read and used.
TEST_F(SetupHost, DocumentWithADtdNamingExternalResourcesIsRefused) {
    const std::wstring entity = L"C:\\setuphost-entity.xml";
    const char fragment[] =
        "<key path=\"HKLM\\Software\\SetupHostTest\\Entity\"><string name=\"from\" value=\"entity\"/></key>";
    // CREATE_ALWAYS replaces a copy left by an interrupted run, which SetUp does not delete.
    HANDLE file = CreateFileW(entity.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The size leaves out the terminating null, which is not a legal character in XML.
    WriteFile(file, fragment, sizeof(fragment) - 1, &written, nullptr);
    CloseHandle(file);

    for (const char *cabinet : {"external_entity", "external_entity_unused", "external_dtd"}) {
        EXPECT_EQ(Install(cabinet), kBadPackage) << cabinet;
        EXPECT_TRUE(Calls().empty()) << cabinet;
        ExpectNothingInstalled();
    }
    DeleteFileW(entity.c_str());
}

TEST_F(SetupHost, LibraryThatCancelsInstallInitGetsNothingInstalled) {
    SetEnvironmentVariableW(L"SETUP_RECORDER_ANSWER", L"Install_Init");
    EXPECT_EQ(Install("basic"), kCancelled);
    // The single line is Install_Init: after a cancel there, Install_Exit is not called.
    EXPECT_EQ(Calls().size(), 1u);
    ExpectNothingInstalled();
}

TEST_F(SetupHost, LibraryThatAsksToUndoInInstallExitGetsEverythingTakenBack) {
    SetEnvironmentVariableW(L"SETUP_RECORDER_ANSWER", L"Install_Exit");
    EXPECT_EQ(Install("basic"), kCancelled);
    // Both installation calls were made and no uninstall call follows, so taking back does not go
    // through Uninstall_Init or Uninstall_Exit.
    EXPECT_EQ(Calls().size(), 2u);
    ExpectNothingInstalled();
}

TEST_F(SetupHost, LibraryThatCancelsUninstallInitKeepsThePackage) {
    ASSERT_EQ(Install("basic"), kDone);
    SetEnvironmentVariableW(L"SETUP_RECORDER_ANSWER", L"Uninstall_Init");
    EXPECT_EQ(Remove(), kCancelled);
    // Two lines come from the installation and one from Uninstall_Init; Uninstall_Exit is not
    // called. Files, keys and record all stay.
    EXPECT_EQ(Calls().size(), 3u);
    ExpectInstalled();
}

} // namespace
