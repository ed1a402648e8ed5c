// The shell's registry helpers against a key of this test process's own under HKCU.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "cecompat.h"
#include "next_handle_value.h"
#include "unique_handle.h"

namespace {

using cecompat::unique_hkey;

// The three codes are Win32 errors carried in an HRESULT: 0x80070000 plus the error number.
// ERROR_DATATYPE_MISMATCH is 1629, or 0x065D, which gives 0x8007065D; ERROR_INSUFFICIENT_BUFFER is
// 122, or 0x7A, which gives 0x8007007A.
constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kDatatypeMismatch = static_cast<HRESULT>(0x8007065D);   // ERROR_DATATYPE_MISMATCH
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007A); // ERROR_INSUFFICIENT_BUFFER

// Gives each test a key filled afresh with one value per situation that the helpers must tell
// apart. The process id in the path keeps test processes that run at the same time away from each
// other's key.
class RegistryHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = L"Software\\vx7-tests\\compat." + std::to_wstring(::GetCurrentProcessId());
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    key_.put(), nullptr),
                  ERROR_SUCCESS);
        // Sizes are in bytes and include the terminating zero where one is stored: "hello" takes
        // (5 + 1) * 2 = 12. The exact-fit cases in the tests depend on these lengths.
        SetRaw(L"text", REG_SZ, L"hello", 12);
        // A null name stands for the key's default value.
        SetRaw(nullptr, REG_SZ, L"default", 16);
        SetRaw(L"empty", REG_SZ, L"", 2);
        const DWORD seven = 7;
        SetRaw(L"number", REG_DWORD, &seven, sizeof(seven));
        SetRaw(L"expand", REG_EXPAND_SZ, L"%TEMP%", 14);
        SetRaw(L"unterminated", REG_SZ, L"abc", 6); // no terminating zero stored
        // Five bytes hold "a", "b" and the first byte of the zero, so the stored size is no
        // multiple of a character. Reading it must still give "ab".
        SetRaw(L"odd", REG_SZ, L"ab\0", 5);         // half a character at the end
    }
    void TearDown() override {
        // The handle is closed before the tree is deleted, so the key does not linger as one that
        // is deleted but still open.
        key_.reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }

    void SetRaw(const wchar_t *name, DWORD type, const void *data, DWORD size) {
        ASSERT_EQ(::RegSetValueExW(key_.get(), name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    }

    // A value that does not exist gives REG_NONE, so comparing with a real type also proves that
    // the value is there.
    DWORD TypeOf(HKEY key, const wchar_t *name) {
        DWORD type = REG_NONE;
        return ::RegQueryValueExW(key, name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS ? type : REG_NONE;
    }

    std::wstring path_;
    unique_hkey key_;
};

// The capacities sit on both sides of each limit. "hello" needs 6 characters with its zero, so 6
// succeeds and 5 fails; "abc" was stored without a zero but needs room for one, so 4 succeeds and
// 3 fails. A missing key and a missing value give the same code.
TEST_F(RegistryHelpers, GetStringReportsEachOutcomeAndChangesTheBufferOnlyOnSuccess) {
    struct Case {
        const wchar_t *subKey; // under HKCU; nullptr: the test's key itself
        const wchar_t *value;
        UINT cch;
        HRESULT expected;
        const wchar_t *text; // on success
    };
    const std::wstring sub = path_;
    const std::wstring missingSub = path_ + L"\\missing";
    const Case cases[] = {
        {sub.c_str(), L"text", 6, S_OK, L"hello"},
        {nullptr, L"text", 64, S_OK, L"hello"},
        {nullptr, nullptr, 64, S_OK, L"default"},
        {nullptr, L"empty", 1, S_OK, L""},
        {nullptr, L"unterminated", 4, S_OK, L"abc"},
        {nullptr, L"odd", 3, S_OK, L"ab"},
        {nullptr, L"text", 5, kInsufficientBuffer, nullptr},
        {nullptr, L"unterminated", 3, kInsufficientBuffer, nullptr},
        {nullptr, L"number", 64, kDatatypeMismatch, nullptr},
        {nullptr, L"expand", 64, kDatatypeMismatch, nullptr},
        {nullptr, L"absent", 64, kFileNotFound, nullptr},
        {missingSub.c_str(), L"text", 64, kFileNotFound, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << (c.value ? c.value : L"(default)") << ", cch " << c.cch
                                        << (c.subKey ? ", by path" : ""));
        wchar_t buffer[64];
        // The filler shows whether a call wrote anything: no stored text contains '#', and a
        // failing call must leave all 64 characters as they are.
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        const HKEY hkey = c.subKey ? HKEY_CURRENT_USER : key_.get();
        EXPECT_EQ(RegistryGetString(hkey, c.subKey, c.value, buffer, c.cch), c.expected);
        if (c.text != nullptr) {
            // Building the string stops at the first zero, so this also checks that the helper
            // terminated the text, even where the registry held no zero.
            EXPECT_EQ(std::wstring(buffer), c.text);
        } else {
            EXPECT_EQ(std::wstring(buffer, 64), std::wstring(64, L'#'));
        }
    }
    wchar_t buffer[8];
    EXPECT_EQ(RegistryGetString(nullptr, nullptr, L"text", buffer, 8), E_INVALIDARG);
    EXPECT_EQ(RegistryGetString(key_.get(), nullptr, L"text", nullptr, 8), E_INVALIDARG);
}

// The same two calls run before and after the subkey is made, so its existence is the one thing
// that turns the failure into success.
TEST_F(RegistryHelpers, SetWritesTypedValuesIntoAnExistingSubkeyOnly) {
    EXPECT_EQ(RegistrySetString(key_.get(), L"a\\b", L"s", L"written"), kFileNotFound);
    EXPECT_EQ(RegistrySetDWORD(key_.get(), L"a\\b", L"d", 1), kFileNotFound);
    unique_hkey missing;
    // Looks for the first level of the path, since a helper that created keys on the way could
    // leave "a" behind even though it reported a failure.
    EXPECT_EQ(::RegOpenKeyExW(key_.get(), L"a", 0, KEY_READ, missing.put()), ERROR_FILE_NOT_FOUND);

    unique_hkey created;
    ASSERT_EQ(::RegCreateKeyExW(key_.get(), L"a\\b", 0, nullptr, 0, KEY_WRITE, nullptr, created.put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegistrySetString(key_.get(), L"a\\b", L"s", L"written"), S_OK);
    EXPECT_EQ(RegistrySetDWORD(key_.get(), L"a\\b", L"d", 0xDEADBEEF), S_OK);
    // With a null subkey the value goes into the given key itself, and with a null name as well it
    // becomes that key's default value.
    EXPECT_EQ(RegistrySetString(key_.get(), nullptr, nullptr, L"new default"), S_OK);
    EXPECT_EQ(RegistrySetString(key_.get(), nullptr, L"text", L"replaced"), S_OK);

    // Reads back through a second handle, because the one that created the key was opened with
    // KEY_WRITE and does not grant reading.
    unique_hkey sub;
    ASSERT_EQ(::RegOpenKeyExW(key_.get(), L"a\\b", 0, KEY_READ, sub.put()), ERROR_SUCCESS);
    wchar_t buffer[32];
    EXPECT_EQ(RegistryGetString(sub.get(), nullptr, L"s", buffer, 32), S_OK);
    EXPECT_EQ(std::wstring(buffer), L"written");
    EXPECT_EQ(TypeOf(sub.get(), L"d"), static_cast<DWORD>(REG_DWORD));
    DWORD number = 0;
    DWORD size = sizeof(number);
    ASSERT_EQ(::RegQueryValueExW(sub.get(), L"d", nullptr, nullptr, reinterpret_cast<BYTE *>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 0xDEADBEEFu);
    EXPECT_EQ(RegistryGetString(key_.get(), nullptr, nullptr, buffer, 32), S_OK);
    EXPECT_EQ(std::wstring(buffer), L"new default");
    EXPECT_EQ(RegistryGetString(key_.get(), nullptr, L"text", buffer, 32), S_OK);
    EXPECT_EQ(std::wstring(buffer), L"replaced");
}

// The refusal is checked in both directions, text over a number and a number over text, and the
// type is read again afterwards to show that the old value was not replaced.
TEST_F(RegistryHelpers, SetRefusesToChangeAValueOfAnotherType) {
    EXPECT_EQ(RegistrySetString(key_.get(), nullptr, L"number", L"7"), kDatatypeMismatch);
    EXPECT_EQ(TypeOf(key_.get(), L"number"), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, path_.c_str(), L"text", 1), kDatatypeMismatch);
    EXPECT_EQ(TypeOf(key_.get(), L"text"), static_cast<DWORD>(REG_SZ));

    EXPECT_EQ(RegistrySetString(nullptr, nullptr, L"x", L"y"), E_INVALIDARG);
    EXPECT_EQ(RegistrySetString(key_.get(), nullptr, L"x", nullptr), E_INVALIDARG);
    EXPECT_EQ(RegistrySetDWORD(nullptr, nullptr, L"x", 1), E_INVALIDARG);
}

// Repeats six calls 50 times and compares the next handle value before and after. The comparison
// relies on that value coming out the same when no handle has been left open. The results of the
// calls are ignored here, as the other tests check them.
TEST_F(RegistryHelpers, KeysOpenedByPathAreClosedOnEveryOutcome) {
    wchar_t buffer[8];
    const HANDLE before = NextHandleValue();
    for (int i = 0; i < 50; ++i) {
        RegistryGetString(HKEY_CURRENT_USER, path_.c_str(), L"text", buffer, 8);   // success
        RegistryGetString(HKEY_CURRENT_USER, path_.c_str(), L"text", buffer, 2);   // short buffer
        RegistryGetString(HKEY_CURRENT_USER, path_.c_str(), L"number", buffer, 8); // wrong type
        RegistryGetString(HKEY_CURRENT_USER, path_.c_str(), L"absent", buffer, 8); // no value
        RegistrySetString(HKEY_CURRENT_USER, path_.c_str(), L"number", L"x");      // wrong type
        // The first round creates "n2" and later rounds overwrite a value of the same type, so
        // both forms of success are repeated.
        RegistrySetDWORD(HKEY_CURRENT_USER, path_.c_str(), L"n2", 2);              // success
    }
    EXPECT_EQ(NextHandleValue(), before);
}

} // namespace
