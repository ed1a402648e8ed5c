// Self-registration through Wine's regsvr32, read back from the real registry: exactly the
// script's keys and values, the type library's entries, the same after a second run, and
// nothing left after /u. Also the DLL's exports and resources.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "axquillo_support.h"
#include "files.h"

namespace axtest {
namespace {

using cecompat::unique_hkey;
using Content = std::map<std::string, std::map<std::string, std::string>>;

// Kept narrow because the Content maps use UTF-8 names. It is widened where a registry path is
// needed.
const std::string kClsid = "{3e8a51c2-7d04-4f9b-a1e6-95c0d2b7f843}";

// Every key below `path` (itself included, named by its path from HKCR) with its values as
// "type:text".
void Dump(const std::wstring &path, Content &content) {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
    // Indexing creates the entry even if no value follows, so a key without values still appears,
    // as "Control" does in the expected table.
    auto &values = content[text::Utf8FromWide(path)];
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        BYTE data[2048];
        // The lengths are both input and output: each call replaces the capacity with the size
        // found, so they are set again on every turn.
        DWORD nameLength = 256, dataSize = sizeof(data), type = 0;
        if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        // The size is in bytes and a wchar_t takes two. Other types keep only their number, so a
        // DWORD value reads "4:". Trailing NULs are dropped next, which makes strings stored with
        // and without a terminator compare equal.
        std::wstring text = type == REG_SZ ? std::wstring(reinterpret_cast<wchar_t *>(data), dataSize / 2) : L"";
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        // A key's default value has an empty name and is stored under "". With REG_SZ being 1, the
        // text 1.0 becomes "1:1.0".
        values[text::Utf8FromWide(std::wstring(name, nameLength))] =
            std::to_string(type) + ":" + text::Utf8FromWide(text);
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The recursion only reads, so the indexes of this key's remaining subkeys do not shift
        // during the loop.
        Dump(path + L"\\" + name, content);
    }
}

Content ScriptKeys() {
    Content content;
    Dump(L"CLSID\\" + text::WideFromUtf8(kClsid), content);
    // This does not take in "Quillo.QuilloCtl.1", which is a sibling key and not a child, so that
    // one is dumped separately.
    Dump(L"Quillo.QuilloCtl", content);
    Dump(L"Quillo.QuilloCtl.1", content);
    return content;
}

// Compared as a whole map, so an additional key or value fails just as a missing one does. Only
// the DLL path varies between calls. An entry holding just the type prefix, like AppID, is a value
// that exists with empty text.
Content ExpectedScriptKeys(const std::wstring &dllPath) {
    const std::string c = "CLSID\\" + kClsid;
    const std::string sz = std::to_string(REG_SZ) + ":";
    return {
        {c, {{"", sz + "QuilloCtl Class"}, {"AppID", sz}}},
        {c + "\\Control", {}},
        {c + "\\InprocServer32", {{"", sz + text::Utf8FromWide(dllPath)}, {"ThreadingModel", sz + "Free"}}},
        {c + "\\MiscStatus", {{"", sz + "0"}}},
        {c + "\\MiscStatus\\1", {{"", sz + "131473"}}},
        {c + "\\ProgID", {{"", sz + "Quillo.QuilloCtl.1"}}},
        {c + "\\Programmable", {}},
        {c + "\\TypeLib", {{"", sz + "{a9d4e270-1c3f-4b85-9e62-07f1b38c5d19}"}}},
        {c + "\\Version", {{"", sz + "1.0"}}},
        {c + "\\VersionIndependentProgID", {{"", sz + "Quillo.QuilloCtl"}}},
        {"Quillo.QuilloCtl", {{"", sz + "QuilloCtl Class"}}},
        {"Quillo.QuilloCtl\\CLSID", {{"", sz + kClsid}}},
        {"Quillo.QuilloCtl\\CurVer", {{"", sz + "Quillo.QuilloCtl.1"}}},
        {"Quillo.QuilloCtl.1", {{"", sz + "QuilloCtl Class"}}},
        {"Quillo.QuilloCtl.1\\CLSID", {{"", sz + kClsid}}},
    };
}

// Kept apart from the script's keys because these are not compared with a full table: the test
// picks out a few entries and otherwise checks that they stay the same and disappear.
Content TypeLibraryKeys() {
    Content content;
    Dump(L"TypeLib\\{a9d4e270-1c3f-4b85-9e62-07f1b38c5d19}", content);
    Dump(L"Interface\\{c41f7b93-58e2-4d06-b7a4-e2905c1f6a38}", content);
    return content;
}

int RunRegsvr32(const std::wstring &options, const std::wstring &dll) {
    // The quotes keep a path with spaces together as one argument. The result is regsvr32's exit
    // code, 0 for success.
    return RunSystemProgram(L"regsvr32.exe", options + L" \"" + dll + L"\"");
}

// The built DLL copied to a folder of its own.
std::wstring PlaceDll(const std::wstring &folder) {
    // CreateDirectoryW makes one level at a time, so the folder must lie directly below C:\axreg.
    // Its results are ignored because the folders may already exist, and the copy replaces an
    // earlier one.
    CreateDirectoryW(L"C:\\axreg", nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring dll = folder + L"\\AXQuillo.dll";
    CopyFileW(DllPath().c_str(), dll.c_str(), FALSE);
    return dll;
}

TEST(Registration, Regsvr32WritesExactlyTheTableAndRemovesItAgain) {
    // The second folder has spaces, which test the command line, and an apostrophe, which is the
    // quote mark of registrar scripts and must not end the path's string there.
    for (const std::wstring folder : {L"C:\\axreg\\plain", L"C:\\axreg\\It's a folder"}) {
        const std::wstring dll = PlaceDll(folder);
        SCOPED_TRACE(text::Utf8FromWide(dll));
        // /s suppresses the message box, which would otherwise wait for somebody to close it.
        ASSERT_EQ(RunRegsvr32(L"/s", dll), 0);
        const Content registered = ScriptKeys();
        EXPECT_EQ(registered, ExpectedScriptKeys(dll));
        const Content typeLibrary = TypeLibraryKeys();
        const std::string version = "TypeLib\\{a9d4e270-1c3f-4b85-9e62-07f1b38c5d19}\\1.0";
        // Asserted first because at() throws if the key is absent. The "409" further down is the
        // US English locale in hexadecimal.
        ASSERT_TRUE(typeLibrary.count(version)) << "type library registered";
        EXPECT_EQ(typeLibrary.at(version).at(""), std::to_string(REG_SZ) + ":Quillo 1.0 Type Library");
        EXPECT_EQ(typeLibrary.at(version + "\\409\\win64").at(""),
                  std::to_string(REG_SZ) + ":" + text::Utf8FromWide(dll));
        EXPECT_TRUE(typeLibrary.count("Interface\\{c41f7b93-58e2-4d06-b7a4-e2905c1f6a38}"));

        ASSERT_EQ(RunRegsvr32(L"/s", dll), 0);
        EXPECT_EQ(ScriptKeys(), registered) << "registering twice gives the same content";
        EXPECT_EQ(TypeLibraryKeys(), typeLibrary);

        ASSERT_EQ(RunRegsvr32(L"/u /s", dll), 0);
        // Empty maps mean that the top keys themselves are gone, not merely their values.
        EXPECT_TRUE(ScriptKeys().empty());
        EXPECT_TRUE(TypeLibraryKeys().empty());
        unique_hkey classes;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, classes.put()), ERROR_SUCCESS)
            << "NoRemove keeps the CLSID key";
        EXPECT_EQ(RunRegsvr32(L"/u /s", dll), 0) << "unregistering twice still succeeds";
    }
}

