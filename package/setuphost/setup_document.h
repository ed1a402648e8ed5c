// The package's provisioning document, _setup.xml, read with the platform's XML parser.
//
//   <setup package="NAME" installDir="C:\FOLDER" setupLibrary="CABINET NAME">
//     <file name="CABINET NAME" target="PATH UNDER installDir"/>
//     <key path="HKLM\SUBKEY"><string name="VALUE" value="TEXT"/></key>
//   </setup>
//
// setupLibrary is optional and names one of the files. Any other element, attribute or
// text makes the document malformed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace setuphost {

struct PackageFile {
    std::wstring name;   // in the cabinet
    std::wstring target; // under the install folder
};

struct RegistryString {
    std::wstring name;
    std::wstring value;
};

struct RegistryKey {
    std::wstring path; // as written: "HKLM\Software\..." or "HKCU\..."
    std::vector<RegistryString> strings;
};

struct SetupDocument {
    std::wstring package;
    std::wstring installDir;
    std::wstring setupLibrary; // a file's cabinet name, or empty
    std::vector<PackageFile> files;
    std::vector<RegistryKey> keys;
};

// Parses and checks the document's UTF-8 text (COM must be initialised on this thread).
// Gives false with a reason when it is malformed.
bool ReadSetupDocument(const std::string &utf8, SetupDocument &document, std::wstring &problem);

// Splits "HKLM\sub\key" into its root key and subkey; false for another root or no subkey.
bool SplitRegistryPath(const std::wstring &path, HKEY &root, std::wstring &subkey);

} // namespace setuphost
