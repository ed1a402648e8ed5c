/*
 * Wraps the Win32 calls for text conversion, folders, whole-file reads and console output that the
 * setup host shares. Where a failure is reported, it is as false or an empty string, and the
 * wording is left to the caller. Folder strings come in two forms: MakeTemporaryFolder and
 * RemoveTree use a trailing backslash, so that names can be appended directly, while ParentFolder
 * and CreateFolders work without one.
 */
#include "files.h"

#include <windows.h>

#include <cstdio>

#include "unique_handle.h"
#include "wide_bridge.h"

namespace setuphost {

std::wstring Wide(std::string_view text, UINT codePage) {
    if (codePage == CP_UTF8) return text::WideFromUtf8(text);
    // A cabinet's names without their UTF-8 mark are in the ANSI code page, which only the
    // platform knows.
    if (text.empty()) return {};
    int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8(std::wstring_view wide) { return text::Utf8FromWide(wide); }

bool SameName(const std::wstring &a, const std::wstring &b) {
    // CSTR_EQUAL is 2 and a result of 0 means that the call failed, so the result cannot serve as
    // a plain truth value.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring ParentFolder(const std::wstring &path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The search from index 3 skips the drive's own backslash. For `C:\a\b` it first stops at 4 and
// gives `C:\a`; the next search finds nothing, so substr takes the whole path as the last level.
// Levels made before a failure stay on disk and in `created`.
bool CreateFolders(const std::wstring &folder, std::vector<std::wstring> &created) {
    // Levels after the drive ("C:\a", "C:\a\b", ...), each made when it is missing.
    for (size_t end = folder.find(L'\\', 3);; end = folder.find(L'\\', end + 1)) {
        std::wstring level = folder.substr(0, end);
        DWORD attributes = GetFileAttributesW(level.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryW(level.c_str(), nullptr)) return false;
            created.push_back(level);
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return false;
        }
        if (end == std::wstring::npos) return true;
    }
}

std::wstring MakeTemporaryFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) return {};
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring folder = std::wstring(base) + L"setuphost-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount() + attempt);
        // CreateDirectoryW fails on a name that is already present, so success proves that the
        // folder is new. A taken name leads to the next attempt.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder + L"\\";
    }
    return {};
}

// Needs the trailing backslash: without it the search pattern would match the folder's siblings.
// Contents go first, because RemoveDirectoryW takes only empty folders.
void RemoveTree(const std::wstring &folder) {
    WIN32_FIND_DATAW entry;
    cecompat::unique_find find(FindFirstFileW((folder + L"*").c_str(), &entry));
    if (find) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(folder + name + L"\\");
            else DeleteFileW((folder + name).c_str());
        } while (FindNextFileW(find.get(), &entry));
    }
    RemoveDirectoryW(folder.c_str());
}

bool ReadWholeFile(const std::wstring &path, std::string &bytes) {
    cecompat::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size;
    // 1 << 24 is 16,777,216 bytes; a file of exactly that size still passes.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (1 << 24)) return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    return ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size();
}

namespace {
void Write(FILE *stream, std::wstring_view text) {
    std::string line = Utf8(text) + "\n";
    fwrite(line.data(), 1, line.size(), stream);
    fflush(stream);
}
} // namespace

void Say(std::wstring_view text) { Write(stdout, text); }
void Complain(std::wstring_view text) { Write(stderr, text); }

} // namespace setuphost
