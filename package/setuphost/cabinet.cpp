/*
 * Unpacks a cabinet into a folder by lending FDI a set of C callbacks for memory and file access.
 * ExtractCabinet splits the cabinet path for FDICopy, which reads the cabinet through OpenForFdi,
 * ReadForFdi and SeekForFdi and tells Notify about the stored files. Notify checks a name, makes
 * its folders and hands back an open Win32 handle, which FDI fills through WriteForFdi. The
 * Extraction object travels as FDI's user pointer: it carries the destination in, and the names
 * and the reason of a failure out.
 */
#include "cabinet.h"

#include <windows.h>
#include <fcntl.h>
#include <fdi.h>

#include <cstdlib>

#include "files.h"
#include "package_paths.h"
#include "unique_handle.h"

namespace setuphost {
namespace {

// FDI passes back, as char strings, only the paths given to FDICopy: they are UTF-8 here.
FNALLOC(Allocate) { return std::malloc(cb); }
FNFREE(Release) { std::free(pv); }

// FDI keeps an open file as an INT_PTR, so the Win32 handle is cast into it here and cast back by
// the other callbacks. Failure must be -1.
FNOPEN(OpenForFdi) {
    (void)pmode;
    // oflag holds C runtime flags. _O_RDONLY is 0 and cannot be tested for, so the write bits
    // decide.
    bool writing = (oflag & (_O_WRONLY | _O_RDWR)) != 0;
    HANDLE file =
        CreateFileW(Wide(pszFile).c_str(), writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                    nullptr, writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<INT_PTR>(file);
}
FNREAD(ReadForFdi) {
    DWORD done = 0;
    return ReadFile(reinterpret_cast<HANDLE>(hf), pv, cb, &done, nullptr) ? done : static_cast<UINT>(-1);
}
FNWRITE(WriteForFdi) {
    DWORD done = 0;
    return WriteFile(reinterpret_cast<HANDLE>(hf), pv, cb, &done, nullptr) ? done : static_cast<UINT>(-1);
}
FNCLOSE(CloseForFdi) { return CloseHandle(reinterpret_cast<HANDLE>(hf)) ? 0 : -1; }
FNSEEK(SeekForFdi) {
    DWORD method = seektype == SEEK_CUR ? FILE_CURRENT : seektype == SEEK_END ? FILE_END : FILE_BEGIN;
    DWORD position = SetFilePointer(reinterpret_cast<HANDLE>(hf), dist, nullptr, method);
    return position == INVALID_SET_FILE_POINTER ? -1 : static_cast<__LONG32>(position);
}

struct Extraction {
    std::wstring destination;
    std::vector<std::wstring> names;
    std::wstring problem;
};

// An answer of -1 stops FDICopy, which then gives false, so `problem` is set before each one. An
// answer of 0 to fdintCOPY_FILE would skip the file without an error.
FNFDINOTIFY(Notify) {
    auto &extraction = *static_cast<Extraction *>(pfdin->pv);
    switch (fdint) {
    case fdintCOPY_FILE: {
        // Stored names are UTF-8 when the cabinet says so, else in the ANSI code page.
        std::wstring name = Wide(pfdin->psz1, (pfdin->attribs & _A_NAME_IS_UTF) ? CP_UTF8 : CP_ACP);
        // Checked before the join: a stored `..\a.dll` would otherwise land outside the
        // destination.
        if (!IsPlainRelativePath(name)) {
            extraction.problem = L"the cabinet holds a name outside its folder: " + name;
            return -1;
        }
        std::wstring path = extraction.destination + name;
        std::vector<std::wstring> created;
        std::wstring folder = ParentFolder(path);
        if (!CreateFolders(folder, created)) {
            extraction.problem = L"cannot create " + folder;
            return -1;
        }
        cecompat::unique_hfile file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            extraction.problem = L"cannot write " + path;
            return -1;
        }
        extraction.names.push_back(name);
        // FDI owns the file from here and gives it back to CloseForFdi.
        return reinterpret_cast<INT_PTR>(file.release());
    }
    // A finished file comes back through this notification, not through CloseForFdi, so the handle
    // is closed here. TRUE lets FDI go on.
    case fdintCLOSE_FILE_INFO: CloseHandle(reinterpret_cast<HANDLE>(pfdin->hf)); return TRUE;
    case fdintNEXT_CABINET: extraction.problem = L"the package spans several cabinets"; return -1;
    default: return 0;
    }
}

} // namespace

bool ExtractCabinet(const std::wstring &cabinet, const std::wstring &destination, std::vector<std::wstring> &names,
                    std::wstring &problem) {
    ERF error = {};
    cecompat::unique_fdi fdi(
        FDICreate(Allocate, Release, OpenForFdi, ReadForFdi, WriteForFdi, CloseForFdi, SeekForFdi, cpuUNKNOWN, &error));
    if (!fdi) {
        problem = L"the cabinet library cannot start";
        return false;
    }
    // FDI joins folder and name as they are: the folder keeps its trailing backslash.
    wchar_t full[MAX_PATH * 4];
    wchar_t *namePart = nullptr;
    DWORD length = GetFullPathNameW(cabinet.c_str(), MAX_PATH * 4, full, &namePart);
    // When the path does not fit, the length is the buffer size needed. namePart is null for a
    // path that ends in a backslash, since that names no file.
    if (length == 0 || length >= MAX_PATH * 4 || namePart == nullptr) {
        problem = L"no such cabinet: " + cabinet;
        return false;
    }
    std::string name = Utf8(namePart);
    // `C:\pkg\app.cab` splits into the folder `C:\pkg\` and the name `app.cab`.
    std::string folder = Utf8(std::wstring_view(full, static_cast<size_t>(namePart - full)));
    Extraction extraction{destination, {}, {}};
    if (!FDICopy(fdi.get(), name.data(), folder.data(), 0, Notify, nullptr, &extraction)) {
        problem = extraction.problem.empty() ? L"not a readable cabinet: " + cabinet : extraction.problem;
        return false;
    }
    names = std::move(extraction.names);
    return true;
}

} // namespace setuphost
