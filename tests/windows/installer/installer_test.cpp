// installer.dll under Wine: its four entry points, called as the CAB installer calls them,
// against the real registry. vx7.exe in the install folder is the launch recorder.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cesetup.h"
#include "files.h"
#include "import_patch.h"
#include "programs.h"
#include "registry_fixtures.h"
#include "registry_snapshot.h"
#include "unique_handle.h"

namespace {

using cecompat::unique_hkey;
using testsupport::BuiltProgram;
using testsupport::DeleteKey;
using testsupport::Describe;
using testsupport::KeyExists;
using testsupport::ReadString;
using testsupport::RegistrySnapshot;
using testsupport::SetString;
using testsupport::SetValue;
using testsupport::Snapshot;

// The tests pass this folder to the entry points, while the InstallDir value in the registry may
// name another one. That difference shows which of the two the installer uses for its commands.
const std::wstring kInstallFolder = L"C:\\vx7inst";
const std::wstring kLaunchLog = L"C:\\vx7inst\\launches.log";
const wchar_t kProductKey[] = L"Software\\Quillo\\Player 5";

// One file type as the registry should show it after installation. A null second extension means
// that the type has one extension; a null perceived type means that no such value may exist.
struct ExpectedType {
    const wchar_t *extension;
    const wchar_t *secondExtension;
    const wchar_t *contentType;
    const wchar_t *className;
    const wchar_t *description;
    const wchar_t *perceivedType;
    int saveFolder; // CSIDL
};

const ExpectedType kTypes[] = {
    {L".mp3", L".mp3-drm", L"audio/mp3", L"vx7mp3file", L"MP3 File", L"audio", CSIDL_MYMUSIC},
    {L".m4a", nullptr, L"audio/mp4", L"vx7m4afile", L"MP4 Audio", L"audio", CSIDL_MYMUSIC},
    {L".aa", nullptr, L"audio/audible", L"vx7aafile", L"Audible File", L"audio", CSIDL_MYMUSIC},
    {L".mp4", nullptr, L"video/mp4", L"vx7mp4file", L"MP4 Video", L"video", CSIDL_MYVIDEO},
    {L".flv", nullptr, L"video/flv", L"vx7flvfile", L"Flash Video", L"video", CSIDL_MYVIDEO},
    {L".mov", nullptr, L"video/quicktime", L"vx7movfile", L"QuickTime Movie", L"video", CSIDL_MYVIDEO},
    {L".xspf", nullptr, L"application/xspf", L"vx7xspffile", L"XSPF Playlist", nullptr, CSIDL_PERSONAL},
    {L".jpg", L".jpeg", L"image/jpeg", L"vx7jpgfile", L"JPEG Image", L"image", CSIDL_MYPICTURES},
    {L".png", nullptr, L"image/png", L"vx7pngfile", L"PNG Image", L"image", CSIDL_MYPICTURES},
};

// Lists the extensions of kTypes again, both columns: nine first ones and two second ones. Clean
// and Extensions go by this list, so an extension missing here would be neither removed nor
// compared.
const wchar_t *const kExtensions[] = {L".mp3", L".mp3-drm", L".m4a", L".aa",   L".mp4", L".flv",
                                      L".mov", L".xspf",    L".jpg", L".jpeg", L".png"};
// Class names that the tests use as owners of the extensions before or after the installation. A
// class that a test creates must be listed, or its key would outlive the test and stay out of the
// Classes snapshot.
const wchar_t *const kFormerClasses[] = {L"QuilloTestMp3", L"QuilloTestDrm", L"QuilloTestMp4", L"VX7Viewer",
                                         L"jpegfile",      L"pngfile",       L"OtherViewer"};

// The TRUE makes the shell create the folder if it is missing, so the expected path does not
// depend on whether the folder existed before the test.
std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE);
    return path;
}

void MakeKey(const std::wstring &path, const wchar_t *keyClass = nullptr) {
    SetValue(HKEY_CLASSES_ROOT, path, nullptr, 0, nullptr, 0, keyClass);
}

RegistrySnapshot Extensions() {
    RegistrySnapshot s;
    for (const wchar_t *e : kExtensions) Snapshot(HKEY_CLASSES_ROOT, e, s);
    return s;
}

// Covers the player's own classes as well as the former ones, so one comparison shows both that
// the first are gone and that the second are unchanged.
RegistrySnapshot Classes() {
    RegistrySnapshot s;
    for (const auto &t : kTypes) Snapshot(HKEY_CLASSES_ROOT, t.className, s);
    for (const wchar_t *c : kFormerClasses) Snapshot(HKEY_CLASSES_ROOT, c, s);
    return s;
}

