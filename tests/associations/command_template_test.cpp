#include <gtest/gtest.h>

#include <string>

#include "command_template.h"

namespace {

const std::wstring kItem = L"C:\\media dir\\a b.mp3";

std::string Narrow(std::wstring_view w) { return std::string(w.begin(), w.end()); }

TEST(CommandTemplate, SplitsTheExecutableAndFillsInTheItem) {
    struct Case {
        const wchar_t *commandTemplate;
        const wchar_t *executable;
        const wchar_t *parameters;
    } cases[] = {
        {L"\"C:\\Program Files\\Viewer\\v.exe\" \"%1\"", L"\"C:\\Program Files\\Viewer\\v.exe\"",
         L"\"C:\\media dir\\a b.mp3\""},
        {L"C:\\Viewer\\v.exe /view %1", L"C:\\Viewer\\v.exe", L"/view C:\\media dir\\a b.mp3"},
        {L"\"C:\\v.exe\"   -x \"%1\" -y", L"\"C:\\v.exe\"", L"-x \"C:\\media dir\\a b.mp3\" -y"},
        {L"C:\\v.exe    %1", L"C:\\v.exe", L"C:\\media dir\\a b.mp3"},
        {L"C:\\v.exe \"%1\"", L"C:\\v.exe", L"\"C:\\media dir\\a b.mp3\""},
        {L"C:\\v.exe %1 %1", L"C:\\v.exe", L"C:\\media dir\\a b.mp3 %1"},
        // A closing quote ends the executable even with no blank behind it.
        {L"\"C:\\v.exe\"%1", L"\"C:\\v.exe\"", L"C:\\media dir\\a b.mp3"},
        {L"\"C:\\v.exe\"\"%1\"", L"\"C:\\v.exe\"", L"\"C:\\media dir\\a b.mp3\""},
    };
    for (const Case &c : cases) {
        CommandTemplateParts parts;
        ASSERT_TRUE(SplitCommandTemplate(c.commandTemplate, &parts)) << Narrow(c.commandTemplate);
        EXPECT_EQ(parts.executable, c.executable) << Narrow(c.commandTemplate);
        EXPECT_EQ(FillCommandTemplate(parts, kItem), c.parameters) << Narrow(c.commandTemplate);
    }
}

TEST(CommandTemplate, RefusesTemplatesThatCannotTakeTheItem) {
    for (const wchar_t *commandTemplate : {
             L"C:\\v.exe /x",                  // no %1
             L"C:\\%1\\v.exe /x",              // %1 only in the executable
             L"\"C:\\%1 dir\\v.exe\" /x",      // the same, quoted
             L"\"C:\\v.exe %1",                // unclosed quote
             L"\"",                            // a lone quote
             L"C:\\v.exe",                     // no blank
             L"C:\\v.exe%1",                   // no blank, %1 glued on
             L"C:\\v.exe %",                   // half a marker
             L"",
         }) {
        CommandTemplateParts parts{L"untouched", L"", L""};
        EXPECT_FALSE(SplitCommandTemplate(commandTemplate, &parts)) << Narrow(commandTemplate);
        EXPECT_EQ(parts.executable, L"untouched");
    }
}

// Every spelling the shell resolves to vx7.exe: the name without ".exe", with trailing dots
// and blanks (which the file system drops), in any case.
TEST(CommandTemplate, RecognisesVx7AsTheExecutableByFileNameIgnoringCase) {
    for (const wchar_t *executable : {
             L"\"C:\\Program Files\\Quillo\\vx7.exe\"", L"C:\\Q\\VX7.EXE", L"vx7.exe", L"C:/q/Vx7.Exe",
             L"\"vx7.exe\"",
             L"\"\\Program Files\\Quillo\\vx7\"", // no extension: the shell adds ".exe"
             L"C:\\q\\vx7",
             L"\"C:\\q\\vx7.exe.\"",   // a trailing dot
             L"\"C:\\q\\VX7.exe . .\"", // dots and blanks
             L"\"C:\\q\\vx7 \"",        // a trailing blank, no extension
             L"\"C:\\q\\vx7..\"",
         })
        EXPECT_TRUE(ExecutableIsVx7(executable)) << Narrow(executable);
    for (const wchar_t *executable : {
             L"C:\\q\\xvx7.exe", L"C:\\q\\vx7.exe.bak", L"\"C:\\vx7.exe\\viewer.exe\"", L"\"", L"",
             L"C:\\q\\vx7.exe.exe", // another program
             L"C:\\q\\vx7x",
             L"C:\\q\\vx",
             L"\"C:\\q\\ vx7\"",      // a leading blank belongs to the name
             L"\"C:\\q\\vx7. .exe\"",  // dots inside the name stay
             L"C:\\vx7\\",              // a folder, no program name
             L"\". .\"",
             L".exe",
         })
        EXPECT_FALSE(ExecutableIsVx7(executable)) << Narrow(executable);
}

} // namespace
