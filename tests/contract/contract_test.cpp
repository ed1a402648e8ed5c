// The product's contract: the mark of the player's classes, the wchar_t forms of its texts
// and, on Windows, what the one quiet program start hands the shell.
#include <gtest/gtest.h>

#include <string_view>

#include "product_contract.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "product_contract_win.h"
#include "quiet_start.h"
#endif

namespace {

// Checks the mark as an exact, case-sensitive prefix, then on Windows the wchar_t texts against
// their UTF-16 twins and the structure a quiet start passes on. For the last, RecordStart takes
// the place of the shell's function, so no program runs; it appends to g_started, which the test
// clears first and then reads by index in the order of its calls.
TEST(ProductContract, OnlyAnExactVx7PrefixMarksThePlayersClassInEitherTextType) {
    struct Case {
        std::u16string_view name;
        bool marked;
    } cases[] = {
        {u"vx7mp3file", true}, {u"vx7", true},          {u"VX7mp3file", false},
        {u"vx", false},        {u" vx7mp3file", false}, {u"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(contract::NamesPlayerClass(c.name), c.marked);
        const std::wstring copy(c.name.begin(), c.name.end()); // the same ASCII name as wchar_t
        EXPECT_EQ(contract::NamesPlayerClass(std::wstring_view(copy)), c.marked);
    }
}

#ifdef _WIN32
TEST(ProductContract, TheWin32FormsAreTheSameTexts) {
    struct Case {
        const wchar_t *wide;
        std::u16string_view utf16;
    } cases[] = {
        {contract::win::kProductKey, contract::kProductKey},
        {contract::win::kInstallDirValue, contract::kInstallDirValue},
        {contract::win::kPlayerMainTitle, contract::kPlayerMainTitle},
        {contract::win::kOpenFilesQueue, contract::kOpenFilesQueue},
        {contract::win::kPlayerExecutable, contract::kPlayerExecutable},
        {contract::win::kFormerSecondClass, contract::kFormerSecondClass},
    };
    for (const Case &c : cases) EXPECT_EQ(text::AsUtf16(std::wstring_view(c.wide)), c.utf16);
    // Fixed texts besides the comparison above, which would still pass if both forms changed
    // together.
    EXPECT_STREQ(contract::win::kProductKey, L"Software\\Quillo\\Player 5");
    EXPECT_STREQ(contract::win::kPlayerClassMark, L"vx7");
}

// What the shell was handed, field by field.
struct Started {
    DWORD size, mask;
    std::wstring verb, file, directory;
    // Kept apart from parameters, which is empty for a null pointer and for an empty text alike.
    bool hasParameters;
    std::wstring parameters;
    int show;
};
std::vector<Started> g_started;

// WINAPI must stay, as the function is called through a pointer with the convention of
// ShellExecuteExW. TRUE lets the start report success.
BOOL WINAPI RecordStart(SHELLEXECUTEINFOW *info) {
    // Making a wstring from a null pointer is undefined, hence the fallbacks. The ? makes a
    // missing verb fail the check for open. lpFile has no fallback and must not be null.
    g_started.push_back({info->cbSize, info->fMask, info->lpVerb ? info->lpVerb : L"?", info->lpFile,
                         info->lpDirectory ? info->lpDirectory : L"", info->lpParameters != nullptr,
                         info->lpParameters ? info->lpParameters : L"", info->nShow});
    return TRUE;
}

TEST(QuietStart, OpensHiddenWithoutErrorDialogsAndKeepsNoParametersApartFromEmptyOnes) {
    g_started.clear();
    EXPECT_TRUE(StartQuietlyWith(RecordStart, L"C:\\a\\vx7.exe", nullptr, L"C:\\a"));
    EXPECT_TRUE(StartQuietlyWith(RecordStart, L"C:\\a\\vx7.exe", L"", L"C:\\a"));
    EXPECT_TRUE(StartQuietlyWith(RecordStart, L"C:\\a\\vx7.exe", L"\"x y\"", nullptr));
    ASSERT_EQ(g_started.size(), 3u);
    for (const Started &s : g_started) {
        EXPECT_EQ(s.size, sizeof(SHELLEXECUTEINFOW));
        // The whole mask is compared, so any added flag fails here.
        EXPECT_EQ(s.mask, static_cast<DWORD>(SEE_MASK_FLAG_NO_UI));
        EXPECT_EQ(s.verb, L"open");
        EXPECT_EQ(s.file, L"C:\\a\\vx7.exe");
        EXPECT_EQ(s.show, SW_HIDE);
    }
    EXPECT_FALSE(g_started[0].hasParameters);
    EXPECT_TRUE(g_started[1].hasParameters);
    EXPECT_EQ(g_started[1].parameters, L"");
    EXPECT_EQ(g_started[2].parameters, L"\"x y\"");
}
#endif

} // namespace
