// Former handlers end to end: a test build of vx7 whose probe hands every file elsewhere
// reads the association records in Wine's registry and starts the former handler (the
// launch recorder) with the template filled in, or goes on to Windows Media Player or
// the player (both launch recorders too).
#include <gtest/gtest.h>

#include "ascii_case.h"
#include "device.h"
#include "registry_fixtures.h"

using namespace testsupport;

namespace {

const std::wstring kFormerClass = L"QuilloTestFormer";
const std::string kItem = "C:\\media dir\\a b.mp3";

class FormerHandler : public ::testing::Test {
protected:
    void SetUp() override {
        CopyFileW(BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), L"C:\\windows\\wmplayer.exe", FALSE);
        viewerFolder = device.folder + L"Former Viewer\\";
        CreateDirectoryW(viewerFolder.c_str(), nullptr);
        viewer = viewerFolder + L"viewer.exe";
        ASSERT_TRUE(CopyFileW(BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), viewer.c_str(), FALSE));
        // The unquoted form needs a path without blanks.
        bareViewer = device.folder + L"viewer.exe";
        ASSERT_TRUE(CopyFileW(BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), bareViewer.c_str(), FALSE));
    }
    void TearDown() override {
        for (const wchar_t *name : {L"vx7mp3file", L"vx7jpgfile", L"QuilloTestFormer", L"QuilloTestOther"})
            RegDeleteTreeW(HKEY_CLASSES_ROOT, name);
    }

    // Records as registration leaves them: extension -> player's class -> former class.
    void Register(const wchar_t *extension, const wchar_t *playerClass, const std::wstring &commandTemplate) {
        SetString(extension, nullptr, playerClass);
        SetString(playerClass, L"QuilloPrev", kFormerClass);
        SetString(kFormerClass + L"\\Shell\\Open\\Command", nullptr, commandTemplate);
    }

    // The one launch line of routing `item` (RunVx7 returns once what vx7 started has ended:
    // every start has logged its line, and no further one is coming).
    std::string RouteOne(const std::string &item) {
        DeleteFileW(device.launchLog.c_str());
        EXPECT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(item) + L"\""), 0);
        const auto lines = device.LaunchLines();
        EXPECT_EQ(lines.size(), 1u) << item;
        return lines.empty() ? std::string() : lines[0];
    }

    Device device{"former", /*withPlayerExecutable=*/true, VX7_EXE};
    ExtensionGuard mp3{L".mp3"}, jpg{L".jpg"};
    std::wstring viewerFolder, viewer, bareViewer;
};