TEST(Registration, RegisteringReplacesAStaleClassKey) {
    const std::wstring dll = PlaceDll(L"C:\\axreg\\stale");
    ASSERT_EQ(RunRegsvr32(L"/s", dll), 0);
    const std::wstring classKey = L"CLSID\\" + text::WideFromUtf8(kClsid);
    unique_hkey stale;
    // Plants a subkey that the script does not contain. Merely writing the script's keys over the
    // old ones would leave it in place, and the comparison with the table would fail.
    RegCreateKeyExW(HKEY_CLASSES_ROOT, (classKey + L"\\Implemented Categories").c_str(), 0, nullptr, 0, KEY_WRITE,
                    nullptr, stale.put(), nullptr);
    // Closed first, so that this test holds no handle below the class key while it is deleted and
    // created again.
    stale.reset();
    ASSERT_EQ(RunRegsvr32(L"/s", dll), 0);
    EXPECT_EQ(ScriptKeys(), ExpectedScriptKeys(dll)) << "ForceRemove deleted the class key first";
    // Cleanup only, so the exit code is not checked.
    RunRegsvr32(L"/u /s", dll);
}

TEST(Registration, PathTooLongForItsBufferWritesNothing) {
    // The "\\?\" prefix lifts the MAX_PATH limit for these calls. The start has 12 characters and
    // each turn adds 41, so seven turns give 299, and the file name brings the path to 312.
    std::wstring folder = L"\\\\?\\C:\\axreg";
    while (folder.size() < 280) {
        folder += L"\\" + std::wstring(40, L'd');
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    const std::wstring dll = folder + L"\\AXQuillo.dll";
    ASSERT_TRUE(CopyFileW(DllPath().c_str(), dll.c_str(), FALSE));
    HMODULE module = LoadLibraryW(dll.c_str());
    if (module == nullptr) GTEST_SKIP() << "this system loads no DLL from so long a path";
    // Called directly and not through regsvr32, so that the exact HRESULT can be compared. The
    // cast goes through void * because GetProcAddress returns a function pointer of another type.
    auto registerServer =
        reinterpret_cast<HRESULT(WINAPI *)()>(reinterpret_cast<void *>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    // Compared with a snapshot and not with an empty map, so the check holds whatever was
    // registered before.
    const Content before = ScriptKeys();
    EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(ScriptKeys(), before);
    FreeLibrary(module);
}

TEST(Registration, ExportsByOrdinalAndResources) {
    // Loaded as data, the DLL runs no code and its resources can be read, but GetProcAddress needs
    // a normally loaded module. The export checks below therefore use the Server's.
    HMODULE module = LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC script = FindResourceW(module, MAKEINTRESOURCEW(101), L"REGISTRY");
    ASSERT_NE(script, nullptr);
    // The exact size in bytes, so any edit to the script that changes its length needs a new
    // number here.
    EXPECT_EQ(SizeofResource(module, script), 735u);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);
    wchar_t name[32] = {};
    EXPECT_GT(LoadStringW(module, 100, name, 32), 0);
    EXPECT_STREQ(name, L"Quillo");
    FreeLibrary(module);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(DllPath().c_str(), &handle);
    ASSERT_GT(size, 0u);
    // The pointers that VerQueryValueW returns point into this block, so it has to outlive fixed
    // and text.
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(DllPath().c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    // Each half packs two 16-bit numbers, the higher one first: 0x00010000 is 1.0 and 0x00000001
    // is 0.1, together version 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    wchar_t *text = nullptr;
    // Only the presence of this entry is checked, not its text.
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister",
                               reinterpret_cast<void **>(&text), &length));
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                               reinterpret_cast<void **>(&text), &length));
    EXPECT_STREQ(text, L"Quillo ActiveX Control");

    Server server;
    const char *names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
    // Ordinals start at 1 and the array at 0, hence the minus one. The order of the names is the
    // order of the ordinals, so it must not be changed on its own.
    for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(server.module, MAKEINTRESOURCEA(ordinal))),
                  reinterpret_cast<void *>(GetProcAddress(server.module, names[ordinal - 1])))
            << names[ordinal - 1];
    }
    // Ordinal 5 must find nothing, so the numbering ends with the four names above.
    EXPECT_EQ(GetProcAddress(server.module, MAKEINTRESOURCEA(5)), nullptr);
}

} // namespace
} // namespace axtest
