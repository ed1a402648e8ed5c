// The probe inside vx7, end to end: real media files on C:, the stand-in player and the
// launch recorder as Windows Media Player.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "device.h"
#include "registry_fixtures.h"

using namespace testsupport;

namespace {

enum class To { Player, WindowsMediaPlayer };

struct Item {
    const char *fixture; // under the fixtures' probe folder; null: no file is made
    const char *name;    // the name it gets on C:
    To to;
};

// Playable files go to the player; the others to Windows Media Player for its five
// extensions (in any case), else to the player all the same.
const Item kItems[] = {
    {"asf-plain.wmv", "plain.wmv", To::Player},
    {"asf-encrypted.wmv", "protected.wmv", To::WindowsMediaPlayer},
    {"asf-encrypted.wmv", "protected.ASF", To::WindowsMediaPlayer},
    {"asf-encrypted.wmv", "M\xC3\xBAsica \xE2\x99\xAB.wma", To::WindowsMediaPlayer},
    {"asf-rejected-header.asf", "rejected.asf", To::Player},
    {"mov-alac.mov", "alac.mov", To::Player},
    {"mov-alac.mov", "alac cover.JPG", To::WindowsMediaPlayer},
    {"mp4-esds-qcelp.m4a", "qcelp.png", To::WindowsMediaPlayer},
    {"mp4-aac.mp4", "aac.mp4", To::Player},
    {"mov-free8-first.mov", "free8.wmv", To::Player},
    {"flv-vp6.flv", "vp6.flv", To::Player},
    {"flv-aac.flv", "aac-audio.wmv", To::WindowsMediaPlayer},
    {"flv-mp3-h263.flv", "sorenson.wmv", To::Player},
    {"empty.mp4", "empty.wmv", To::Player},
    {"short.asf", "short.asf", To::Player},
    {nullptr, "missing.wmv", To::Player},
};

std::string QueuedPath(const std::string &line) {
    const auto hex = line.substr(line.find("hex=") + 4);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes.substr(0, bytes.find('\0'));
}

std::string Slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A device with the stand-in player running and the launch recorder where vx7 starts
// Windows Media Player.
struct ProbeDevice : Device {
    explicit ProbeDevice(const std::string &name) : Device(name), player(*this, L"") {
        // An earlier test's recorder may still be running from there and keep the copy out;
        // it is the same program.
        const wchar_t *wmplayer = L"C:\\windows\\wmplayer.exe";
        wmplayerInstalled = CopyFileW(BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), wmplayer, FALSE) != 0 ||
                            GetFileAttributesW(wmplayer) != INVALID_FILE_ATTRIBUTES;
    }
    bool ready() const { return player.ready && wmplayerInstalled; }
    StandInPlayer player;
    bool wmplayerInstalled = false;
};

std::wstring FixturePath(const char *name) {
    return BuiltProgram((std::string(VX7_FIXTURES_DIR) + "/probe/" + name).c_str());
}

const std::string kWindowsMediaPlayer = "C:\\windows\\wmplayer.exe";

struct Destinations {
    std::vector<std::string> player;                            // paths the player got, in order
    std::multiset<std::pair<std::string, std::string>> started; // (program started, path it was given)
};

// Where the items of the runs so far went. RunVx7 returns once vx7 and every program it
// started have ended: the player logged each item while vx7 waited for it, and each start
// has logged its line.
Destinations Observe(const Device &device) {
    Destinations seen;
    for (auto &line : LinesStartingWith(device.PlayerLines(), "queue ")) seen.player.push_back(QueuedPath(line));
    for (auto &line : device.LaunchLines()) {
        const auto exeEnd = line.find(" cwd=");
        const auto quote = line.rfind("\" \"");
        if (line.rfind("exe=", 0) != 0 || exeEnd == std::string::npos || quote == std::string::npos) {
            ADD_FAILURE() << line;
            continue;
        }
        seen.started.emplace(line.substr(4, exeEnd - 4), line.substr(quote + 3, line.size() - quote - 4));
    }
    return seen;
}

TEST(ProbeRouting, UnplayableFilesGoToWindowsMediaPlayerByExtensionEverythingElseToThePlayer) {
    ProbeDevice device("probe");
    ASSERT_TRUE(device.ready());
    const std::string media = text::Utf8FromWide(device.folder) + "media\\";
    CreateDirectoryW(text::WideFromUtf8(media).c_str(), nullptr);

    std::wstring arguments;
    Destinations expected;
    for (const Item &item : kItems) {
        const std::string path = media + item.name;
        if (item.fixture) {
            ASSERT_TRUE(CopyFileW(FixturePath(item.fixture).c_str(), text::WideFromUtf8(path).c_str(), FALSE))
                << item.name;
        }
        arguments += L"\"" + text::WideFromUtf8(path) + L"\" ";
        if (item.to == To::Player) expected.player.push_back(Slashed(path));
        else expected.started.emplace(kWindowsMediaPlayer, path);
    }
    ASSERT_EQ(device.RunVx7(arguments), 0);
    const Destinations seen = Observe(device);
    EXPECT_EQ(seen.player, expected.player);
    EXPECT_EQ(seen.started, expected.started);
}