// What restoration gives back: the keys as they were, the existing ones holding the
// player's "Content Type" and "PerceivedType".
RegistrySnapshot AfterRestoration(RegistrySnapshot before) {
    // Writes a string the way a snapshot records it: type 1 is REG_SZ, followed by the bytes in
    // hex with the terminating zero. For "a" this is "type=1 61000000".
    auto text = [](const wchar_t *s) {
        std::wstring w(s);
        return "type=1 " + Hex(w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    };
    for (const auto &t : kTypes)
        for (const wchar_t *e : {t.extension, t.secondExtension}) {
            // The entry ending in a backslash stands for the key itself. Without it the extension
            // did not exist before, and restoration must not leave it behind, so nothing is added
            // to the expectation.
            if (!e || !before.count(std::wstring(e) + L"\\")) continue;
            before[std::wstring(e) + L"|Content Type"] = text(t.contentType);
            if (t.perceivedType) before[std::wstring(e) + L"|PerceivedType"] = text(t.perceivedType);
        }
    return before;
}

// Loads the real installer.dll, finds its entry points and runs them against HKEY_CLASSES_ROOT and
// HKEY_LOCAL_MACHINE. Those places are shared by the whole system, so the keys in question are
// cleared both before and after each test.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first as well removes what a run that was cut short may have left, which would
        // otherwise look like former registrations.
        Clean();
        // An install folder without vx7.exe: the types are taken over, nothing is started.
        SetString(kProductKey, L"InstallDir", L"C:\\Program Files\\Quillo", HKEY_LOCAL_MACHINE);
        CreateDirectoryW(kInstallFolder.c_str(), nullptr);
        // FALSE lets the copy replace a vx7.exe from an earlier test. The path must be free again
        // by then, which is one reason to wait for started programs to end.
        ASSERT_TRUE(
            CopyFileW(BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), (kInstallFolder + L"\\vx7.exe").c_str(), FALSE));
        DeleteFileW(kLaunchLog.c_str());
        // A started program inherits this process's environment, so the variable has to be set
        // before any entry point runs.
        SetEnvironmentVariableW(L"VX7_RECORDER_LOG", kLaunchLog.c_str());
        library_ = LoadLibraryW(BuiltProgram(INSTALLER_DLL).c_str());
        ASSERT_NE(library_, nullptr);
        installInit_ = Proc<pfnINSTALL_INIT>(szINSTALL_INIT);
        installExit_ = Proc<pfnINSTALL_EXIT>(szINSTALL_EXIT);
        uninstallInit_ = Proc<pfnUNINSTALL_INIT>(szUNINSTALL_INIT);
        uninstallExit_ = Proc<pfnUNINSTALL_EXIT>(szUNINSTALL_EXIT);
        ASSERT_TRUE(installInit_ && installExit_ && uninstallInit_ && uninstallExit_);
    }
    void TearDown() override {
        // The library can be null here, because TearDown also runs when an assertion in SetUp
        // stopped it early.
        if (library_) FreeLibrary(library_);
        Clean();
    }

    static void Clean() {
        for (const wchar_t *e : kExtensions) DeleteKey(e);
        for (const auto &t : kTypes) DeleteKey(t.className);
        for (const wchar_t *c : kFormerClasses) DeleteKey(c);
        DeleteKey(kProductKey, HKEY_LOCAL_MACHINE);
    }

    template <typename Function>
    Function Proc(const char *name) {
        // GetProcAddress gives null for a name that the library does not export; the assertion at
        // the end of SetUp catches that before a test calls through it.
        return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(library_, name)));
    }

    // The counters tell the installer how many items failed, so all zeros describe a complete
    // installation. The answer is expected to be "done" even in tests where the installer
    // registers nothing.
    void Install(WORD failedShortcuts = 0) {
        EXPECT_EQ(installExit_(nullptr, kInstallFolder.c_str(), 0, 0, 0, 0, failedShortcuts), codeINSTALL_EXIT_DONE);
    }
    void Uninstall() { EXPECT_EQ(uninstallInit_(nullptr, kInstallFolder.c_str()), codeUNINSTALL_INIT_CONTINUE); }

    // The launches recorded so far, once every program that the installer started has ended
    // (each has then logged its line, and no later one can come from the calls so far).
    std::vector<std::string> Launches() {
        EXPECT_TRUE(started_.WaitUntilAllEnded());
        return testsupport::ReadLines(kLaunchLog);
    }

    // A former class with an open command, a DefaultIcon and a shellex tree of several
    // levels, values of several types and key class strings.
    static void MakeFormerClassWithIconAndHandlers(const std::wstring &name) {
        SetString(name, nullptr, L"Former type");
        SetString(name + L"\\Shell\\Open\\Command", nullptr, L"\"C:\\viewer\\viewer.exe\" \"%1\"");
        const wchar_t icon[] = L"%SystemRoot%\\viewer.dll,-3";
        SetValue(HKEY_CLASSES_ROOT, name + L"\\DefaultIcon", nullptr, REG_EXPAND_SZ, icon, sizeof(icon));
        const DWORD seven = 7;
        SetValue(HKEY_CLASSES_ROOT, name + L"\\DefaultIcon", L"Index", REG_DWORD, &seven, sizeof(seven));
        const std::wstring handler = name + L"\\shellex\\{BB2E617C-0920-11D1-9A0B-00C04FC2D6C1}";
        SetString(handler, nullptr, L"{00000000-1111-2222-3333-444444444444}");
        const BYTE blob[] = {0, 1, 2, 0xFE, 0xFF};
        SetValue(HKEY_CLASSES_ROOT, handler + L"\\Nested\\Deeper", L"Blob", REG_BINARY, blob, sizeof(blob),
                 L"a class string");
        // The literal's own closing zero supplies the second terminator that REG_MULTI_SZ needs: 4
        // + 4 + 1 characters, 18 bytes with sizeof.
        const wchar_t multi[] = L"one\0two\0";
        SetValue(HKEY_CLASSES_ROOT, handler + L"\\Nested", L"Multi", REG_MULTI_SZ, multi, sizeof(multi));
        const ULONGLONG big = 0x1122334455667788ull;
        SetValue(HKEY_CLASSES_ROOT, handler + L"\\Nested", L"Wide", REG_QWORD, &big, sizeof(big));
    }

    pfnINSTALL_INIT installInit_ = nullptr;
    pfnINSTALL_EXIT installExit_ = nullptr;
    pfnUNINSTALL_INIT uninstallInit_ = nullptr;
    pfnUNINSTALL_EXIT uninstallExit_ = nullptr;
    HMODULE library_ = nullptr;
    // Built together with the fixture, before SetUp runs, so it is in place before an entry point
    // can start a program.
    const testsupport::ProgramsStartedFromHere started_;
};

// The suite reaches installer.dll and the launch recorder in any build tree, also one
// whose path is not ASCII.
TEST(InstallerBuildTree, ProgramPathsKeepLettersBeyondAscii) {
    // Two UTF-8 bytes must become the one letter U+00E9 and, in the next case, three bytes must
    // become one character each time. The Unix root appears as drive Z:.
    EXPECT_EQ(testsupport::BuiltProgram("/home/b\xC3\xA9la/build/installer.dll"),
              L"Z:\\home\\b\u00E9la\\build\\installer.dll");
    EXPECT_EQ(testsupport::BuiltProgram("/\xE6\x9E\x84\xE7\xAF\x89/vx7.exe"), L"Z:\\\u6784\u7BC9\\vx7.exe");
}