std::string Field(const std::string &line, const std::string &name, const std::string &next) {
    size_t start = line.find(name + "=");
    if (start == std::string::npos) return {};
    start += name.size() + 1;
    size_t end = next.empty() ? std::string::npos : line.find(" " + next + "=", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Lower(std::string s) {
    for (auto &c : s) c = text::AsciiLower(c);
    return s;
}

TEST_F(FormerHandler, GetsTheFileWithTheTemplateFilledInInTheWindowsFolder) {
    struct Case {
        std::wstring commandTemplate;
        std::string exe;        // the former handler's path
        std::string parameters; // what follows the program on its command line
    } cases[] = {
        {L"\"" + viewer + L"\" \"%1\"", text::Utf8FromWide(viewer), "\"" + kItem + "\""},
        {bareViewer + L" /view %1", text::Utf8FromWide(bareViewer), "/view " + kItem},
        {L"\"" + viewer + L"\"  -a \"%1\" -b", text::Utf8FromWide(viewer), "-a \"" + kItem + "\" -b"},
    };
    for (const Case &c : cases) {
        Register(L".mp3", L"vx7mp3file", c.commandTemplate);
        std::string line = RouteOne(kItem);
        EXPECT_EQ(Field(line, "exe", "cwd"), c.exe) << line;
        EXPECT_EQ(Lower(Field(line, "cwd", "cmdline")), "c:\\windows") << line;
        std::string commandLine = Field(line, "cmdline", "");
        EXPECT_TRUE(commandLine.size() > c.parameters.size() &&
                    commandLine.compare(commandLine.size() - c.parameters.size() - 1, std::string::npos,
                                        " " + c.parameters) == 0)
            << "command line: " << commandLine << "\nexpected parameters: " << c.parameters;
    }
}

TEST_F(FormerHandler, TemplatesThatCannotTakeTheFileSendItOnToMediaPlayerOrThePlayer) {
    const std::wstring vx7 = L"\"" + device.folder + L"vx7.exe\" \"%1\"";
    const std::wstring tooLong = L"\"" + viewer + L"\" " + std::wstring(2500, L'x') + L" \"%1\"";
    for (const std::wstring &commandTemplate : {
             L"\"" + viewer + L"\"",                 // no %1
             L"\"" + viewer + L"\" /x",              // no %1 after the executable
             std::wstring(L"C:\\%1\\viewer.exe /x"), // %1 only in the executable
             L"\"" + viewer + L" %1",                // unclosed quote
             bareViewer,                             // no blank
             vx7,                                    // vx7 itself: no loop
             tooLong,                                // a template of 5,000 bytes
         }) {
        Register(L".jpg", L"vx7jpgfile", commandTemplate);
        Register(L".mp3", L"vx7mp3file", commandTemplate);
        std::string toMediaPlayer = RouteOne("C:\\pictures\\a.JPG");
        EXPECT_EQ(Lower(Field(toMediaPlayer, "exe", "cwd")), "c:\\windows\\wmplayer.exe")
            << text::Utf8FromWide(commandTemplate.substr(0, 200)) << "\n"
            << toMediaPlayer;
        std::string toPlayer = RouteOne(kItem);
        EXPECT_EQ(Field(toPlayer, "exe", "cwd"), text::Utf8FromWide(device.folder) + "bin\\quillo.exe")
            << text::Utf8FromWide(commandTemplate.substr(0, 200)) << "\n"
            << toPlayer;
    }
}

TEST_F(FormerHandler, OnlyThePlayersOwnTypesLeadToAFormerHandler) {
    const std::wstring goodTemplate = L"\"" + viewer + L"\" \"%1\"";
    // An extension naming another program's class, even one with "QuilloPrev".
    Register(L".mp3", L"QuilloTestOther", goodTemplate);
    EXPECT_EQ(Field(RouteOne(kItem), "exe", "cwd"), text::Utf8FromWide(device.folder) + "bin\\quillo.exe");
    // The prefix test is exact: "VX7" is not the player's.
    Register(L".mp3", L"VX7mp3file", goodTemplate);
    EXPECT_EQ(Field(RouteOne(kItem), "exe", "cwd"), text::Utf8FromWide(device.folder) + "bin\\quillo.exe");
    // A former class without Shell\Open\Command.
    Register(L".mp3", L"vx7mp3file", goodTemplate);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (kFormerClass + L"\\Shell\\Open").c_str());
    EXPECT_EQ(Field(RouteOne(kItem), "exe", "cwd"), text::Utf8FromWide(device.folder) + "bin\\quillo.exe");
    // Records that cannot be read whole: never cut, never followed.
    Register(L".mp3", L"vx7mp3file", goodTemplate);
    SetString(L"vx7mp3file", L"QuilloPrev", std::wstring(300, L'q'));
    EXPECT_EQ(Field(RouteOne(kItem), "exe", "cwd"), text::Utf8FromWide(device.folder) + "bin\\quillo.exe")
        << "300-character former class";
    {
        cecompat::unique_hkey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"vx7mp3file", 0, KEY_SET_VALUE, key.put()), ERROR_SUCCESS);
        const DWORD number = 1;
        RegSetValueExW(key.get(), L"QuilloPrev", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), sizeof(number));
    }
    EXPECT_EQ(Field(RouteOne(kItem), "exe", "cwd"), text::Utf8FromWide(device.folder) + "bin\\quillo.exe")
        << "a number as former class";
    Register(L".mp3", L"vx7mp3file", goodTemplate);
    SetString(L".mp3", nullptr, L"vx7" + std::wstring(297, L'c'));
    EXPECT_EQ(Field(RouteOne(kItem), "exe", "cwd"), text::Utf8FromWide(device.folder) + "bin\\quillo.exe")
        << "300-character class";

    // Extensions that are none, or too long for the registry's 256 characters.
    Register(L".mp3", L"vx7mp3file", goodTemplate);
    for (const std::string &item : {std::string("C:\\media.dir\\file"), std::string("C:\\media\\file."),
                                    std::string("C:\\media\\file"), "C:\\media\\a." + std::string(300, 'm')})
        EXPECT_EQ(Field(RouteOne(item), "exe", "cwd"), text::Utf8FromWide(device.folder) + "bin\\quillo.exe") << item;
}

TEST_F(FormerHandler, AFormerHandlerThatCannotStartEndsTheItemQuietly) {
    // Started without the shell's error dialog, and not routed further: the item is done.
    Register(L".jpg", L"vx7jpgfile", L"\"C:\\nowhere\\viewer.exe\" \"%1\"");
    DeleteFileW(device.launchLog.c_str());
    // An error dialog would keep vx7 from ending: it is ended by force after the wait.
    EXPECT_EQ(device.RunVx7(L"\"C:\\pictures\\a.jpg\""), 0);
    EXPECT_TRUE(device.LaunchLines().empty());
}

} // namespace
