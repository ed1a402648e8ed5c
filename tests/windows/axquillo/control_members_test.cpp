// The control's scriptable members against the real registry, a stand-in player and, as
// vx7.exe, the launch recorder (which logs the exact command line Play produced).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "axquillo_support.h"
#include "device.h"

namespace axtest {
namespace {

using cecompat::unique_bstr;

// The server member is built before SetUp and outlives TearDown, so the control is created and
// released while it still exists. gtest makes a new fixture object for each test, so no control is
// shared between tests.
class Members : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use ctl()
        // without checking it for null.
        control = server.NewControl();
        ASSERT_TRUE(control);
    }
    void TearDown() override {
        // Released by hand because members are destroyed only after TearDown has returned, which
        // would put the release after CoUninitialize.
        control.reset();
        CoUninitialize();
    }
    IQuilloCtl *ctl() { return control.get(); }
    Server server;
    unique_com<IQuilloCtl> control;
};

// The arguments of a logged command line, as the started program's runtime splits them.
std::vector<std::wstring> Arguments(const std::string &launchLine) {
    // The marker " cmdline=" is 9 characters long, so the text after it up to the end of the line
    // is the command line. The marker has to be present and its field has to be the last one.
    const std::wstring commandLine = text::WideFromUtf8(launchLine.substr(launchLine.find(" cmdline=") + 9));
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(commandLine.c_str(), &count);
    // CommandLineToArgvW returns pointers and strings in one block, so the strings are copied out
    // before the single LocalFree. Element 0 is the program.
    std::vector<std::wstring> result(arguments, arguments + count);
    LocalFree(arguments);
    return result;
}

// A device whose vx7.exe is the launch recorder.
struct RecordingDevice : testsupport::Device {
    explicit RecordingDevice(const std::string &name) : testsupport::Device(name) {
        CopyFileW(testsupport::BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), (folder + L"vx7.exe").c_str(), FALSE);
    }
    // The folder ends in a backslash, so "X\" gives "X\bin", while the program expected to start
    // is "X\vx7.exe". Play cuts the last part off, and nothing here creates a bin folder.
    std::wstring RootPath() const { return folder + L"bin"; }
    // Every start so far, once each program that Play started has ended (each has then
    // logged its line, and no later one can come from these calls).
    std::vector<std::string> LaunchesSoFar() const {
        // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(started.WaitUntilAllEnded());
        return LaunchLines();
    }
    testsupport::ProgramsStartedFromHere started;
};

TEST_F(Members, ApplicationIsTheProductNameAndVersion) {
    const std::wstring longest(127, L'7');
    struct Case {
        std::wstring version;
        HRESULT result;
        std::wstring application;
    } cases[] = {
        {L"5.0.2", S_OK, L"Quillo Play/5.0.2"},
        {longest, S_OK, L"Quillo Play/" + longest},
        {L"", S_FALSE, L""}, // no "version" value
    };
    for (const auto &c : cases) {
        ProductKey key(L"", c.version);
        // The marker value is not a real BSTR and must never be freed. The result therefore gets
        // an owner only after S_OK, and the S_FALSE case checks that the marker is still there.
        BSTR sentinel = reinterpret_cast<BSTR>(0x1234);
        BSTR result = sentinel;
        EXPECT_EQ(ctl()->get_application(&result), c.result);
        if (c.result == S_OK) {
            unique_bstr owned(result);
            // Compared by the BSTR's own length, so a terminator wrongly counted into the string
            // would show. A plain C string comparison would stop before it.
            EXPECT_EQ(std::wstring(result, SysStringLen(result)), c.application);
        } else {
            EXPECT_EQ(result, sentinel) << "left untouched";
        }
    }
    EXPECT_EQ(ctl()->get_application(nullptr), E_POINTER);
    EXPECT_EQ(ctl()->get_running(nullptr), E_POINTER);
}

TEST_F(Members, SettersChangeNothing) {
    ProductKey key(L"", L"5.0.2");
    unique_bstr value(SysAllocString(L"other"));
    EXPECT_EQ(ctl()->put_application(value.get()), S_FALSE);
    EXPECT_EQ(ctl()->put_application(nullptr), S_FALSE);
    EXPECT_EQ(ctl()->put_running(1), S_FALSE);
    unique_bstr application;
    EXPECT_EQ(ctl()->get_application(application.put()), S_OK);
    EXPECT_STREQ(application.get(), L"Quillo Play/5.0.2");
    // 7 is neither of the two answers, so reading 0 proves both that the getter wrote the value
    // and that put_running(1) had no effect.
    LONG running = 7;
    EXPECT_EQ(ctl()->get_running(&running), S_OK);
    EXPECT_EQ(running, 0);
}

