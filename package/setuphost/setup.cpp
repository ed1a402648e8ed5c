/*
 * Installs and removes packages. InstallPackage unpacks the cabinet into a temporary folder,
 * checks _setup.xml and the file list, asks the optional setup library, copies files and writes
 * keys, saves the package record and reports the failure counts to the library. RemovePackage
 * reads that record, asks the library and deletes through DeleteInstalled. The PackageRecord links
 * the two: what is not listed in it is not removed later. A setup library must be unloaded before
 * its temporary folder is deleted, so the declaration order of the locals matters.
 */
#include "setup.h"

#include <algorithm>
#include <vector>

#include "cabinet.h"
#include "files.h"
#include "package_record.h"
#include "setup_document.h"
#include "setup_library.h"
#include "unique_handle.h"

namespace setuphost {
namespace {

using cecompat::unique_hkey;

// Extracted cabinet in a temporary folder, removed on every path out.
struct Unpacked {
    std::wstring folder;
    ~Unpacked() {
        if (!folder.empty()) RemoveTree(folder);
    }
};

// Creates the key level by level, appending the levels it made to `created`.
bool CreateKeyPath(const std::wstring &path, unique_hkey &key, std::vector<std::wstring> &created) {
    HKEY root;
    std::wstring subkey;
    if (!SplitRegistryPath(path, root, subkey)) return false;
    // The root part keeps its backslash, so a level can be recorded as a full path.
    // `HKLM\Software\Demo` with the subkey `Software\Demo` gives 18 - 13 = 5, the length of
    // `HKLM\`.
    size_t rootLength = path.size() - subkey.size();
    // RegCreateKeyExW could make all missing levels in one call, but its disposition would tell
    // only about the last one, and removal needs to know every level made.
    for (size_t end = subkey.find(L'\\');; end = subkey.find(L'\\', end + 1)) {
        std::wstring level = subkey.substr(0, end);
        DWORD disposition = 0;
        if (RegCreateKeyExW(root, level.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), &disposition) !=
            ERROR_SUCCESS)
            return false;
        if (disposition == REG_CREATED_NEW_KEY) created.push_back(path.substr(0, rootLength) + level);
        if (end == std::wstring::npos) return true;
    }
}

// A failure is counted and the work goes on. Three files bound for one folder that cannot be made
// count as 1 folder and 3 files, because failedFolders keeps the folder from being tried and
// counted again.
FailureCounts CopyFilesAndKeys(const SetupDocument &document, const std::wstring &unpacked, PackageRecord &record) {
    FailureCounts failed{};
    std::vector<std::wstring> failedFolders;
    for (const auto &file : document.files) {
        std::wstring target = document.installDir + L"\\" + file.target;
        std::wstring folder = ParentFolder(target);
        if (std::find(failedFolders.begin(), failedFolders.end(), folder) != failedFolders.end()) {
            ++failed[kFailedFiles];
            continue;
        }
        // Appends straight to the record, so levels made before a failure are listed for removal
        // too.
        if (!CreateFolders(folder, record.folders)) {
            failedFolders.push_back(folder);
            ++failed[kFailedFolders];
            ++failed[kFailedFiles];
            continue;
        }
        if (!CopyFileW((unpacked + file.name).c_str(), target.c_str(), FALSE)) {
            ++failed[kFailedFiles];
            continue;
        }
        record.files.push_back(target);
        // RemovePackage copies the library from its installed path, so that path is noted only
        // once the file has arrived there.
        if (SameName(file.name, document.setupLibrary)) record.setupLibrary = target;
    }
    for (const auto &key : document.keys) {
        unique_hkey opened;
        if (!CreateKeyPath(key.path, opened, record.keys)) {
            ++failed[kFailedKeys];
            // Without the key none of its strings can be written: a key with 4 strings adds 1 to
            // the failed keys and 4 to the failed values.
            failed[kFailedValues] += key.strings.size();
            continue;
        }
        for (const auto &value : key.strings) {
            if (RegSetValueExW(opened.get(), value.name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE *>(value.value.c_str()),
                               static_cast<DWORD>((value.value.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
                ++failed[kFailedValues];
                continue;
            }
            record.values.push_back({key.path, value.name});
        }
    }
    return failed;
}

// Opens a key by its "HKLM\..." path, giving the root and subkey it splits into.
bool OpenKeyPath(const std::wstring &path, REGSAM access, HKEY &root, std::wstring &subkey, unique_hkey &key) {
    return SplitRegistryPath(path, root, subkey) &&
           RegOpenKeyExW(root, subkey.c_str(), 0, access, key.put()) == ERROR_SUCCESS;
}

// Deletes what the record lists: files, then values, then the keys and folders it made
// (innermost first, and only when nothing else has come to live in them).
void DeleteInstalled(const PackageRecord &record) {
    for (const auto &file : record.files) DeleteFileW(file.c_str());
    for (const auto &value : record.values) {
        HKEY root;
        std::wstring subkey;
        unique_hkey key;
        if (OpenKeyPath(value.keyPath, KEY_SET_VALUE, root, subkey, key))
            RegDeleteValueW(key.get(), value.name.c_str());
    }
    // A child's path is longer than its parent's, so sorting by length, longest first, puts
    // `HKLM\A\B` (8) ahead of `HKLM\A` (6). It sorts a copy, as the record is const.
    auto innermostFirst = [](std::vector<std::wstring> paths) {
        std::sort(paths.begin(), paths.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });
        return paths;
    };
    for (const auto &path : innermostFirst(record.keys)) {
        HKEY root;
        std::wstring subkey;
        unique_hkey key;
        DWORD subkeys = 1, values = 1;
        if (!OpenKeyPath(path, KEY_READ, root, subkey, key) ||
            RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        // A deleted key is not removed until the last handle to it is closed, so this handle goes
        // first.
        key.reset();
        // RegDeleteKeyW refuses a key that has subkeys but not one that has values, so the value
        // count must be tested here.
        if (subkeys == 0 && values == 0) RegDeleteKeyW(root, subkey.c_str());
    }
    for (const auto &folder : innermostFirst(record.folders)) RemoveDirectoryW(folder.c_str());
}

std::wstring CounterText(const FailureCounts &failed) {
    std::wstring text;
    for (int i = 0; i < kCounterCount; ++i)
        text += std::wstring(i ? L" " : L"") + kCounterNames[i] + L"=" + std::to_wstring(failed[i]);
    return text;
}

} // namespace

// The host itself changes nothing outside the temporary folder until installInit has agreed, so
// the returns before that point have nothing to undo. New checks of the package belong in that
// part.
Outcome InstallPackage(const std::wstring &cabinet, const ForcedCounters &forced) {
    Unpacked unpacked{MakeTemporaryFolder()};
    std::wstring problem;
    std::vector<std::wstring> names;
    if (unpacked.folder.empty()) {
        Complain(L"setup: no temporary folder");
        return Outcome::BadPackage;
    }
    if (!ExtractCabinet(cabinet, unpacked.folder, names, problem)) {
        Complain(L"setup: " + problem);
        return Outcome::BadPackage;
    }
    std::string text;
    SetupDocument document;
    if (!ReadWholeFile(unpacked.folder + L"_setup.xml", text)) {
        Complain(L"setup: the cabinet holds no _setup.xml");
        return Outcome::BadPackage;
    }
    if (!ReadSetupDocument(text, document, problem)) {
        Complain(L"setup: malformed _setup.xml: " + problem);
        return Outcome::BadPackage;
    }
    for (const auto &file : document.files) {
        if (std::none_of(names.begin(), names.end(), [&](const auto &name) { return SameName(name, file.name); })) {
            Complain(L"setup: the cabinet lacks " + file.name);
            return Outcome::BadPackage;
        }
    }

    // Declared after `unpacked` and therefore destroyed before it: the library is loaded from that
    // folder, and its file cannot be deleted while it is in use.
    SetupLibrary library;
    if (!document.setupLibrary.empty() &&
        !LoadSetupLibrary(unpacked.folder + document.setupLibrary, library, problem)) {
        Complain(L"setup: " + problem);
        return Outcome::NoSetupLibrary;
    }
    PackageRecord earlier;
    bool previouslyInstalled = ReadPackageRecord(document.package, earlier);
    const wchar_t *installDir = document.installDir.c_str();
    if (library.installInit &&
        library.installInit(nullptr, TRUE, previouslyInstalled, installDir) != codeINSTALL_INIT_CONTINUE) {
        Complain(L"setup: the setup library cancelled the installation");
        return Outcome::Cancelled;
    }

    PackageRecord record;
    record.installDir = document.installDir;
    auto failed = CopyFilesAndKeys(document, unpacked.folder, record);
    if (!WritePackageRecord(document.package, record)) {
        // Without its record the package cannot be removed: a failed key, for Install_Exit.
        Complain(L"setup: cannot write the package record");
        ++failed[kFailedKeys];
    }
    // Replaces the real counts, once the record is written. The test is whether a number was
    // given, not its value: files=0 hides real failures, and files=2 makes a run without failures
    // end in Outcome::Failures.
    for (int i = 0; i < kCounterCount; ++i)
        if (forced[i]) failed[i] = *forced[i];
    if (library.installExit &&
        library.installExit(nullptr, installDir, SaturatedCounter(failed[kFailedFolders]),
                            SaturatedCounter(failed[kFailedFiles]), SaturatedCounter(failed[kFailedKeys]),
                            SaturatedCounter(failed[kFailedValues]),
                            SaturatedCounter(failed[kFailedShortcuts])) == codeINSTALL_EXIT_UNINSTALL) {
        // The library asks to take the installation back: what this run added goes.
        DeleteInstalled(record);
        // A package that was installed before this run keeps its record, so it still counts as
        // installed.
        if (!previouslyInstalled) DeletePackageRecord(document.package);
        Complain(L"setup: the setup library undid the installation");
        return Outcome::Cancelled;
    }
    Say(L"installed \"" + document.package + L"\" in " + document.installDir + L": " +
        std::to_wstring(record.files.size()) + L" files, " + std::to_wstring(record.values.size()) +
        L" values; failed " + CounterText(failed));
    bool anyFailed = std::any_of(failed.begin(), failed.end(), [](FailureCount n) { return n != 0; });
    return anyFailed ? Outcome::Failures : Outcome::Done;
}

Outcome RemovePackage(const std::wstring &package) {
    PackageRecord record;
    // The name must be a single key level, as a backslash would lead to a key further down. The
    // record is read last, when the name has passed both tests.
    if (package.empty() || package.find(L'\\') != std::wstring::npos || !ReadPackageRecord(package, record)) {
        Complain(L"setup: \"" + package + L"\" is not installed");
        return Outcome::NotInstalled;
    }
    // The library is called while its installed file is deleted: a copy is loaded instead.
    Unpacked copy;
    // Declared after `copy`, so that on an early return the library is destroyed before the folder
    // it was loaded from is deleted.
    SetupLibrary library;
    if (!record.setupLibrary.empty()) {
        std::wstring problem;
        copy.folder = MakeTemporaryFolder();
        std::wstring loaded = copy.folder + L"setup.dll";
        // The empty folder is tested first, since `loaded` would then be a bare `setup.dll` in the
        // current directory. A library that cannot be loaded stops the removal before anything is
        // deleted.
        if (copy.folder.empty() || !CopyFileW(record.setupLibrary.c_str(), loaded.c_str(), FALSE) ||
            !LoadSetupLibrary(loaded, library, problem)) {
            Complain(L"setup: cannot load the setup library " + record.setupLibrary);
            return Outcome::NoSetupLibrary;
        }
    }
    if (library.uninstallInit &&
        library.uninstallInit(nullptr, record.installDir.c_str()) != codeUNINSTALL_INIT_CONTINUE) {
        Complain(L"setup: the setup library cancelled the removal");
        return Outcome::Cancelled;
    }
    DeleteInstalled(record);
    DeletePackageRecord(package);
    if (library.uninstallExit) library.uninstallExit(nullptr);
    // Must follow uninstallExit, whose code lies in this module. Unloading it here frees the
    // copied file, so that the temporary folder can be removed on return.
    library.module.reset();
    Say(L"removed \"" + package + L"\"");
    return Outcome::Done;
}

} // namespace setuphost