TEST_F(Installer, RegistersTheNineTypesForVx7InTheInstallFolder) {
    // Replaces the value from SetUp by the same folder written with forward slashes. The commands
    // expected below have backslashes, so the installer must convert them.
    SetString(kProductKey, L"InstallDir", L"C:/Program Files/Quillo", HKEY_LOCAL_MACHINE);
    Install();
    // Both parts need their quotation marks: the folder contains a blank, and the path of an
    // opened file may contain one too.
    const std::wstring command = L"\"C:\\Program Files\\Quillo\\vx7.exe\" \"%1\"";
    for (const ExpectedType &t : kTypes) {
        SCOPED_TRACE(text::Utf8FromWide(t.extension));
        for (const wchar_t *e : {t.extension, t.secondExtension}) {
            if (!e) continue;
            EXPECT_EQ(ReadString(e, nullptr), t.className);
            EXPECT_EQ(ReadString(e, L"Content Type"), t.contentType);
            // A type without a perceived type expects no value at all, which differs from an empty
            // one; .xspf is that case.
            EXPECT_EQ(ReadString(e, L"PerceivedType"),
                      t.perceivedType ? std::optional<std::wstring>(t.perceivedType) : std::nullopt);
        }
        const std::wstring c = t.className;
        EXPECT_EQ(ReadString(c, nullptr), t.description);
        DWORD flags = 0, size = sizeof(flags);
        // The flag limits the read to REG_DWORD, so a value of any other type fails the call
        // instead of passing as a number.
        EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, c.c_str(), L"EditFlags", RRF_RT_REG_DWORD, nullptr, &flags, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(flags, 0x10000u);
        EXPECT_EQ(ReadString(c + L"\\Shell\\Open\\Command", nullptr), command);
        EXPECT_EQ(ReadString(c + L"\\Shell\\DRMOpen\\Command", nullptr), command);
        EXPECT_EQ(ReadString(c + L"\\Shell\\Save\\Save Location", nullptr), SpecialFolder(t.saveFolder));
        // Nothing was there before: no former class is recorded, nothing is copied.
        EXPECT_FALSE(ReadString(c, L"QuilloPrev"));
        EXPECT_FALSE(ReadString(c, L"QuilloPrev2"));
        EXPECT_FALSE(KeyExists(c + L"\\DefaultIcon"));
        EXPECT_FALSE(KeyExists(c + L"\\shellex"));
    }
}

// Prepares a different former state for most types, among them a full former class, a key without
// a default value and two extensions sharing one class. .flv, .xspf and .mp3-drm have no key at
// all, and must have none again at the end.
TEST_F(Installer, RestorationGivesEveryTypeBackAsItWas) {
    MakeFormerClassWithIconAndHandlers(L"QuilloTestMp3");
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    SetString(L".mp3", L"Content Type", L"audio/mpeg");
    SetString(L".mp3", L"Extra", L"kept");
    SetString(L".m4a", L"Content Type", L"audio/x-m4a"); // a key with nothing but a content type
    SetString(L".aa", L"Foo", L"bar");                   // no default value, but more than the type's values
    MakeKey(L".aa\\ShellNew");
    SetString(L"QuilloTestMp4\\Shell\\Open\\Command", nullptr, L"viewer.exe %1");
    SetString(L".mp4", nullptr, L"QuilloTestMp4");
    SetString(L".mov", nullptr, L"VX7Viewer"); // another program's class, whatever its name
    SetString(L"jpegfile\\Shell\\Open\\Command", nullptr, L"C:\\viewer\\pictures.exe %1");
    SetString(L".jpg", nullptr, L"jpegfile");
    SetString(L".jpeg", nullptr, L"jpegfile");
    SetString(L".jpeg", L"Content Type", L"image/pjpeg");
    SetString(L".png", nullptr, L"pngfile");
    // Both snapshots have to be taken before Install, as they are what the state after Uninstall
    // is measured against.
    const RegistrySnapshot extensions = Extensions();
    const RegistrySnapshot formerClasses = Classes();

    Install();
    EXPECT_EQ(ReadString(L"vx7mp3file", L"QuilloPrev"), L"QuilloTestMp3");
    EXPECT_FALSE(ReadString(L"vx7mp3file", L"QuilloPrev2")) << "a new .mp3-drm key had no class to record";
    EXPECT_EQ(ReadString(L"vx7movfile", L"QuilloPrev"), L"VX7Viewer");
    EXPECT_EQ(ReadString(L"vx7jpgfile", L"QuilloPrev"), L"jpegfile");
    EXPECT_EQ(ReadString(L"vx7jpgfile", L"QuilloPrev2"), L"jpegfile");
    EXPECT_EQ(ReadString(L".mp3-drm", nullptr), L"vx7mp3file");
    EXPECT_EQ(ReadString(L".jpeg", nullptr), L"vx7jpgfile");
    for (const wchar_t *copied : {L"DefaultIcon", L"shellex"}) {
        RegistrySnapshot source, copy;
        // The last argument gives both snapshots the same root name, so entries from two different
        // paths can be compared directly.
        Snapshot(HKEY_CLASSES_ROOT, std::wstring(L"QuilloTestMp3\\") + copied, source, copied);
        Snapshot(HKEY_CLASSES_ROOT, std::wstring(L"vx7mp3file\\") + copied, copy, copied);
        source[std::wstring(copied) + L"\\"] = "key class="; // the copied key itself is made without one
        EXPECT_EQ(copy, source) << "copy:\n" << Describe(copy) << "source:\n" << Describe(source);
    }
    // The former class of .mp4 has a command but neither of these subkeys, so there is nothing to
    // copy and no empty key may appear.
    EXPECT_FALSE(KeyExists(L"vx7mp4file\\DefaultIcon"));
    EXPECT_FALSE(KeyExists(L"vx7mp4file\\shellex"));

    Uninstall();
    const RegistrySnapshot restored = Extensions();
    RegistrySnapshot expected = AfterRestoration(extensions);
    // .m4a held nothing but a content type and named no class: its key goes.
    std::erase_if(expected, [](const auto &entry) { return entry.first.starts_with(L".m4a"); });
    EXPECT_EQ(restored, expected) << "after:\n" << Describe(restored) << "before:\n" << Describe(extensions);
    EXPECT_EQ(Classes(), formerClasses) << "the nine classes are gone, the former ones untouched";
    EXPECT_TRUE(KeyExists(L".aa\\ShellNew"));
    EXPECT_FALSE(ReadString(L".aa", nullptr));
    EXPECT_FALSE(KeyExists(L".m4a")) << "a key holding nothing but the type's values goes";
}