TEST_F(Members, PlayStartsVx7FromTheProductFolderWithOneQuotedItem) {
    RecordingDevice device("axplay");
    ProductKey key(device.RootPath(), L"5.0.2");
    struct Case {
        std::wstring uri;
        std::wstring item;
    } cases[] = {
        {L"http://example.com/clip.wmv", L"http://example.com/clip.wmv"},
        {L"http://example.com/a b.wmv", L"http://example.com/a b.wmv"},
        {L"RTSP://example.com/live", L"RTSP://example.com/live"},
        // a quote would end the argument and let the page add items of its own
        {L"http://x/a\" \"C:\\evil.exe", L"http://x/a%22 %22C:\\evil.exe"},
        {L"http://x/\"", L"http://x/%22"},
        {L"http://x/\"\" -y \"z", L"http://x/%22%22 -y %22z"},
        // the URI ends at its first NUL
        {std::wstring(L"http://x/a\0\" b", 14), L"http://x/a"},
    };
    size_t launches = 0;
    for (const auto &c : cases) {
        // The explicit length carries the embedded NUL of the last case into the BSTR.
        // SysAllocString would stop there and the rest of the text would never reach Play.
        unique_bstr uri(SysAllocStringLen(c.uri.data(), static_cast<UINT>(c.uri.size())));
        EXPECT_EQ(ctl()->Play(uri.get()), S_OK);
        const auto lines = device.LaunchesSoFar();
        // The list holds every start since the device was made, so case n must find exactly n
        // lines. Waiting after each Play also makes the last line the one that belongs to this
        // case.
        ASSERT_EQ(lines.size(), ++launches);
        const auto &line = lines.back();
        EXPECT_NE(line.find("exe=" + text::Utf8FromWide(device.folder) + "vx7.exe "), std::string::npos) << line;
        // The working directory is logged without the folder's final backslash, so one character
        // is cut off before comparing.
        EXPECT_NE(line.find(" cwd=" + text::Utf8FromWide(device.folder.substr(0, device.folder.size() - 1))),
                  std::string::npos)
            << line;
        const auto arguments = Arguments(line);
        // Program and item make two. A quote that got through unescaped could split the item into
        // more, as in the case with "-y".
        ASSERT_EQ(arguments.size(), 2u) << line;
        EXPECT_EQ(arguments[1], c.item) << line;
        // Splitting gives the same item with or without quotes when it holds no space, so only the
        // raw text can show that the item is quoted in every case.
        EXPECT_NE(line.find("vx7.exe\" \"" + text::Utf8FromWide(c.item) + "\""), std::string::npos) << line;
    }
}

