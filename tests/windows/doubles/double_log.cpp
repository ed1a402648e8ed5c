/*
 * Reads settings from the environment, finds the program's folder and appends lines to a log, for
 * test programs that report what happened to them.
 */
#include "double_log.h"

std::wstring EnvironmentValue(const wchar_t *name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    // Unset, empty and too long all give an empty string, which callers take as "use the default".
    return (n > 0 && n < 32768) ? std::wstring(buffer, n) : std::wstring();
}

std::wstring ModuleFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder.erase(folder.rfind(L'\\') + 1);
    return folder;
}

// Append access without general write access puts each write at the file's current end, also with
// several writers.
LogFile::LogFile(const std::wstring &path)
    : file_(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

void LogFile::Append(const std::string &line) const {
    if (!file_) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Hex(const void *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = static_cast<const uint8_t *>(bytes)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