// Ownership is judged for each extension by itself: .jpg and .mp3 go back to their former classes
// although their second extensions now belong to another program.
TEST_F(Installer, TypesThatAnotherProgramTookOverAreLeftAlone) {
    SetString(L"jpegfile\\Shell\\Open\\Command", nullptr, L"C:\\viewer\\pictures.exe %1");
    SetString(L".jpg", nullptr, L"jpegfile");
    SetString(L".jpeg", nullptr, L"jpegfile");
    SetString(L".png", nullptr, L"pngfile");
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    Install();
    SetString(L".jpeg", nullptr, L"OtherViewer");    // a second extension, with a recorded class
    SetString(L".mp3-drm", nullptr, L"OtherViewer"); // a second extension, without one
    SetString(L".png", nullptr, L"OtherViewer");     // a first extension
    Uninstall();
    EXPECT_EQ(ReadString(L".jpg", nullptr), L"jpegfile");
    EXPECT_EQ(ReadString(L".jpeg", nullptr), L"OtherViewer");
    EXPECT_EQ(ReadString(L".mp3", nullptr), L"QuilloTestMp3");
    EXPECT_EQ(ReadString(L".mp3-drm", nullptr), L"OtherViewer");
    EXPECT_EQ(ReadString(L".png", nullptr), L"OtherViewer");
    EXPECT_TRUE(KeyExists(L"vx7pngfile")) << "a type taken over keeps its vx7 class";
    // These two classes go although another program took their second extensions, whereas the
    // class of .png stays because its first extension was taken.
    EXPECT_FALSE(KeyExists(L"vx7jpgfile"));
    EXPECT_FALSE(KeyExists(L"vx7mp3file"));
}

// Removal without an earlier installation finds .mp3 naming a class that is not the player's. It
// must leave that key alone and must not create the others while looking at them.
TEST_F(Installer, RestoringTypesThatWereNeverRegisteredCreatesNothing) {
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    const RegistrySnapshot extensions = Extensions();
    Uninstall();
    EXPECT_EQ(Extensions(), extensions) << Describe(Extensions());
    for (const auto &t : kTypes) EXPECT_FALSE(KeyExists(t.className)) << text::Utf8FromWide(t.className);
    EXPECT_EQ(uninstallExit_(nullptr), codeUNINSTALL_EXIT_DONE);
}

// The second installation finds the extensions already naming the player's classes. If it recorded
// those as the former ones, the removal would point the extensions at classes it has just deleted.
TEST_F(Installer, InstallingTwiceThenRemovingOnceGivesEveryTypeBack) {
    MakeFormerClassWithIconAndHandlers(L"QuilloTestMp3");
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    SetString(L".mp3-drm", nullptr, L"QuilloTestDrm");
    SetString(L".jpg", nullptr, L"jpegfile");
    SetString(L".mov", nullptr, L"VX7MOVFILE"); // the player's own class in other letters: never recorded
    // This folder holds the launch recorder as vx7.exe, so here the installations do start a
    // program, unlike with the folder that SetUp registers.
    SetString(kProductKey, L"InstallDir", kInstallFolder, HKEY_LOCAL_MACHINE);
    const RegistrySnapshot extensions = Extensions();
    Install();
    Install();
    EXPECT_EQ(ReadString(L"vx7mp3file", L"QuilloPrev"), L"QuilloTestMp3");
    EXPECT_EQ(ReadString(L"vx7mp3file", L"QuilloPrev2"), L"QuilloTestDrm");
    EXPECT_EQ(ReadString(L"vx7jpgfile", L"QuilloPrev"), L"jpegfile");
    // .jpeg had no key before the installation, so only the first extension of this type has a
    // class to record.
    EXPECT_FALSE(ReadString(L"vx7jpgfile", L"QuilloPrev2"));
    EXPECT_FALSE(ReadString(L"vx7movfile", L"QuilloPrev"));
    // A missing record counts as an empty string and passes; what is ruled out is a record that
    // names one of the player's own classes.
    for (const auto &t : kTypes) EXPECT_FALSE(ReadString(t.className, L"QuilloPrev").value_or(L"").starts_with(L"vx7"));
    Uninstall();
    RegistrySnapshot expected = AfterRestoration(extensions);
    // .mov named no class that could be given back: its key held nothing else and goes.
    std::erase_if(expected, [](const auto &entry) { return entry.first.starts_with(L".mov"); });
    EXPECT_EQ(Extensions(), expected) << Describe(Extensions());
    EXPECT_EQ(Launches().size(), 2u) << "vx7 is started once per installation";
}

