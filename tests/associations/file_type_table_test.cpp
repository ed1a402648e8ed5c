#include <gtest/gtest.h>

#include <set>
#include <string>

#include "file_type_table.h"

namespace {

TEST(FileTypeTable, EveryClassIsThePlayersAndUnique) {
    std::set<std::wstring> classes;
    for (const FileTypeRow &row : FileTypeTable) {
        EXPECT_TRUE(contract::NamesPlayerClass(row.className));
        EXPECT_TRUE(classes.insert(row.className).second);
    }
    EXPECT_EQ(classes.size(), 9u);
}

TEST(FileTypeTable, OnlyAnExactVx7PrefixMarksThePlayersClass) {
    EXPECT_TRUE(contract::NamesPlayerClass(L"vx7mp3file"));
    EXPECT_TRUE(contract::NamesPlayerClass(L"vx7"));
    EXPECT_FALSE(contract::NamesPlayerClass(L"VX7mp3file"));
    EXPECT_FALSE(contract::NamesPlayerClass(L"vx"));
    EXPECT_FALSE(contract::NamesPlayerClass(L" vx7mp3file"));
}

TEST(FileTypeTable, TheLoopGuardKnowsTheNineClassesIgnoringCaseAndNothingElse) {
    for (const wchar_t *name : {L"vx7mp3file", L"VX7MP3FILE", L"Vx7PngFile", L"vx7xspffile"})
        EXPECT_TRUE(IsTableClass(name));
    for (const wchar_t *name : {L"VX7Viewer", L"vx7viewer", L"vx7mp3file2", L"vx7mp3fil", L"mp3file", L""})
        EXPECT_FALSE(IsTableClass(name));
}

} // namespace
