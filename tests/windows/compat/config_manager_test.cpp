// The configuration manager's stand-in and the device's key deletion, against packages of
// this test process's own under HKLM\Software\Apps.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "cecompat.h"
#include "cesetup.h"
#include "files.h"
#include "registry_fixtures.h"
#include "unique_handle.h"

namespace {

using cecompat::unique_hkey;
using testsupport::KeyExists;

// Wraps zero or more packages in the one document shape that the tests expect to be accepted: the
// root element, then a single UnInstall characteristic.
std::wstring Document(const std::wstring &packages) {
    return L"<wap-provisioningdoc><characteristic type=\"UnInstall\">" + packages +
           L"</characteristic></wap-provisioningdoc>";
}

// The name goes into the attribute unescaped, so it must hold no quote, ampersand or angle
// bracket.
std::wstring Package(const std::wstring &name) {
    return L"<characteristic type=\"" + name + L"\"><parm name=\"uninstall\" value=\"1\"/></characteristic>";
}

// A key holding a value, so that a removal has something to take.
void MakeKey(HKEY root, const std::wstring &path) {
    const DWORD one = 1;
    testsupport::SetValue(root, path, L"v", REG_DWORD, &one, sizeof(one));
}

// Each test starts with two packages present: one for the documents to name, and one that must
// survive them.
class ConfigManager : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs that overlap from touching each other's keys, since HKLM is
        // shared by the whole machine.
        const std::wstring id = std::to_wstring(::GetCurrentProcessId());
        installed = L"Quillo Test " + id;
        other = L"Other Test " + id;
        // Two levels below the package key, so a removal that did not go through the subkeys would
        // fail or leave something behind.
        MakeKey(HKEY_LOCAL_MACHINE, L"Software\\Apps\\" + installed + L"\\Files\\Deeper");
        MakeKey(HKEY_LOCAL_MACHINE, L"Software\\Apps\\" + other + L"\\Files");
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Apps\\" + installed).c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Apps\\" + other).c_str());
    }
    bool Installed(const std::wstring &name) { return KeyExists(L"Software\\Apps\\" + name, HKEY_LOCAL_MACHINE); }

    std::wstring installed, other;
};

TEST_F(ConfigManager, UninstallRemovesTheNamedPackagesWithEverythingUnderThem) {
    // The second package was never there: naming it must neither fail the call nor stop the first
    // one from going.
    LPWSTR result = nullptr;
    EXPECT_EQ(DMProcessConfigXML(Document(Package(installed) + Package(L"Never Installed")).c_str(), CFGFLAG_PROCESS,
                                 &result),
              S_OK);
    EXPECT_FALSE(Installed(installed));
    EXPECT_TRUE(Installed(other));
    ASSERT_NE(result, nullptr);
    EXPECT_NE(std::wstring(result).find(L"UnInstall"), std::wstring::npos);
    // The result is the caller's to free, with the array form of delete.
    delete[] result;
}

TEST_F(ConfigManager, MalformedDocumentsAreRefusedAndChangeNothing) {
    const std::wstring goodPackage = Package(installed);
    // Most cases contain a package that is valid by itself, so a parser that acted before it had
    // checked the whole document would remove the key and be caught. The cut at 60 characters
    // falls inside that package's opening tag, because the wrapper in front of it is 54 characters
    // long.
    const std::wstring cases[] = {
        L"not XML at all",
        Document(goodPackage).substr(0, 60),
        L"<other>" + goodPackage + L"</other>",
        L"<wap-provisioningdoc><characteristic type=\"Registry\">" + goodPackage +
            L"</characteristic></wap-provisioningdoc>",
        L"<wap-provisioningdoc><characteristic>" + goodPackage + L"</characteristic></wap-provisioningdoc>",
        Document(goodPackage + L"<characteristic type=\"\"><parm name=\"uninstall\" value=\"1\"/></characteristic>"),
        Document(goodPackage +
                 L"<characteristic type=\"a\\b\"><parm name=\"uninstall\" value=\"1\"/></characteristic>"),
        Document(L"<characteristic type=\"" + installed + L"\"><parm name=\"remove\" value=\"1\"/></characteristic>"),
        Document(L"<characteristic type=\"" + installed +
                 L"\"><parm name=\"uninstall\" value=\"0\"/></characteristic>"),
        Document(L"<characteristic type=\"" + installed + L"\"><parm name=\"uninstall\"/></characteristic>"),
        Document(goodPackage + L"text"),
        Document(goodPackage + L"<parm name=\"uninstall\" value=\"1\"/>"),
    };
    for (const std::wstring &document : cases) {
        SCOPED_TRACE(testing::Message() << document);
        // A value that is not null, so the check below proves that the failing call cleared the
        // pointer and did not merely leave it alone.
        LPWSTR result = reinterpret_cast<LPWSTR>(1);
        EXPECT_TRUE(FAILED(DMProcessConfigXML(document.c_str(), CFGFLAG_PROCESS, &result)));
        EXPECT_EQ(result, nullptr);
        EXPECT_TRUE(Installed(installed));
    }
    EXPECT_EQ(DMProcessConfigXML(nullptr, CFGFLAG_PROCESS, nullptr), E_INVALIDARG);
}

