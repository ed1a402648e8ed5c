#include <gtest/gtest.h>

#include <string>

#include "folder_placeholder.h"

namespace {

std::wstring Folders(FolderPlaceholder placeholder) {
    switch (placeholder) {
    case FolderPlaceholder::Pictures: return L"P:\\Pictures";
    case FolderPlaceholder::Music: return L"M:\\Music";
    case FolderPlaceholder::Video: return L"V:\\Video";
    case FolderPlaceholder::InstallDir: return L"C:\\Program Files\\Quillo";
    case FolderPlaceholder::Documents: return L"D:\\Documents";
    }
    return {};
}

// A device without some folders: only My Documents is known.
std::wstring OnlyDocuments(FolderPlaceholder placeholder) {
    return placeholder == FolderPlaceholder::Documents ? L"D:\\Documents" : L"";
}

std::string Narrow(std::wstring_view w) { return std::string(w.begin(), w.end()); }

TEST(FolderPlaceholder, ReplacesTheFirstPlaceholderAndKeepsTheTextAroundIt) {
    struct Case {
        const wchar_t *value;
        const wchar_t *expanded;
    } cases[] = {
        {L"[[PICTURES]]", L"P:\\Pictures"},
        {L"[[MUSIC]]", L"M:\\Music"},
        {L"[[VIDEO]]", L"V:\\Video"},
        {L"[[DOCS]]", L"D:\\Documents"},
        {L"\"[[INSTALLDIR]]\\vx7.exe\" \"%1\"", L"\"C:\\Program Files\\Quillo\\vx7.exe\" \"%1\""},
        {L"a[[MUSIC]]b[[VIDEO]]c", L"aM:\\Musicb[[VIDEO]]c"},
        {L"[[music]]", L"D:\\Documents"},    // names are case-sensitive; unknown ones give My Documents
        {L"[[]]x", L"D:\\Documents" L"x"},
        {L"[[DOCSX]]", L"D:\\Documents"},    // "DOCS" is recognised by prefix
        {L"[[MUSIC]]]]", L"M:\\Music]]"},
        {L"no placeholder", L"no placeholder"},
        {L"[[MUSIC", L"[[MUSIC"},            // no closing brackets
        {L"]][[MUSIC", L"]][[MUSIC"},        // closing brackets only before the opening ones
        {L"", L""},
    };
    for (const Case &c : cases) EXPECT_EQ(ExpandFolderPlaceholderWith(c.value, Folders), c.expanded) << Narrow(c.value);
}

TEST(FolderPlaceholder, AFolderThatCameOutEmptyGivesMyDocuments) {
    for (const wchar_t *value : {L"[[PICTURES]]", L"[[MUSIC]]", L"[[VIDEO]]", L"[[INSTALLDIR]]"})
        EXPECT_EQ(ExpandFolderPlaceholderWith(value, OnlyDocuments), L"D:\\Documents") << Narrow(value);
    EXPECT_EQ(ExpandFolderPlaceholderWith(L"\"[[INSTALLDIR]]\\vx7.exe\"", OnlyDocuments), L"\"D:\\Documents\\vx7.exe\"");
}

} // namespace
