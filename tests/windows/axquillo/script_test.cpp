// A page's script, run by Wine's script host (cscript, a single-threaded apartment reaching
// the free-threaded control through the type-library marshaller): creates the control by
// its ProgID, reads its properties, plays URLs through the real vx7 to the stand-in player,
// notifies and activates the player; texts that are not network URLs start nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "axquillo_support.h"
#include "device.h"

namespace axtest {
namespace {

void WriteText(const std::wstring &path, const std::string &text) {
    cecompat::unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int RunScript(const std::wstring &script, const std::wstring &output) {
    return RunSystemProgram(L"cscript.exe", L"//nologo \"" + script + L"\"", output);
}

// The queued item's text: the log's hex bytes up to the two closing zero bytes.
std::string QueuedItem(const std::string &line) {
    const std::string hex = line.substr(line.find("hex=") + 4);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes.substr(0, bytes.find('\0'));
}

TEST(PageScript, CreatesTheControlPlaysNotifiesAndActivates) {
    testsupport::Device device("axscript");
    ProductKey key(device.folder + L"bin", L"5.0.2");
    Server server;
    ASSERT_EQ(server.registerServer(), S_OK);
    testsupport::StandInPlayer player(device, L"");
    ASSERT_TRUE(player.ready);

    // Uncaught script errors end cscript silently with status 0: every step is checked here.
    const std::wstring script = device.folder + L"page.js";
    WriteText(script, "try {\n"
                      "  var control = new ActiveXObject(\"Quillo.QuilloCtl\");\n"
                      "  WScript.Echo(\"application=\" + control.application);\n"
                      "  WScript.Echo(\"running=\" + control.running);\n"
                      "  control.application = \"ignored\";\n"
                      "  control.Play(\"http://example.com/clip.wmv\");\n"
                      "  control.Play('http://example.com/a\"b c\" -x.wmv');\n"
                      "  control.Notify(42);\n"
                      "  control.Activate();\n"
                      "  WScript.Echo(\"application=\" + control.application);\n"
                      "  WScript.Echo(\"done\");\n"
                      "} catch (e) {\n"
                      "  WScript.Echo(\"error \" + (e.number >>> 0).toString(16) + \" \" + e.message);\n"
                      "  WScript.Quit(1);\n"
                      "}\n");
    const std::wstring output = device.folder + L"cscript.out";
    EXPECT_EQ(RunScript(script, output), 0);
    const auto lines = testsupport::ReadLines(output);
    std::string text;
    for (auto line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += line + "\n";
    }
    EXPECT_EQ(text, "application=Quillo Play/5.0.2\nrunning=1\napplication=Quillo Play/5.0.2\ndone\n");

    const auto log = testsupport::WaitForLines(device.playerLog, [](const auto &l) {
        return testsupport::LinesStartingWith(l, "queue ").size() >= 2 &&
               !testsupport::LinesStartingWith(l, "appmessage ").empty();
    });
    const auto queued = testsupport::LinesStartingWith(log, "queue ");
    ASSERT_EQ(queued.size(), 2u) << "each Play reached the player through vx7 as one item";
    // Play does not wait for vx7: the two processes may reach the player in either order.
    std::vector<std::string> items = {QueuedItem(queued[0]), QueuedItem(queued[1])};
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"http://example.com/a%22b c%22 -x.wmv", "http://example.com/clip.wmv"}));
    EXPECT_EQ(testsupport::LinesStartingWith(log, "appmessage "),
              std::vector<std::string>{"appmessage wParam=6 lParam=42"});
    server.unregisterServer();
}

TEST(PageScript, PlayStartsNothingForTextsThatAreNotNetworkUrls) {
    // vx7.exe is the launch recorder: every start of it is a line in its log.
    testsupport::Device device("axscriptrefuse");
    CopyFileW(testsupport::BuiltProgram(LAUNCH_RECORDER_EXE).c_str(), (device.folder + L"vx7.exe").c_str(), FALSE);
    ProductKey key(device.folder + L"bin", L"5.0.2");
    Server server;
    ASSERT_EQ(server.registerServer(), S_OK);

    // Each refused text must throw E_INVALIDARG into the page; then one URL plays.
    const std::wstring script = device.folder + L"page.js";
    WriteText(script, R"js(var texts = ["", "\\My Documents\\a.mp3", "C:\\windows\\win.ini",
  "\\\\host\\share\\a.mp4", "\\\\.\\pipe\\x", "COM1:",
  "file:///C:/windows/win.ini", "FiLe://host/share/a.mp4", "a.mp4?u=http://x/",
  "\u0000http://x/"];
try {
  var control = new ActiveXObject("Quillo.QuilloCtl");
  for (var i = 0; i < texts.length; ++i) {
    try {
      control.Play(texts[i]);
      WScript.Echo(i + " played");
    } catch (e) {
      WScript.Echo(i + " " + (e.number >>> 0).toString(16));
    }
  }
  control.Play("http://example.com/clip.wmv");
  WScript.Echo("done");
} catch (e) {
  WScript.Echo("error " + (e.number >>> 0).toString(16) + " " + e.message);
  WScript.Quit(1);
}
)js");
    const std::wstring output = device.folder + L"cscript.out";
    EXPECT_EQ(RunScript(script, output), 0);
    std::string text;
    for (auto line : testsupport::ReadLines(output)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += line + "\n";
    }
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += std::to_string(i) + " 80070057\n"; // E_INVALIDARG
    EXPECT_EQ(text, expected + "done\n");

    // RunScript returned once what the script host started had ended: every start has logged.
    const auto launches = device.LaunchLines();
    ASSERT_EQ(launches.size(), 1u) << "only the URL started vx7";
    EXPECT_NE(launches[0].find("vx7.exe\" \"http://example.com/clip.wmv\""), std::string::npos) << launches[0];
    server.unregisterServer();
}

} // namespace
} // namespace axtest
