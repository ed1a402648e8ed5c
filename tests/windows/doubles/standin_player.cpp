// Stand-in for the player (bin\quillo.exe): the windows, the queue reader and the
// registered messages that vx7 and the browser control rely on, with everything it
// receives written to a log.
//
// Options (or environment variables, for when vx7 starts it with only an item):
//   --log FILE        VX7_PLAYER_LOG    log file (default: quillo.log beside the program)
//   --title TEXT      VX7_PLAYER_TITLE  main window title (default "Quillo Play";
//                                       "Quillo Sorvane" for the other build)
//   --slow MS         VX7_PLAYER_SLOW   sleep this long in each "ZemOpenFiles" before draining
//   --no-drain        VX7_PLAYER_NODRAIN=1  never read the queue (tests fill it up)
//   --ready EVENT                       named event set once the windows exist
// Other arguments are items from the command line.
//
// Log lines:
//   start pid=<pid> cwd=<folder> cmdline=<command line>
//   arg <item>
//   openfiles wParam=<w> lParam=<l> drained=<n>
//   queue len=<bytes> hex=<message bytes in hex>
//   appmessage wParam=<w> lParam=<l>
#include <windows.h>

#include <string>
#include <vector>

#include "cecompat.h"
#include "double_log.h"

namespace {

struct Settings {
    std::wstring log;
    std::wstring title = L"Quillo Play";
    DWORD slowMs = 0;
    bool drain = true;
    std::wstring readyEvent;
    std::vector<std::wstring> items;
};

Settings g_settings;
HANDLE g_queue = nullptr;
UINT g_openFiles = 0;
UINT g_appMessage = 0;

// Opened once: the "ZemOpenFiles" handler runs while vx7 waits for it.
LogFile g_log;

void Log(const std::string &line) { g_log.Append(line); }

int DrainQueue() {
    int drained = 0;
    if (!g_queue || !g_settings.drain) return 0;
    uint8_t buffer[1024];
    DWORD read = 0, flags = 0;
    while (ReadMsgQueue(g_queue, buffer, sizeof(buffer), &read, 0, &flags)) {
        Log("queue len=" + std::to_string(read) + " hex=" + Hex(buffer, read));
        ++drained;
    }
    return drained;
}

LRESULT CALLBACK UtilityProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == g_openFiles && g_openFiles != 0) {
        if (g_settings.slowMs) Sleep(g_settings.slowMs);
        int drained = DrainQueue();
        Log("openfiles wParam=" + std::to_string(wParam) + " lParam=" + std::to_string(lParam) +
            " drained=" + std::to_string(drained));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == g_appMessage && g_appMessage != 0) {
        Log("appmessage wParam=" + std::to_string(wParam) + " lParam=" + std::to_string(lParam));
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void ReadSettings() {
    g_settings.log = ModuleFolder() + L"quillo.log";
    if (auto v = EnvironmentValue(L"VX7_PLAYER_LOG"); !v.empty()) g_settings.log = v;
    if (auto v = EnvironmentValue(L"VX7_PLAYER_TITLE"); !v.empty()) g_settings.title = v;
    if (auto v = EnvironmentValue(L"VX7_PLAYER_SLOW"); !v.empty()) g_settings.slowMs = wcstoul(v.c_str(), nullptr, 10);
    if (EnvironmentValue(L"VX7_PLAYER_NODRAIN") == L"1") g_settings.drain = false;

    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv && i < argc; ++i) {
        std::wstring a = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::wstring(argv[++i]) : std::wstring(); };
        if (a == L"--log") g_settings.log = next();
        else if (a == L"--title") g_settings.title = next();
        else if (a == L"--slow") g_settings.slowMs = wcstoul(next().c_str(), nullptr, 10);
        else if (a == L"--no-drain") g_settings.drain = false;
        else if (a == L"--ready") g_settings.readyEvent = next();
        else g_settings.items.push_back(a);
    }
    LocalFree(argv);
}

HWND MakeWindow(const wchar_t *className, const wchar_t *title, WNDPROC proc, HINSTANCE instance) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    // Hidden top-level windows: the desktop's FindWindowW does not see message-only ones.
    return CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, instance,
                           nullptr);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    ReadSettings();
    g_log = LogFile(g_settings.log);
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    Log("start pid=" + std::to_string(GetCurrentProcessId()) + " cwd=" + text::Utf8FromWide(cwd) +
        " cmdline=" + text::Utf8FromWide(GetCommandLineW()));
    for (auto &item : g_settings.items) Log("arg " + text::Utf8FromWide(item));

    // A second instance hands its items over by logging them, as the real player forwards
    // them to the one already running.
    if (FindWindowW(L"lumivale-utils", nullptr)) return 0;

    MSGQUEUEOPTIONS options = {};
    options.dwSize = sizeof(options);
    options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    options.dwMaxMessages = 3;
    options.cbMaxMessage = 1024;
    options.bReadAccess = TRUE;
    g_queue = CreateMsgQueue(L"vx7.openFiles.queue", &options);

    g_openFiles = RegisterWindowMessageW(L"ZemOpenFiles");
    g_appMessage = RegisterWindowMessageW(L"ZemApplicationMessage");
    HWND main = MakeWindow(L"QuilloStandInMain", g_settings.title.c_str(), MainProc, instance);
    HWND utility = MakeWindow(L"lumivale-utils", L"", UtilityProc, instance);
    if (!main || !utility) {
        Log("error windows could not be created");
        return 2;
    }
    if (!g_settings.readyEvent.empty()) {
        if (HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, g_settings.readyEvent.c_str())) {
            SetEvent(ready);
            // Kept open for the life of the process so the waiter can still find it.
        }
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (g_queue) CloseMsgQueue(g_queue);
    return 0;
}
