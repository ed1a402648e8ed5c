/*
 * Turns Unix build paths into Windows ones, reads logs as lines and deletes folder trees.
 * WaitForLines reads the whole file anew through ReadLines on each round, so its condition sees
 * all lines so far, not only new ones.
 */
#include "files.h"

#include <windows.h>

#include <sstream>
#include <thread>

#include "unique_handle.h"

namespace testsupport {

std::wstring BuiltProgram(std::string_view unixPath) {
    // For example, /build/vx7.exe becomes Z:\build\vx7.exe.
    std::wstring path = L"Z:" + text::WideFromUtf8(unixPath);
    for (auto &c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::vector<std::string> ReadLines(const std::wstring &path) {
    std::vector<std::string> lines;
    // Sharing for writing lets a log be read while the program that writes it still has it open.
    cecompat::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    if (!file) return lines;
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    std::istringstream in(text);
    // A final '\n' adds no empty line, but a last line without one is returned too, even if its
    // writer is not done with it.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> WaitForLines(const std::wstring &path,
                                      const std::function<bool(const std::vector<std::string> &)> &done,
                                      std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto lines = ReadLines(path);
        // The condition is tested before the clock, so even a zero timeout reads and checks once.
        if (done(lines) || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string> &lines, const std::string &prefix) {
    std::vector<std::string> out;
    for (auto &l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

void DeleteTree(const std::wstring &folder) {
    std::wstring prefix = folder;
    // An empty path would become "\" below, the root of the current drive.
    if (prefix.empty()) return;
    if (prefix.back() != L'\\') prefix += L'\\';
    WIN32_FIND_DATAW data;
    cecompat::unique_find find(FindFirstFileW((prefix + L"*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) DeleteTree(prefix + name);
            else DeleteFileW((prefix + name).c_str());
        } while (FindNextFileW(find.get(), &data));
    }
    // Closes the search first, because an open search handle can keep the folder from being
    // removed.
    find.reset();
    RemoveDirectoryW(prefix.c_str());
}

} // namespace testsupport
