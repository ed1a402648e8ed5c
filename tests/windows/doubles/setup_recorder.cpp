// Recording setup library: stands in for the package's setup library and logs each call
// with its arguments, one line per call, to SETUP_RECORDER_LOG:
//   Install_Init hwnd=<h> first=<0|1> previous=<0|1> dir=<folder> exists=<0|1>
//   Install_Exit hwnd=<h> dir=<folder> exists=<0|1> folders=<n> files=<n> keys=<n> values=<n> shortcuts=<n>
//   Uninstall_Init hwnd=<h> dir=<folder> exists=<0|1>
//   Uninstall_Exit hwnd=<h>
// SETUP_RECORDER_ANSWER=<entry point> makes that entry point answer with its cancel code
// (Install_Exit: codeINSTALL_EXIT_UNINSTALL).
#include <windows.h>

#include <string>

#include "cesetup.h"
#include "double_log.h"

namespace {

void Record(const std::string &line) { LogFile(EnvironmentValue(L"SETUP_RECORDER_LOG")).Append(line); }

bool Declines(const wchar_t *entryPoint) { return EnvironmentValue(L"SETUP_RECORDER_ANSWER") == entryPoint; }

std::string Window(HWND hwnd) { return "hwnd=" + std::to_string(reinterpret_cast<UINT_PTR>(hwnd)); }

// The folder, and whether it exists at the time of the call (files come between the calls).
std::string Folder(LPCWSTR dir) {
    if (!dir) return " dir=(none)";
    bool exists = GetFileAttributesW(dir) != INVALID_FILE_ATTRIBUTES;
    return " dir=" + text::Utf8FromWide(dir) + " exists=" + (exists ? "1" : "0");
}

} // namespace

extern "C" {

__declspec(dllexport) codeINSTALL_INIT WINAPI Install_Init(HWND hwnd, BOOL first, BOOL previous, LPCWSTR dir) {
    Record("Install_Init " + Window(hwnd) + " first=" + std::to_string(first) +
           " previous=" + std::to_string(previous) + Folder(dir));
    return Declines(L"Install_Init") ? codeINSTALL_INIT_CANCEL : codeINSTALL_INIT_CONTINUE;
}

__declspec(dllexport) codeINSTALL_EXIT WINAPI
    Install_Exit(HWND hwnd, LPCWSTR dir, WORD folders, WORD files, WORD keys, WORD values, WORD shortcuts) {
    Record("Install_Exit " + Window(hwnd) + Folder(dir) + " folders=" + std::to_string(folders) +
           " files=" + std::to_string(files) + " keys=" + std::to_string(keys) + " values=" + std::to_string(values) +
           " shortcuts=" + std::to_string(shortcuts));
    return Declines(L"Install_Exit") ? codeINSTALL_EXIT_UNINSTALL : codeINSTALL_EXIT_DONE;
}

__declspec(dllexport) codeUNINSTALL_INIT WINAPI Uninstall_Init(HWND hwnd, LPCWSTR dir) {
    Record("Uninstall_Init " + Window(hwnd) + Folder(dir));
    return Declines(L"Uninstall_Init") ? codeUNINSTALL_INIT_CANCEL : codeUNINSTALL_INIT_CONTINUE;
}

__declspec(dllexport) codeUNINSTALL_EXIT WINAPI Uninstall_Exit(HWND hwnd) {
    Record("Uninstall_Exit " + Window(hwnd));
    return codeUNINSTALL_EXIT_DONE;
}

} // extern "C"
