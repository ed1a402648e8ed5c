// Taking the nine file types over and giving them back. What restoration needs later is
// recorded in the registry: the former classes as "QuilloPrev" and "QuilloPrev2".
#include <shlobj.h>

#include <vector>

#include "cecompat.h"
#include "folder_placeholder.h"
#include "installer.h"
#include "product_contract_win.h"
#include "unique_handle.h"
#include "ascii_case.h"

namespace {

using cecompat::unique_hkey;
using contract::win::kFormerClass;
using contract::win::kFormerSecondClass;
using contract::win::kRegistryStringChars;
using contract::win::NamesPlayerClass;
using text::EqualsIgnoringAsciiCase;

constexpr wchar_t kContentType[] = L"Content Type";
constexpr wchar_t kPerceivedType[] = L"PerceivedType";

unique_hkey CreateKey(HKEY parent, const wchar_t *name) {
    unique_hkey key;
    RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    return key;
}

unique_hkey OpenKey(HKEY parent, const wchar_t *name, REGSAM access) {
    unique_hkey key;
    RegOpenKeyExW(parent, name, 0, access, key.put());
    return key;
}

enum class StoredString { Missing, Read, Unreadable };

// A string value of at most 256 characters; `text` is empty unless it was read. A value
// that exists but is longer or of another type is Unreadable, never cut.
StoredString ReadString(HKEY key, const wchar_t *valueName, std::wstring &text) {
    wchar_t buffer[kRegistryStringChars] = {};
    text.clear();
    if (SUCCEEDED(RegistryGetString(key, nullptr, valueName, buffer, kRegistryStringChars))) {
        text = buffer;
        return StoredString::Read;
    }
    return RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS
               ? StoredString::Unreadable
               : StoredString::Missing;
}

void WriteExtensionValues(HKEY extension, const FileTypeRow &row) {
    RegistrySetString(extension, nullptr, kContentType, row.contentType);
    if (row.perceivedType) RegistrySetString(extension, nullptr, kPerceivedType, row.perceivedType);
}

// What becomes of a record ("QuilloPrev", "QuilloPrev2") for the class an extension names
// now. One of the table's own classes would lead vx7 back to itself, and a second
// registration must keep what the first one recorded; an extension that names no class has
// nothing to give back, so a record from an earlier installation must not survive it.
enum class FormerClassRecord { Write, Keep, Delete };

FormerClassRecord RecordFor(const std::wstring &formerClass) {
    if (formerClass.empty()) return FormerClassRecord::Delete;
    return IsTableClass(formerClass) ? FormerClassRecord::Keep : FormerClassRecord::Write;
}

// True when the extension key holds nothing but its default value, "Content Type" and
// "PerceivedType": all of it the player's doing or the class it named.
bool HoldsOnlyTypeValues(HKEY extension) {
    DWORD subkeys = 0, values = 0, longestName = 0;
    if (RegQueryInfoKeyW(extension, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &longestName,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    if (subkeys != 0) return false;
    std::vector<wchar_t> name(longestName + 1);
    for (DWORD index = 0; index < values; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumValueW(extension, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        std::wstring_view valueName(name.data(), length);
        if (!valueName.empty() && !EqualsIgnoringAsciiCase(valueName, kContentType) &&
            !EqualsIgnoringAsciiCase(valueName, kPerceivedType))
            return false;
    }
    return true;
}

// An extension without a recorded former class: the key goes when nothing else lives in
// it; otherwise it keeps its other values and subkeys and loses only its default value.
void ForgetExtension(unique_hkey &extension, const wchar_t *name) {
    if (HoldsOnlyTypeValues(extension.get())) {
        extension.reset();
        DeviceRegDeleteKey(HKEY_CLASSES_ROOT, name);
    } else {
        RegDeleteValueW(extension.get(), nullptr);
    }
}

// Gives an extension back only while it still names the player's class.
void RestoreExtension(unique_hkey &extension, const wchar_t *name, const std::wstring &formerClass) {
    std::wstring current;
    ReadString(extension.get(), nullptr, current);
    if (!NamesPlayerClass(current)) return;
    if (!formerClass.empty())
        RegistrySetString(extension.get(), nullptr, nullptr, formerClass.c_str());
    else
        ForgetExtension(extension, name);
}

void RegisterSecondExtension(HKEY classKey, const FileTypeRow &row) {
    unique_hkey second = CreateKey(HKEY_CLASSES_ROOT, row.secondExtension);
    if (!second) return;
    std::wstring formerClass;
    const StoredString read = ReadString(second.get(), nullptr, formerClass);
    if (read == StoredString::Unreadable) return; // could not be given back: left alone
    switch (RecordFor(formerClass)) {
    case FormerClassRecord::Write: RegistrySetString(classKey, nullptr, kFormerSecondClass, formerClass.c_str()); break;
    case FormerClassRecord::Keep: break;
    case FormerClassRecord::Delete: RegDeleteValueW(classKey, kFormerSecondClass); break;
    }
    RegistrySetString(second.get(), nullptr, nullptr, row.className);
    WriteExtensionValues(second.get(), row);
}

std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE)) return {};
    return path;
}

std::wstring FolderOf(FolderPlaceholder placeholder) {
    switch (placeholder) {
    case FolderPlaceholder::Pictures: return SpecialFolder(CSIDL_MYPICTURES);
    case FolderPlaceholder::Music: return SpecialFolder(CSIDL_MYMUSIC);
    case FolderPlaceholder::Video: return SpecialFolder(CSIDL_MYVIDEO);
    case FolderPlaceholder::Documents: return SpecialFolder(CSIDL_PERSONAL);
    case FolderPlaceholder::InstallDir: return InstallFolder();
    }
    return {};
}

std::wstring ExpandFolderPlaceholder(std::wstring_view value) { return ExpandFolderPlaceholderWith(value, FolderOf); }

void SetVerbValue(HKEY shell, const VerbEntry &verb) {
    if (!verb.verb) return;
    const std::wstring expanded = ExpandFolderPlaceholder(verb.value);
    unique_hkey verbKey = CreateKey(shell, verb.verb);
    if (!verbKey) return;
    unique_hkey subkey = CreateKey(verbKey.get(), verb.subkey);
    if (subkey) RegistrySetString(subkey.get(), nullptr, nullptr, expanded.c_str());
}

void RegisterFileType(const FileTypeRow &row) {
    unique_hkey extension = CreateKey(HKEY_CLASSES_ROOT, row.extension);
    if (!extension) return;
    std::wstring formerClass;
    // A former class that cannot be read in full could not be given back: the type stays
    // with it, untouched.
    if (ReadString(extension.get(), nullptr, formerClass) == StoredString::Unreadable) return;
    WriteExtensionValues(extension.get(), row);

    unique_hkey classKey = CreateKey(HKEY_CLASSES_ROOT, row.className);
    if (!classKey) return;
    RegistrySetString(classKey.get(), nullptr, nullptr, row.description);
    RegistrySetDWORD(classKey.get(), nullptr, L"EditFlags", row.editFlags);
    if (unique_hkey shell = CreateKey(classKey.get(), L"Shell")) {
        for (const VerbEntry &verb : row.verbs) SetVerbValue(shell.get(), verb);
    }

    switch (RecordFor(formerClass)) {
    case FormerClassRecord::Write:
        if (unique_hkey former = OpenKey(HKEY_CLASSES_ROOT, formerClass.c_str(), KEY_READ)) {
            CopyRegistryKey(former.get(), L"DefaultIcon", classKey.get(), L"DefaultIcon");
            CopyRegistryKey(former.get(), L"shellex", classKey.get(), L"shellex");
        }
        RegistrySetString(classKey.get(), nullptr, kFormerClass, formerClass.c_str());
        break;
    case FormerClassRecord::Keep: break;
    case FormerClassRecord::Delete: RegDeleteValueW(classKey.get(), kFormerClass); break;
    }
    // Only now does the extension point at the player's class.
    RegistrySetString(extension.get(), nullptr, nullptr, row.className);
    if (row.secondExtension) RegisterSecondExtension(classKey.get(), row);
}

void RestoreFileType(const FileTypeRow &row) {
    // Opened, not created: a type that was never registered gets no key.
    unique_hkey extension = OpenKey(HKEY_CLASSES_ROOT, row.extension, KEY_READ | KEY_WRITE);
    if (!extension) return;
    std::wstring current;
    ReadString(extension.get(), nullptr, current);
    if (!NamesPlayerClass(current)) return; // another program's now

    std::wstring formerClass, formerSecondClass;
    {
        unique_hkey classKey = CreateKey(HKEY_CLASSES_ROOT, row.className);
        if (!classKey) return;
        ReadString(classKey.get(), kFormerClass, formerClass);
        ReadString(classKey.get(), kFormerSecondClass, formerSecondClass);
    }
    RestoreExtension(extension, row.extension, formerClass);
    if (row.secondExtension) {
        if (unique_hkey second = OpenKey(HKEY_CLASSES_ROOT, row.secondExtension, KEY_READ | KEY_WRITE))
            RestoreExtension(second, row.secondExtension, formerSecondClass);
    }
    DeviceRegDeleteKey(HKEY_CLASSES_ROOT, row.className);
}

} // namespace

std::wstring InstallFolder() {
    wchar_t folder[kRegistryStringChars] = {};
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, contract::win::kProductKey, contract::win::kInstallDirValue, folder,
                                 kRegistryStringChars)))
        return {};
    std::wstring path(folder);
    for (wchar_t &c : path)
        if (c == L'/') c = L'\\';
    return path;
}

void RegisterAllFileTypes() noexcept {
    for (const FileTypeRow &row : FileTypeTable) Quietly([&] { RegisterFileType(row); });
}

void RestoreAllFileTypes() noexcept {
    for (const FileTypeRow &row : FileTypeTable) Quietly([&] { RestoreFileType(row); });
}