TEST_F(Installer, AnyFailedInstallationStepChangesNoTypeAndStartsNothing) {
    SetString(kProductKey, L"InstallDir", kInstallFolder, HKEY_LOCAL_MACHINE);
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    const RegistrySnapshot extensions = Extensions();
    // Sets one counter per call, in the order folders, files, keys, values, shortcuts: for counter
    // 2 the call gets 0, 0, 1, 0, 0. A single failure of any kind must be enough to hold the
    // registration back.
    for (int counter = 0; counter < 5; ++counter) {
        WORD failed[5] = {};
        failed[counter] = 1;
        EXPECT_EQ(installExit_(nullptr, kInstallFolder.c_str(), failed[0], failed[1], failed[2], failed[3], failed[4]),
                  codeINSTALL_EXIT_DONE);
    }
    EXPECT_EQ(Extensions(), extensions);
    for (const auto &t : kTypes) EXPECT_FALSE(KeyExists(t.className));
    EXPECT_TRUE(Launches().empty());
}

TEST_F(Installer, StartsVx7OnceWithNoParametersInTheInstallFolder) {
    SetString(kProductKey, L"InstallDir", kInstallFolder, HKEY_LOCAL_MACHINE);
    Install();
    // Launches waits until the started program has ended; reading the log straight after Install
    // could miss its line.
    auto lines = Launches();
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = "exe=C:\\vx7inst\\vx7.exe cwd=C:\\vx7inst cmdline=\"C:\\vx7inst\\vx7.exe\"";
    // The shell may leave one blank behind the program name when the parameters are empty.
    EXPECT_TRUE(lines[0] == expected || lines[0] == expected + " ") << lines[0];

    // A folder without vx7.exe: setup goes on, with no error dialog in the way.
    SetString(kProductKey, L"InstallDir", L"C:\\vx7inst\\missing", HKEY_LOCAL_MACHINE);
    Install();
    // The log is not cleared in between, so a count of one means that the second installation
    // added no launch.
    EXPECT_EQ(Launches().size(), 1u);
}