// A DTD is refused whether or not the parser would fetch what it names. The entity's file
// asks to remove the other package: read and used, it would go.
TEST_F(ConfigManager, DocumentsWithADtdNamingExternalResourcesAreRefused) {
    wchar_t folder[MAX_PATH];
    ASSERT_NE(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring entity =
        std::wstring(folder) + L"cfgmgr-entity-" + std::to_wstring(::GetCurrentProcessId()) + L".xml";
    // A well-formed package element, so that pulling it in through the entity would make a
    // complete, valid request.
    const std::string fragment = "<characteristic type=\"" + text::Utf8FromWide(other) +
                                 "\"><parm name=\"uninstall\" value=\"1\"/></characteristic>";
    {
        // The inner scope closes the file before the parser runs. It is opened with no sharing, so
        // an attempt to read it meanwhile would fail and the test would prove nothing.
        cecompat::unique_hfile file(
            ::CreateFileW(entity.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), fragment.data(), static_cast<DWORD>(fragment.size()), &written, nullptr));
    }
    const std::wstring declaration = L"<!DOCTYPE wap-provisioningdoc [<!ENTITY extra SYSTEM \"" + entity + L"\">]>";
    // The entity used, the entity declared but not used, and an external subset whose file is
    // never created: the same error for all three shows that the DTD itself is refused, not a
    // failed fetch.
    const std::wstring cases[] = {
        declaration + Document(Package(installed) + L"&extra;"),
        declaration + Document(Package(installed)),
        L"<!DOCTYPE wap-provisioningdoc SYSTEM \"" + entity + L".dtd\">" + Document(Package(installed)),
    };
    for (const std::wstring &document : cases) {
        SCOPED_TRACE(testing::Message() << document);
        LPWSTR result = reinterpret_cast<LPWSTR>(1);
        EXPECT_EQ(DMProcessConfigXML(document.c_str(), CFGFLAG_PROCESS, &result),
                  HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        EXPECT_EQ(result, nullptr);
        EXPECT_TRUE(Installed(installed));
        EXPECT_TRUE(Installed(other));
    }
    ::DeleteFileW(entity.c_str());
}

TEST_F(ConfigManager, WorksWhateverTheCallersApartment) {
    // 0xFFFF is no apartment type; it marks the round in which the thread never initialises COM.
    for (DWORD apartment : {DWORD(COINIT_APARTMENTTHREADED), DWORD(COINIT_MULTITHREADED), DWORD(0xFFFF)}) {
        HRESULT hr = E_FAIL;
        // A fresh thread for each round, because a thread's apartment cannot be switched while COM
        // is initialised on it.
        std::thread caller([&] {
            const bool initialised = apartment != 0xFFFF && SUCCEEDED(::CoInitializeEx(nullptr, apartment));
            LPWSTR result = nullptr;
            hr = DMProcessConfigXML(Document(Package(installed)).c_str(), CFGFLAG_PROCESS, &result);
            delete[] result;
            if (initialised) ::CoUninitialize();
        });
        caller.join();
        EXPECT_EQ(hr, S_OK) << apartment;
        EXPECT_FALSE(Installed(installed));
        // Puts the package back for the next round, which would otherwise find nothing to remove.
        MakeKey(HKEY_LOCAL_MACHINE, L"Software\\Apps\\" + installed);
    }
}

// The desktop function refuses a key with subkeys, while the device's takes the whole tree. An
// empty or null subkey name would mean the opened key itself, and that must be refused with the
// tree left whole.
TEST(DeviceRegDeleteKey, DeletesTheWholeTreeAndNeverTheCallersOwnKey) {
    const std::wstring path = L"Software\\vx7-tests\\delete." + std::to_wstring(::GetCurrentProcessId());
    MakeKey(HKEY_CURRENT_USER, path + L"\\a\\b\\c");
    EXPECT_EQ(::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()), ERROR_ACCESS_DENIED) << "the desktop's refuses";
    unique_hkey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
    EXPECT_EQ(DeviceRegDeleteKey(key.get(), L""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DeviceRegDeleteKey(key.get(), nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(KeyExists(path + L"\\a\\b\\c", HKEY_CURRENT_USER));
    // Closed before the tree goes, so the checks that follow see no key kept half alive by an open
    // handle.
    key.reset();
    EXPECT_EQ(DeviceRegDeleteKey(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(path, HKEY_CURRENT_USER));
    // A second deletion reports the missing key instead of success.
    EXPECT_EQ(DeviceRegDeleteKey(HKEY_CURRENT_USER, path.c_str()), ERROR_FILE_NOT_FOUND);
}

} // namespace
