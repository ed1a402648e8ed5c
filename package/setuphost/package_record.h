// The package's record, HKLM\Software\Apps\<package>: on the device a package is
// installed while this key exists. It also lists what the host installed, for removal:
//   "InstallDir", "SetupLibrary" (installed path; may be missing)
//   Files\, Folders\, Keys\   one value per file, created folder, created key (its name is the path)
//   Values\                   one REG_MULTI_SZ per key path: the names of the values written there
#pragma once

#include <string>
#include <vector>

namespace setuphost {

struct WrittenValue {
    std::wstring keyPath; // "HKLM\..."
    std::wstring name;
    bool operator==(const WrittenValue &) const = default;
};

struct PackageRecord {
    std::wstring installDir;
    std::wstring setupLibrary;
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    std::vector<std::wstring> keys;
    std::vector<WrittenValue> values;
};

std::wstring PackageRecordKey(const std::wstring &package);
bool ReadPackageRecord(const std::wstring &package, PackageRecord &record);
// Writes the record, keeping what an earlier installation of the package listed.
bool WritePackageRecord(const std::wstring &package, const PackageRecord &record);
bool DeletePackageRecord(const std::wstring &package);

} // namespace setuphost