// Commands naming vx7.exe anywhere but in the install folder would name a folder every
// program can write to, or no program at all: without a usable folder nothing is taken over.
TEST_F(Installer, WithoutAUsableInstallDirNoTypeIsTakenOverAndVx7IsNotStarted) {
    // 3 + 248 = 251 characters, plus 8 for "\vx7.exe", makes 259, and the terminating zero brings
    // it to MAX_PATH, 260. One character more, the 252 case below, no longer fits.
    const std::wstring fits = L"C:\\" + std::wstring(248, L'a'); // 251 characters: "\vx7.exe" just fits
    const DWORD number = 5;
    // The functions are stored and run later, since each one must set its value after the Clean at
    // the start of its own round.
    struct Case {
        const char *name;
        std::function<void()> setUp;
    } cases[] = {
        {"no value", [] {}},
        {"an empty value", [] { SetString(kProductKey, L"InstallDir", L"", HKEY_LOCAL_MACHINE); }},
        {"a number", [&] { SetValue(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", REG_DWORD, &number, 4); }},
        {"300 characters",
         [] { SetString(kProductKey, L"InstallDir", L"C:\\" + std::wstring(297, L'b'), HKEY_LOCAL_MACHINE); }},
        {"255 characters",
         [] { SetString(kProductKey, L"InstallDir", L"C:\\" + std::wstring(252, L'c'), HKEY_LOCAL_MACHINE); }},
        {"252 characters",
         [] { SetString(kProductKey, L"InstallDir", L"C:\\" + std::wstring(249, L'd'), HKEY_LOCAL_MACHINE); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the InstallDir of the previous round and the one from SetUp; without this the
        // "no value" case would find a usable folder.
        Clean();
        SetString(L".mp3", nullptr, L"QuilloTestMp3");
        const RegistrySnapshot before = Extensions();
        c.setUp();
        Install();
        EXPECT_EQ(Extensions(), before) << Describe(Extensions());
        for (const auto &t : kTypes) EXPECT_FALSE(KeyExists(t.className)) << text::Utf8FromWide(t.className);
        EXPECT_TRUE(Launches().empty());
    }
    // The longest folder that leaves room for the program's name.
    Clean();
    SetString(kProductKey, L"InstallDir", fits, HKEY_LOCAL_MACHINE);
    Install();
    // The folder does not exist on disk. The types are registered all the same, so the installer
    // judges the length of the path here and not its presence.
    EXPECT_EQ(ReadString(L"vx7mp3file\\Shell\\Open\\Command", nullptr), L"\"" + fits + L"\\vx7.exe\" \"%1\"");
}

// Places data on both sides of what a copy accepts: a value of 4096 bytes is kept and one of 5000
// is skipped, a value name of 260 characters is kept and one of 300 is skipped. What is left out
// must not end the copy.
TEST_F(Installer, CopiesSkipWhatIsTooLongAndKeepTheRest) {
    MakeFormerClassWithIconAndHandlers(L"QuilloTestMp3");
    const std::wstring icon = L"QuilloTestMp3\\DefaultIcon";
    const std::vector<BYTE> big(5000, 0x5A), limit(4096, 0x42);
    SetValue(HKEY_CLASSES_ROOT, icon, L"Big", REG_BINARY, big.data(), static_cast<DWORD>(big.size()));
    SetValue(HKEY_CLASSES_ROOT, icon, L"AtTheLimit", REG_BINARY, limit.data(), static_cast<DWORD>(limit.size()));
    const std::wstring longName(300, L'n');
    SetString(icon, longName.c_str(), L"skipped");
    SetString(icon, std::wstring(260, L'k').c_str(), L"kept");
    const std::wstring longClass(300, L'c');
    MakeKey(icon + L"\\WithLongClass", longClass.c_str());
    // Lies in the key whose class string is too long, to show that the key is still made and its
    // values are still copied.
    SetString(icon + L"\\WithLongClass", L"After", L"kept too");
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    Install();

    RegistrySnapshot source, copy;
    Snapshot(HKEY_CLASSES_ROOT, icon, source, L"DefaultIcon");
    Snapshot(HKEY_CLASSES_ROOT, L"vx7mp3file\\DefaultIcon", copy, L"DefaultIcon");
    // The expected copy is the source without the two skipped values; everything else must match
    // entry for entry, so an additional loss would show too.
    source.erase(L"DefaultIcon|Big");
    source.erase(L"DefaultIcon|" + longName);
    source[L"DefaultIcon\\WithLongClass\\"] = "key class="; // the class string alone is dropped
    EXPECT_EQ(copy, source) << "copy:\n" << Describe(copy) << "expected:\n" << Describe(source);
    EXPECT_EQ(ReadString(L"vx7mp3file", L"QuilloPrev"), L"QuilloTestMp3");
}

// The former class could not be given back later if it was not read completely, so such an
// extension keeps its owner. Three cannot be read as a class: .m4a holds a number, and .mov and
// .mp3-drm hold 300 characters.
TEST_F(Installer, ATypeWhoseClassCannotBeReadInFullIsNotTakenOver) {
    const DWORD number = 3;
    SetValue(HKEY_CLASSES_ROOT, L".m4a", nullptr, REG_DWORD, &number, sizeof(number));
    SetString(L".mov", nullptr, std::wstring(300, L'm'));
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    SetString(L".mp3-drm", nullptr, std::wstring(300, L'd'));
    const RegistrySnapshot before = Extensions();
    Install();
    // The first extension of the type is taken over even though the second one, .mp3-drm, cannot
    // be.
    EXPECT_EQ(ReadString(L".mp3", nullptr), L"vx7mp3file");
    RegistrySnapshot untouched;
    for (const wchar_t *e : {L".m4a", L".mov", L".mp3-drm"}) Snapshot(HKEY_CLASSES_ROOT, e, untouched);
    // Looking up with at() also catches additions: an entry that was not there before the
    // installation throws and fails the test.
    for (const auto &[path, entry] : untouched) EXPECT_EQ(before.at(path), entry) << text::Utf8FromWide(path);
    EXPECT_FALSE(ReadString(L"vx7mp3file", L"QuilloPrev2"));
    Uninstall();
    // AfterRestoration assumes that every existing key was taken over and received the type's
    // values. These three keys were not and had no such values to begin with, so both entries are
    // taken out again.
    RegistrySnapshot expected = AfterRestoration(before);
    for (const wchar_t *e : {L".m4a", L".mov", L".mp3-drm"}) {
        expected.erase(std::wstring(e) + L"|Content Type");
        expected.erase(std::wstring(e) + L"|PerceivedType");
    }
    EXPECT_EQ(Extensions(), expected) << Describe(Extensions());
}

// Another program deletes the key being copied once its first subkey is copied: every
// further enumeration of it fails.
struct DeletionDuringCopy {
    // The replacement must have exactly the signature of RegEnumKeyExW, which leaves no way to
    // pass it a context. Its state is therefore static, and a test has to set it before the
    // installer runs.
    static inline decltype(&RegEnumKeyExW) real = nullptr;
    static inline std::wstring deleted; // under HKEY_CLASSES_ROOT, deleted at the first index 1
    static inline int calls = 0;
    static LONG WINAPI Enumerate(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                 LPWSTR keyClass, LPDWORD classLength, PFILETIME written) {
        // A copy that does not end by itself is ended here, so that the test can tell.
        if (++calls > 1000) return ERROR_NO_MORE_ITEMS;
        // Index 1 asks for the second subkey, so the first has been handled by then. Clearing the
        // name makes the deletion happen once and tells the test that this point was reached.
        if (index == 1 && !deleted.empty()) {
            RegDeleteTreeW(HKEY_CLASSES_ROOT, deleted.c_str());
            deleted.clear();
        }
        // The call still goes to the real function after the deletion, so the installer sees the
        // genuine error of a key that is gone.
        return real(key, index, name, nameLength, reserved, keyClass, classLength, written);
    }
};

TEST_F(Installer, ACopyWhoseSourceIsDeletedMeanwhileEnds) {
    // Neither subkey has children, so within this tree it is the enumeration of shellex itself
    // that gets as far as index 1.
    SetString(L"QuilloTestMp3\\shellex\\First", nullptr, L"one");
    SetString(L"QuilloTestMp3\\shellex\\Second", nullptr, L"two");
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    // Lives until the end of the test body, so the import is put back before TearDown frees the
    // library whose table it changed.
    ImportPatch patch(library_, "RegEnumKeyExW", reinterpret_cast<void *>(&DeletionDuringCopy::Enumerate));
    ASSERT_NE(patch.original(), nullptr);
    DeletionDuringCopy::real = reinterpret_cast<decltype(&RegEnumKeyExW)>(patch.original());
    DeletionDuringCopy::deleted = L"QuilloTestMp3\\shellex";
    DeletionDuringCopy::calls = 0;
    Install();
    EXPECT_TRUE(DeletionDuringCopy::deleted.empty()) << "the copy never reached the second subkey";
    // A loop that takes the error for "try the next index" would run up to the cut-off at 1000
    // calls; stopping at the first error stays far below 20.
    EXPECT_LT(DeletionDuringCopy::calls, 20) << "the copy went on enumerating a deleted key";
    // The failed copy is not examined: the type is taken over all the same.
    EXPECT_EQ(ReadString(L".mp3", nullptr), L"vx7mp3file");
    EXPECT_EQ(ReadString(L"vx7mp3file", L"QuilloPrev"), L"QuilloTestMp3");
    for (const auto &t : kTypes) EXPECT_EQ(ReadString(t.extension, nullptr), t.className);
}

// The heap of installer.dll on a device short of memory: requests over a limit fail, and
// so does the first request after the installer opens or creates a chosen key.
struct ShortHeap {
    static inline void *(__cdecl *realMalloc)(size_t) = nullptr;
    static inline decltype(&RegCreateKeyExW) realCreate = nullptr;
    static inline decltype(&RegOpenKeyExW) realOpen = nullptr;
    // The highest possible value means that no request is refused for its size.
    static inline size_t limit = SIZE_MAX;
    static inline std::wstring failAfterKey;
    static inline bool failNext = false;
    // Counts the refused requests. The tests check it to be sure that the shortage really
    // happened, or that it did not.
    static inline int failed = 0;

    static void *__cdecl Malloc(size_t size) {
        // The two conditions last differently: failNext refuses a single request and is then
        // cleared, while the limit goes on refusing every request above it.
        if (size > limit || failNext) {
            failNext = false;
            ++failed;
            return nullptr;
        }
        return realMalloc(size);
    }
    // Reacts to a key directly under HKEY_CLASSES_ROOT, ignoring upper and lower case, and disarms
    // itself at once so that later uses of the same key do not fail again.
    static void Arm(HKEY parent, LPCWSTR name) {
        if (parent == HKEY_CLASSES_ROOT && name && !failAfterKey.empty() && _wcsicmp(name, failAfterKey.c_str()) == 0) {
            failNext = true;
            failAfterKey.clear();
        }
    }
    static LONG WINAPI Create(HKEY parent, LPCWSTR name, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                              LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition) {
        // Arming comes before the real call, so the next request fails whether or not the key
        // could be opened or created.
        Arm(parent, name);
        return realCreate(parent, name, reserved, keyClass, options, access, security, key, disposition);
    }
    static LONG WINAPI Open(HKEY parent, LPCWSTR name, DWORD options, REGSAM access, PHKEY key) {
        Arm(parent, name);
        return realOpen(parent, name, options, access, key);
    }
};

// Runs the installer with its allocation and two registry functions redirected to ShortHeap. The
// patches apply to the imports of installer.dll, so the heap of the test program itself is not
// affected.
class InstallerShortOfMemory : public Installer {
protected:
    void SetUp() override {
        // The base class has to come first, because it loads the library whose imports are patched
        // next.
        Installer::SetUp();
        malloc_.emplace(library_, "malloc", reinterpret_cast<void *>(&ShortHeap::Malloc));
        create_.emplace(library_, "RegCreateKeyExW", reinterpret_cast<void *>(&ShortHeap::Create));
        open_.emplace(library_, "RegOpenKeyExW", reinterpret_cast<void *>(&ShortHeap::Open));
        ASSERT_TRUE(malloc_->original() && create_->original() && open_->original());
        // Until these pointers are set, a call from the installer would be forwarded to a null
        // address, so no entry point may run before this.
        ShortHeap::realMalloc = reinterpret_cast<void *(__cdecl *)(size_t)>(malloc_->original());
        ShortHeap::realCreate = reinterpret_cast<decltype(&RegCreateKeyExW)>(create_->original());
        ShortHeap::realOpen = reinterpret_cast<decltype(&RegOpenKeyExW)>(open_->original());
        // The state is static and survives from one test to the next, so it is put back to "no
        // failures" here.
        ShortHeap::limit = SIZE_MAX;
        ShortHeap::failAfterKey.clear();
        ShortHeap::failNext = false;
        ShortHeap::failed = 0;
    }
    void TearDown() override {
        // The patches write the old addresses back into the library's import table, so they must
        // end before the base class frees the library.
        open_.reset();
        create_.reset();
        malloc_.reset();
        Installer::TearDown();
    }
    // Optional, because the patches need the loaded library and cannot be made together with the
    // fixture; ImportPatch cannot be copied, so emplace builds each one in place.
    std::optional<ImportPatch> malloc_, create_, open_;
};

// Lets one allocation fail during the installation and another during the removal, each in a
// different row, and checks that the rest of the table is still worked through.
TEST_F(InstallerShortOfMemory, AFailedAllocationInOneRowStopsNoOtherRow) {
    SetString(L".mp3", nullptr, L"QuilloTestMp3"); // a name long enough to need the heap when read
    SetString(L".png", nullptr, L"pngfile");
    const RegistrySnapshot before = Extensions();
    ShortHeap::failAfterKey = L".mp3";
    Install();
    // An assertion rather than an expectation: if no request had failed, the checks that follow
    // would prove nothing.
    ASSERT_EQ(ShortHeap::failed, 1);
    EXPECT_EQ(ReadString(L".mp3", nullptr), L"QuilloTestMp3") << "the failed row is left as it was";
    for (const auto &t : kTypes) {
        if (std::wstring(t.extension) != L".mp3") { EXPECT_EQ(ReadString(t.extension, nullptr), t.className); }
    }
    EXPECT_EQ(ReadString(L"vx7pngfile", L"QuilloPrev"), L"pngfile");

    ShortHeap::failAfterKey = L".m4a";
    Uninstall();
    // The counter runs on from the installation, so 2 means one failure in each half.
    ASSERT_EQ(ShortHeap::failed, 2);
    EXPECT_EQ(ReadString(L".m4a", nullptr), L"vx7m4afile") << "the failed row is left as it was";
    EXPECT_TRUE(KeyExists(L"vx7m4afile"));
    EXPECT_EQ(ReadString(L".png", nullptr), L"pngfile");
    // This row failed during the installation, so the extension still names its former class and
    // the removal has nothing to undo.
    EXPECT_EQ(ReadString(L".mp3", nullptr), L"QuilloTestMp3");
    for (const auto &t : kTypes) {
        if (std::wstring(t.extension) != L".m4a") {
            EXPECT_FALSE(KeyExists(t.className)) << text::Utf8FromWide(t.className);
        }
    }
    // The installation created this key and it held nothing else, so a completed row must take it
    // away again.
    EXPECT_FALSE(KeyExists(L".xspf"));
}

// The value is 256 KB and requests above 64 KB are refused. A count of zero therefore shows that
// the installer never asked for a buffer of the value's size, not merely that it coped with the
// refusal.
TEST_F(InstallerShortOfMemory, AValueTooLargeToCopyNeedsNoBufferOfItsSize) {
    MakeFormerClassWithIconAndHandlers(L"QuilloTestMp3");
    const std::vector<BYTE> huge(256 * 1024, 0x33);
    SetValue(HKEY_CLASSES_ROOT, L"QuilloTestMp3\\DefaultIcon", L"Huge", REG_BINARY, huge.data(),
             static_cast<DWORD>(huge.size()));
    SetString(L".mp3", nullptr, L"QuilloTestMp3");
    ShortHeap::limit = 64 * 1024;
    Install();
    EXPECT_EQ(ShortHeap::failed, 0);
    EXPECT_EQ(ReadString(L".mp3", nullptr), L"vx7mp3file");
    RegistrySnapshot source, copy;
    Snapshot(HKEY_CLASSES_ROOT, L"QuilloTestMp3\\DefaultIcon", source, L"DefaultIcon");
    Snapshot(HKEY_CLASSES_ROOT, L"vx7mp3file\\DefaultIcon", copy, L"DefaultIcon");
    // The one value that is too large is missing from the copy, while the other entries of the key
    // must all be there.
    source.erase(L"DefaultIcon|Huge");
    EXPECT_EQ(copy, source) << "copy:\n" << Describe(copy) << "expected:\n" << Describe(source);
    for (const auto &t : kTypes) EXPECT_EQ(ReadString(t.extension, nullptr), t.className);
}

// A record from an earlier installation whose extension names no class now: a removal must
// not point the extension at the class recorded then.
TEST_F(Installer, ARecordOfAnEarlierInstallationGoesWhenTheExtensionNamesNoClass) {
    // Six extensions with a former class each, so that the first installation has a record for
    // every case that is changed afterwards.
    const std::pair<const wchar_t *, const wchar_t *> classes[] = {
        {L".mp3", L"QuilloTestMp3"}, {L".mp3-drm", L"QuilloTestDrm"}, {L".jpg", L"jpegfile"},
        {L".jpeg", L"jpegfile"},     {L".png", L"pngfile"},           {L".mp4", L"QuilloTestMp4"},
    };
    for (const auto &[extension, className] : classes) SetString(extension, nullptr, className);
    Install();
    // The records must exist at this point; otherwise their absence after the second installation
    // would say nothing.
    ASSERT_EQ(ReadString(L"vx7mp3file", L"QuilloPrev"), L"QuilloTestMp3");
    ASSERT_EQ(ReadString(L"vx7mp3file", L"QuilloPrev2"), L"QuilloTestDrm");
    // Other programs change the extensions; the player's classes stay.
    DeleteKey(L".mp3");                   // no key
    SetString(L".mp3-drm", nullptr, L""); // an empty class
    DeleteKey(L".jpg");
    SetString(L".jpg", L"Content Type", L"image/jpeg"); // a key without a default value
    // A null name deletes the default value and leaves the key with the other values that the
    // first installation gave it.
    RegDeleteKeyValueW(HKEY_CLASSES_ROOT, L".jpeg", nullptr);
    SetString(L".png", nullptr, L"OtherViewer"); // another class: recorded instead
    // .mp4 still names the player's class: a second installation keeps the record.
    Install();
    EXPECT_FALSE(ReadString(L"vx7mp3file", L"QuilloPrev"));
    EXPECT_FALSE(ReadString(L"vx7mp3file", L"QuilloPrev2"));
    EXPECT_FALSE(ReadString(L"vx7jpgfile", L"QuilloPrev"));
    EXPECT_FALSE(ReadString(L"vx7jpgfile", L"QuilloPrev2"));
    // The extension names a usable class that is not the player's, so the newer owner replaces
    // pngfile as the one to give back.
    EXPECT_EQ(ReadString(L"vx7pngfile", L"QuilloPrev"), L"OtherViewer");
    EXPECT_EQ(ReadString(L"vx7mp4file", L"QuilloPrev"), L"QuilloTestMp4");
    Uninstall();
    for (const wchar_t *e : {L".mp3", L".mp3-drm", L".jpg", L".jpeg"})
        EXPECT_FALSE(KeyExists(e)) << text::Utf8FromWide(e);
    EXPECT_EQ(ReadString(L".png", nullptr), L"OtherViewer");
    EXPECT_EQ(ReadString(L".mp4", nullptr), L"QuilloTestMp4");
}

// Uses three neighbours under the same parent key to show that packages are removed by their exact
// names, and that the player's present package is not among them.
TEST_F(Installer, InstallInitRemovesEarlierPackagesOfThePlayerOnly) {
    const std::wstring apps = L"Software\\Apps\\";
    for (const wchar_t *package : {L"Quillo Play", L"Quillo Sorvane", L"Other Package"}) {
        // The deep subkey means that a package can be removed only together with everything below
        // it.
        SetString(apps + package + L"\\Files\\Deep", L"Path", L"C:\\x", HKEY_LOCAL_MACHINE);
        SetString(apps + package, L"Instl", L"1", HKEY_LOCAL_MACHINE);
    }
    SetString(apps + L"Quillo Player 5", L"Instl", L"1", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(installInit_(nullptr, TRUE, FALSE, kInstallFolder.c_str()), codeINSTALL_INIT_CONTINUE);
    EXPECT_FALSE(KeyExists(apps + L"Quillo Play", HKEY_LOCAL_MACHINE));
    EXPECT_FALSE(KeyExists(apps + L"Quillo Sorvane", HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(KeyExists(apps + L"Other Package\\Files\\Deep", HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(KeyExists(apps + L"Quillo Player 5", HKEY_LOCAL_MACHINE));
    // Neither package there: the installation goes on all the same.
    EXPECT_EQ(installInit_(nullptr, FALSE, TRUE, kInstallFolder.c_str()), codeINSTALL_INIT_CONTINUE);
    EXPECT_TRUE(KeyExists(apps + L"Other Package", HKEY_LOCAL_MACHINE));
    // Clean does not know these keys, so the test removes what the installer was meant to leave.
    DeleteKey(apps + L"Other Package", HKEY_LOCAL_MACHINE);
    DeleteKey(apps + L"Quillo Player 5", HKEY_LOCAL_MACHINE);
}

} // namespace