TEST_F(Members, PlayRefusesTextsThatAreNotNetworkUrls) {
    // The control is safe for untrusted pages: vx7 would open any of these as a local file.
    RecordingDevice device("axrefuse");
    const std::wstring texts[] = {
        L"",
        L"\\My Documents\\Music\\song.mp3",
        L"C:\\windows\\win.ini",
        L"\\\\host\\share\\a.mp4",
        L"\\\\.\\pipe\\x",
        L"COM1:",
        L"file:///C:/windows/win.ini",
        L"FILE://host/share/a.mp4",
        L"a.mp4?u=http://x/",
        L"\"http://x/",
        std::wstring(L"\0http://x", 9),
    };
    // A good URL with an empty rootPath gives S_FALSE, as a later test shows. Getting E_INVALIDARG
    // in the first pass therefore proves that the URI is checked first.
    for (const bool withRootPath : {false, true}) {
        ProductKey key(withRootPath ? device.RootPath() : L"", L"5.0.2");
        // The loop variable hides the namespace of the same name, but a name before "::" is looked
        // up among namespaces and types only, so text::Utf8FromWide still works.
        for (const auto &text : texts) {
            unique_bstr uri(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
            EXPECT_EQ(ctl()->Play(uri.get()), E_INVALIDARG)
                << text::Utf8FromWide(text) << (withRootPath ? "" : " (refused before rootPath is read)");
        }
    }
    EXPECT_TRUE(device.LaunchesSoFar().empty()) << "nothing started";
}

TEST_F(Members, PlayWithAHugeUriNeitherCrashesNorSplits) {
    RecordingDevice device("axhuge");
    ProductKey key(device.RootPath(), L"5.0.2");
    // In the second text each quote grows to "%22", so 19 + 100000 characters become 300019.
    // Windows allows 32767 in a command line.
    for (const std::wstring &text :
         {L"http://example.com/" + std::wstring(100000, L'a'), L"http://example.com/" + std::wstring(100000, L'"')}) {
        unique_bstr uri(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
        EXPECT_EQ(ctl()->Play(uri.get()), S_OK);
    }
    // Longer than any command line: the start may fail, which Play does not examine; whatever
    // was started got a single item.
    for (const auto &line : device.LaunchesSoFar()) {
        EXPECT_EQ(Arguments(line).size(), 2u);
    }
}

TEST_F(Members, PlayRefusesUnusableRootPathsAndNullUris) {
    RecordingDevice device("axroot");
    const std::wstring folder = device.folder.substr(0, device.folder.size() - 1);
    // Only a path ending in exactly "\bin" is usable: another case, a trailing backslash or a
    // longer name is refused. The last entry does end that way, but its 3 + 300 + 4 = 307
    // characters exceed MAX_PATH (260).
    const std::wstring rootPaths[] = {L"",
                                      folder + L"\\bin\\",
                                      folder + L"\\Bin",
                                      folder + L"\\binaries",
                                      L"nobackslash",
                                      L"C:\\" + std::wstring(300, L'x') + L"\\bin"};
    unique_bstr uri(SysAllocString(L"http://example.com/a.wmv"));
    for (const auto &rootPath : rootPaths) {
        ProductKey key(rootPath, L"5.0.2");
        EXPECT_EQ(ctl()->Play(uri.get()), S_FALSE) << text::Utf8FromWide(rootPath);
    }
    {
        // With both values empty a good URI would give S_FALSE, so E_INVALIDARG shows that null is
        // tested first. The block ends this key's life before the next one is made.
        ProductKey none(L"", L"");
        EXPECT_EQ(ctl()->Play(nullptr), E_INVALIDARG) << "null before anything else";
    }
    ProductKey key(device.RootPath(), L"5.0.2");
    EXPECT_EQ(ctl()->Play(nullptr), E_INVALIDARG);
    EXPECT_TRUE(device.LaunchesSoFar().empty()) << "nothing started";
}

TEST_F(Members, PlayWithoutVx7StillSucceeds) {
    RecordingDevice device("axnovx7");
    // Removes the copy made by the constructor. The rootPath stays well formed, so Play gets as
    // far as the start itself, whose failure does not change its result.
    DeleteFileW((device.folder + L"vx7.exe").c_str());
    ProductKey key(device.RootPath(), L"5.0.2");
    unique_bstr uri(SysAllocString(L"http://example.com/a.wmv"));
    EXPECT_EQ(ctl()->Play(uri.get()), S_OK);
}

TEST_F(Members, WithoutAPlayerNothingIsPosted) {
    LONG running = 7;
    EXPECT_EQ(ctl()->get_running(&running), S_OK);
    EXPECT_EQ(running, 0);
    // Having no player is reported as S_FALSE, a success code, so a caller testing only for
    // failure does not notice it.
    EXPECT_EQ(ctl()->Notify(42), S_FALSE);
    EXPECT_EQ(ctl()->Activate(), S_FALSE);
}

TEST_F(Members, NotifyPostsAnyValueToTheRunningPlayer) {
    testsupport::Device device("axnotify");
    testsupport::StandInPlayer player(device, L"");
    ASSERT_TRUE(player.ready);
    LONG running = 0;
    EXPECT_EQ(ctl()->get_running(&running), S_OK);
    EXPECT_EQ(running, 1);
    // The values sit on both sides of the signed limit, to show that none is refused or changed on
    // its way to the player.
    const ULONG values[] = {42, 0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (ULONG value : values) EXPECT_EQ(ctl()->Notify(value), S_OK);
    EXPECT_EQ(ctl()->Activate(), S_OK);
    // Notify returns before the player has logged the message, so the log is polled. The condition
    // accepts more lines than expected, and the exact count is asserted afterwards, before any
    // indexing.
    const auto lines = testsupport::WaitForLines(device.playerLog, [&](const auto &l) {
        return testsupport::LinesStartingWith(l, "appmessage ").size() >= std::size(values);
    });
    const auto messages = testsupport::LinesStartingWith(lines, "appmessage ");
    ASSERT_EQ(messages.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        // ULONG prints unsigned, so 0xFFFFFFFF is expected as 4294967295 and not as -1. Messages
        // must also arrive in the order they were posted.
        EXPECT_EQ(messages[i], "appmessage wParam=6 lParam=" + std::to_string(values[i]));
    }
}

} // namespace
} // namespace axtest
