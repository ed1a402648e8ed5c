/*
 * Checks ExpandFolderPlaceholderWith against fixed lookup functions, so no real folder of the
 * machine matters. One test runs a table of inputs with each folder known; the other uses a lookup
 * that returns empty text for everything but Documents, to exercise the fallback.
 */
#include <gtest/gtest.h>

#include <string>

#include "folder_placeholder.h"
#include "utf.h"

namespace {

// Each placeholder gets a different path, so a mix-up between two of them shows in the comparison.
std::u16string Folders(FolderPlaceholder placeholder) {
    switch (placeholder) {
    case FolderPlaceholder::Pictures: return u"P:\\Pictures";
    case FolderPlaceholder::Music: return u"M:\\Music";
    case FolderPlaceholder::Video: return u"V:\\Video";
    case FolderPlaceholder::InstallDir: return u"C:\\Program Files\\Quillo";
    case FolderPlaceholder::Documents: return u"D:\\Documents";
    }
    // Reached only by a value outside the cases above; it yields empty text.
    return {};
}

// A device without some folders: only My Documents is known.
std::u16string OnlyDocuments(FolderPlaceholder placeholder) {
    return placeholder == FolderPlaceholder::Documents ? u"D:\\Documents" : u"";
}

TEST(FolderPlaceholder, ReplacesTheFirstPlaceholderAndKeepsTheTextAroundIt) {
    struct Case {
        const char16_t *value;
        const char16_t *expanded;
    } cases[] = {
        {u"[[PICTURES]]", u"P:\\Pictures"},
        {u"[[MUSIC]]", u"M:\\Music"},
        {u"[[VIDEO]]", u"V:\\Video"},
        {u"[[DOCS]]", u"D:\\Documents"},
        {u"\"[[INSTALLDIR]]\\vx7.exe\" \"%1\"", u"\"C:\\Program Files\\Quillo\\vx7.exe\" \"%1\""},
        {u"a[[MUSIC]]b[[VIDEO]]c", u"aM:\\Musicb[[VIDEO]]c"},
        {u"[[music]]", u"D:\\Documents"}, // names are case-sensitive; unknown ones give My Documents
        {u"[[]]x", u"D:\\Documents"
                   u"x"},
        {u"[[DOCSX]]", u"D:\\Documents"}, // "DOCS" is recognised by prefix
        {u"[[MUSIC]]]]", u"M:\\Music]]"},
        {u"no placeholder", u"no placeholder"},
        {u"[[MUSIC", u"[[MUSIC"},     // no closing brackets
        {u"]][[MUSIC", u"]][[MUSIC"}, // closing brackets only before the opening ones
        {u"", u""},
    };
    // All rows share one assertion, so the input is printed as UTF-8 to tell which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(ExpandFolderPlaceholderWith(c.value, Folders), c.expanded) << text::Utf8FromUtf16(c.value);
}

TEST(FolderPlaceholder, AFolderThatCameOutEmptyGivesMyDocuments) {
    for (const char16_t *value : {u"[[PICTURES]]", u"[[MUSIC]]", u"[[VIDEO]]", u"[[INSTALLDIR]]"})
        EXPECT_EQ(ExpandFolderPlaceholderWith(value, OnlyDocuments), u"D:\\Documents") << text::Utf8FromUtf16(value);
    // The fallback path goes exactly where the placeholder stood: the quotes and the file name
    // after it stay.
    EXPECT_EQ(ExpandFolderPlaceholderWith(u"\"[[INSTALLDIR]]\\vx7.exe\"", OnlyDocuments),
              u"\"D:\\Documents\\vx7.exe\"");
}

} // namespace
