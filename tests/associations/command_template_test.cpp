#include <gtest/gtest.h>

#include <string>

#include "command_template.h"
#include "utf.h"

namespace {

const std::u16string kItem = u"C:\\media dir\\a b.mp3";

TEST(CommandTemplate, SplitsTheExecutableAndFillsInTheItem) {
    struct Case {
        const char16_t *commandTemplate;
        const char16_t *executable;
        const char16_t *parameters;
    } cases[] = {
        {u"\"C:\\Program Files\\Viewer\\v.exe\" \"%1\"", u"\"C:\\Program Files\\Viewer\\v.exe\"",
         u"\"C:\\media dir\\a b.mp3\""},
        {u"C:\\Viewer\\v.exe /view %1", u"C:\\Viewer\\v.exe", u"/view C:\\media dir\\a b.mp3"},
        {u"\"C:\\v.exe\"   -x \"%1\" -y", u"\"C:\\v.exe\"", u"-x \"C:\\media dir\\a b.mp3\" -y"},
        {u"C:\\v.exe    %1", u"C:\\v.exe", u"C:\\media dir\\a b.mp3"},
        {u"C:\\v.exe \"%1\"", u"C:\\v.exe", u"\"C:\\media dir\\a b.mp3\""},
        {u"C:\\v.exe %1 %1", u"C:\\v.exe", u"C:\\media dir\\a b.mp3 %1"},
        // A closing quote ends the executable even with no blank behind it.
        {u"\"C:\\v.exe\"%1", u"\"C:\\v.exe\"", u"C:\\media dir\\a b.mp3"},
        {u"\"C:\\v.exe\"\"%1\"", u"\"C:\\v.exe\"", u"\"C:\\media dir\\a b.mp3\""},
    };
    for (const Case &c : cases) {
        CommandTemplateParts parts;
        ASSERT_TRUE(SplitCommandTemplate(c.commandTemplate, &parts)) << text::Utf8FromUtf16(c.commandTemplate);
        EXPECT_EQ(parts.executable, c.executable) << text::Utf8FromUtf16(c.commandTemplate);
        EXPECT_EQ(FillCommandTemplate(parts, kItem), c.parameters) << text::Utf8FromUtf16(c.commandTemplate);
    }
}

TEST(CommandTemplate, RefusesTemplatesThatCannotTakeTheItem) {
    for (const char16_t *commandTemplate : {
             u"C:\\v.exe /x",             // no %1
             u"C:\\%1\\v.exe /x",         // %1 only in the executable
             u"\"C:\\%1 dir\\v.exe\" /x", // the same, quoted
             u"\"C:\\v.exe %1",           // unclosed quote
             u"\"",                       // a lone quote
             u"C:\\v.exe",                // no blank
             u"C:\\v.exe%1",              // no blank, %1 glued on
             u"C:\\v.exe %",              // half a marker
             u"",
         }) {
        CommandTemplateParts parts{u"untouched", u"", u""};
        EXPECT_FALSE(SplitCommandTemplate(commandTemplate, &parts)) << text::Utf8FromUtf16(commandTemplate);
        EXPECT_EQ(parts.executable, u"untouched");
    }
}

// Every spelling the shell resolves to vx7.exe: the name without ".exe", with trailing dots
// and blanks (which the file system drops), in any case.
TEST(CommandTemplate, RecognisesVx7AsTheExecutableByFileNameIgnoringCase) {
    for (const char16_t *executable : {
             u"\"C:\\Program Files\\Quillo\\vx7.exe\"",
             u"C:\\Q\\VX7.EXE",
             u"vx7.exe",
             u"C:/q/Vx7.Exe",
             u"\"vx7.exe\"",
             u"\"\\Program Files\\Quillo\\vx7\"", // no extension: the shell adds ".exe"
             u"C:\\q\\vx7",
             u"\"C:\\q\\vx7.exe.\"",    // a trailing dot
             u"\"C:\\q\\VX7.exe . .\"", // dots and blanks
             u"\"C:\\q\\vx7 \"",        // a trailing blank, no extension
             u"\"C:\\q\\vx7..\"",
         })
        EXPECT_TRUE(ExecutableIsVx7(executable)) << text::Utf8FromUtf16(executable);
    for (const char16_t *executable : {
             u"C:\\q\\xvx7.exe",
             u"C:\\q\\vx7.exe.bak",
             u"\"C:\\vx7.exe\\viewer.exe\"",
             u"\"",
             u"",
             u"C:\\q\\vx7.exe.exe", // another program
             u"C:\\q\\vx7x",
             u"C:\\q\\vx",
             u"\"C:\\q\\ vx7\"",      // a leading blank belongs to the name
             u"\"C:\\q\\vx7. .exe\"", // dots inside the name stay
             u"C:\\vx7\\",            // a folder, no program name
             u"\". .\"",
             u".exe",
         })
        EXPECT_FALSE(ExecutableIsVx7(executable)) << text::Utf8FromUtf16(executable);
}

} // namespace