// What cannot be examined goes to the player: a folder (here one named like media), and
// a protected file that another process holds open without read sharing.
TEST(ProbeRouting, AFolderOrAFileLockedByAnotherProcessGoesToThePlayer) {
    ProbeDevice device("probe-locked");
    ASSERT_TRUE(device.ready());
    const std::string folder = text::Utf8FromWide(device.folder) + "album.wmv";
    const std::string locked = text::Utf8FromWide(device.folder) + "locked.wmv";
    ASSERT_TRUE(CreateDirectoryW(text::WideFromUtf8(folder).c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(FixturePath("asf-encrypted.wmv").c_str(), text::WideFromUtf8(locked).c_str(), FALSE));
    HANDLE holder =
        CreateFileW(text::WideFromUtf8(locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ASSERT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(folder) + L"\" \"" + text::WideFromUtf8(locked) + L"\""), 0);
    CloseHandle(holder);
    // Once the lock is gone the same file is examined and sent away.
    ASSERT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(locked) + L"\""), 0);
    const Destinations seen = Observe(device);
    EXPECT_EQ(seen.player, (std::vector<std::string>{Slashed(folder), Slashed(locked)}));
    EXPECT_EQ(seen.started, (std::multiset<std::pair<std::string, std::string>>{{kWindowsMediaPlayer, locked}}));
}

// With the player's records in place (extension -> player's class -> former class), a
// file the probe sends away goes to its type's former handler, before Windows Media
// Player; a playable file of the same type still goes to the player.
TEST(ProbeRouting, AnUnplayableFileGoesToItsTypesFormerHandlerFirst) {
    ProbeDevice device("probe-former");
    ASSERT_TRUE(device.ready());
    ExtensionGuard wmv{L".wmv"}, mov{L".mov"};
    const std::wstring viewer = device.folder + L"viewer.exe";
    ASSERT_TRUE(CopyFileW(BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), viewer.c_str(), FALSE));
    for (const wchar_t *type : {L"wmv", L"mov"}) {
        SetString(std::wstring(L".") + type, nullptr, std::wstring(L"vx7") + type + L"file");
        SetString(std::wstring(L"vx7") + type + L"file", L"QuilloPrev", L"QuilloProbeFormer");
    }
    SetString(L"QuilloProbeFormer\\Shell\\Open\\Command", nullptr, L"\"" + viewer + L"\" \"%1\"");

    const std::string folder = text::Utf8FromWide(device.folder);
    const std::string protectedWmv = folder + "protected.wmv", plainWmv = folder + "plain.wmv",
                      alacMov = folder + "alac.mov", qcelpPng = folder + "qcelp.png";
    for (auto [fixture, path] : {std::pair{"asf-encrypted.wmv", protectedWmv}, std::pair{"asf-plain.wmv", plainWmv},
                                 std::pair{"mov-alac.mov", alacMov}, std::pair{"mp4-esds-qcelp.m4a", qcelpPng}})
        ASSERT_TRUE(CopyFileW(FixturePath(fixture).c_str(), text::WideFromUtf8(path).c_str(), FALSE)) << path;
    const int exitCode =
        device.RunVx7(L"\"" + text::WideFromUtf8(protectedWmv) + L"\" \"" + text::WideFromUtf8(plainWmv) + L"\" \"" +
                      text::WideFromUtf8(alacMov) + L"\" \"" + text::WideFromUtf8(qcelpPng) + L"\"");
    for (const wchar_t *name : {L"vx7wmvfile", L"vx7movfile", L"QuilloProbeFormer"})
        RegDeleteTreeW(HKEY_CLASSES_ROOT, name);
    ASSERT_EQ(exitCode, 0);

    const Destinations seen = Observe(device);
    EXPECT_EQ(seen.player, std::vector<std::string>{Slashed(plainWmv)});
    EXPECT_EQ(seen.started,
              (std::multiset<std::pair<std::string, std::string>>{{text::Utf8FromWide(viewer), protectedWmv},
                                                                  {text::Utf8FromWide(viewer), alacMov},
                                                                  {kWindowsMediaPlayer, qcelpPng}}));
}

// An item a page may hand over: a serial port or a pipe that exists and that nobody
// writes to. vx7 must not wait on it: the item goes to the player, as a file that cannot
// be opened does, and vx7 ends.
TEST(ProbeRouting, ADeviceOrAPipeGoesToThePlayerWithoutBeingRead) {
    ProbeDevice device("probe-device");
    ASSERT_TRUE(device.ready());
    const std::wstring name = L"vx7-e2e-" + std::to_wstring(GetCurrentProcessId());
    cecompat::unique_hfile pipe(CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX,
                                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe);
    const std::vector<std::string> items = {"\\\\.\\pipe\\" + text::Utf8FromWide(name),
                                            "\\\\?\\pipe\\" + text::Utf8FromWide(name), "COM1:"};
    std::wstring arguments;
    std::vector<std::string> expected;
    for (const std::string &item : items) {
        arguments += L"\"" + text::WideFromUtf8(item) + L"\" ";
        expected.push_back(Slashed(item));
    }
    // A vx7 that waits on the pipe waits for ever: it is ended after the wait, then the pipe
    // breaks.
    const int exitCode = device.RunVx7(arguments);
    pipe.reset();
    EXPECT_EQ(exitCode, 0) << "vx7 waited on a device or a pipe";
    EXPECT_EQ(Observe(device).player, expected);
}

} // namespace
