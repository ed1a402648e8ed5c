// The Win32 side of self-registration: the script's text from the resource, its
// replacement values, and the registry operations behind the portable script runner.
#include "registration.h"

#include <oleauto.h>

#include <string>

#include "QuilloLib.h"
#include "com_owners.h"
#include "module.h"
#include "registration_script.h"
#include "registry_root_handle.h"
#include "wide_bridge.h"

namespace quillo {
namespace {

using cecompat::RootHandle;
using cecompat::unique_com;
using cecompat::unique_hkey;

using text::WideCopy; // the script's names are views into its text: Win32 wants them terminated

// RegCreateKeyExW opens a key that exists and creates one that doesn't, with any missing parents,
// so registering again over an old registration works.
long CreateKey(void *, rgs::RootKey root, std::u16string_view path) {
    unique_hkey key;
    return RegCreateKeyExW(RootHandle(root), WideCopy(path).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                           nullptr);
}

long SetString(void *, rgs::RootKey root, std::u16string_view path, std::u16string_view name,
               std::u16string_view text) {
    unique_hkey key;
    // This opens and does not create: WriteKey has to call CreateKey for the path first.
    long status = RegOpenKeyExW(RootHandle(root), WideCopy(path).c_str(), 0, KEY_SET_VALUE, key.put());
    if (status != ERROR_SUCCESS) return status;
    const std::wstring value = WideCopy(text);
    const std::wstring valueName = WideCopy(name);
    // An empty name stands for the key's default value, which the API takes as null. The size is
    // in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
    return RegSetValueExW(key.get(), name.empty() ? nullptr : valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

long DeleteValue(void *, rgs::RootKey root, std::u16string_view path, std::u16string_view name) {
    unique_hkey key;
    long status = RegOpenKeyExW(RootHandle(root), WideCopy(path).c_str(), 0, KEY_SET_VALUE, key.put());
    // A key or value that is already gone is what the caller wanted, so unregistering twice, or
    // after a partial registration, does not fail here.
    if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    const std::wstring valueName = WideCopy(name);
    status = RegDeleteValueW(key.get(), name.empty() ? nullptr : valueName.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

long DeleteTree(void *, rgs::RootKey root, std::u16string_view path) {
    const std::wstring key = WideCopy(path);
    // Not found counts as success for both calls, so it makes no difference whether the key was
    // absent at the start or went with its contents.
    const long status = RegDeleteTreeW(RootHandle(root), key.c_str());
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyW.
    const long deleted = RegDeleteKeyW(RootHandle(root), key.c_str());
    return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
}

bool HasSubkeys(HKEY root, const std::wstring &path) {
    unique_hkey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    DWORD subkeys = 0;
    return RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys > 0;
}

long DeleteKeyIfLeaf(void *, rgs::RootKey root, std::u16string_view path) {
    const std::wstring key = WideCopy(path);
    // RegDeleteKeyW refuses a key that has subkeys. Testing first turns that into success, so a
    // key shared with other software stays and is no error. Values alone do not keep a key.
    if (HasSubkeys(RootHandle(root), key)) return ERROR_SUCCESS;
    const long status = RegDeleteKeyW(RootHandle(root), key.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

bool KeyExists(void *, rgs::RootKey root, std::u16string_view path) {
    unique_hkey key;
    return RegOpenKeyExW(RootHandle(root), WideCopy(path).c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The leading null is the context, handed back as the first argument of each function above and
// ignored there.
constexpr rgs::RegistryOperations kRegistry = {
    nullptr, CreateKey, SetString, DeleteValue, DeleteTree, DeleteKeyIfLeaf, KeyExists,
};

HRESULT ModulePath(std::wstring &path) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(ModuleInstance(), buffer, MAX_PATH);
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    // When the path doesn't fit, GetModuleFileNameW cuts it and returns the buffer size, so a
    // length equal to MAX_PATH means a truncated path and not a full one.
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    path.assign(buffer, length);
    return S_OK;
}

// The script puts texts in single quotes, and an apostrophe in a folder name would end the text
// early. C:\Bob's\q.ocx becomes C:\Bob''s\q.ocx, and the tokenizer makes the pair one again.
std::u16string DoubledSingleQuotes(std::wstring_view text) {
    std::u16string doubled;
    for (wchar_t c : text) {
        doubled.push_back(static_cast<char16_t>(c));
        if (c == L'\'') doubled.push_back(u'\'');
    }
    return doubled;
}

// The script resource, through the ANSI code page, with its replacements made and parsed.
HRESULT LoadScript(rgs::Script &script) {
    std::wstring path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    const std::u16string module = DoubledSingleQuotes(path);
    const std::u16string olemisc(text::AsUtf16(std::to_wstring(kOleMiscStatus)));
    const rgs::Replacement replacements[] = {
        {u"Module", module},
        {u"Module_Raw", module},
        {u"APPID", u""},
        {u"OLEMISC", olemisc},
    };

    HRSRC resource = FindResourceW(ModuleInstance(), MAKEINTRESOURCEW(101), L"REGISTRY");
    HGLOBAL loaded = resource ? LoadResource(ModuleInstance(), resource) : nullptr;
    const char *bytes = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
    // The resource's length comes from SizeofResource, as its bytes need not end in a null. The
    // conversion below gets this length and so adds no terminator of its own.
    const int size = resource ? static_cast<int>(SizeofResource(ModuleInstance(), resource)) : 0;
    if (bytes == nullptr || size == 0) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    // The first call measures and the second converts into a string of just that length. char16_t
    // and Windows' wchar_t are both 16 bits wide, which the cast relies on.
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes, size, nullptr, 0);
    std::u16string text(static_cast<size_t>(length), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes, size, reinterpret_cast<wchar_t *>(text.data()), length);

    std::u16string expanded;
    // Variables are expanded before parsing, so an inserted value is read as script text and must
    // already be quoted to suit. Any fault in the script comes out as a plain E_FAIL.
    if (rgs::ExpandVariables(text, replacements, expanded) != rgs::ScriptError::None) return E_FAIL;
    if (rgs::ParseScript(expanded, script) != rgs::ScriptError::None) return E_FAIL;
    return S_OK;
}

} // namespace

HRESULT RegisterControlScript() noexcept {
    rgs::Script script;
    const HRESULT hr = LoadScript(script);
    if (FAILED(hr)) return hr;
    // Status 0 becomes S_OK, and a Win32 error such as 5, access denied, becomes 0x80070005.
    return HRESULT_FROM_WIN32(static_cast<DWORD>(rgs::RegisterScript(script, kRegistry)));
}

HRESULT UnregisterControlScript() noexcept {
    rgs::Script script;
    const HRESULT hr = LoadScript(script);
    if (FAILED(hr)) return hr;
    return HRESULT_FROM_WIN32(static_cast<DWORD>(rgs::UnregisterScript(script, kRegistry)));
}

HRESULT RegisterControlTypeLibrary() noexcept {
    std::wstring path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    unique_com<ITypeLib> library;
    hr = LoadTypeLib(path.c_str(), library.put());
    if (FAILED(hr)) return hr;
    std::wstring helpDirectory = path.substr(0, path.find_last_of(L"\\/:") + 1);
    return RegisterTypeLib(library.get(), path.data(), helpDirectory.data());
}

HRESULT UnregisterControlTypeLibrary() noexcept {
    std::wstring path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    unique_com<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, which would be at odds with the
    // removal that follows.
    hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put());
    if (FAILED(hr)) return hr;
    TLIBATTR *attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    // The attributes belong to the library and are freed by ReleaseTLibAttr, so the fields needed
    // for the last call are copied out first.
    const TLIBATTR copy = *attributes;
    library->ReleaseTLibAttr(attributes);
    return UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
}

} // namespace quillo
