/*
 * Pins down the class names of the file types table: the rows stay unique and carry the player's
 * prefix. NamesPlayerClass goes by that prefix in exact case, while IsTableClass wants a whole
 * table name in either case.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "file_type_table.h"

namespace {

TEST(FileTypeTable, EveryClassIsThePlayersAndUnique) {
    std::set<std::u16string> classes;
    for (const FileTypeRow &row : FileTypeTable) {
        EXPECT_TRUE(contract::NamesPlayerClass(row.className));
        // The set refuses a name it already holds, so two rows sharing a class fail here.
        EXPECT_TRUE(classes.insert(row.className).second);
    }
    EXPECT_EQ(classes.size(), 9u);
}

TEST(FileTypeTable, OnlyAnExactVx7PrefixMarksThePlayersClass) {
    EXPECT_TRUE(contract::NamesPlayerClass(u"vx7mp3file"));
    EXPECT_TRUE(contract::NamesPlayerClass(u"vx7"));
    EXPECT_FALSE(contract::NamesPlayerClass(u"VX7mp3file"));
    EXPECT_FALSE(contract::NamesPlayerClass(u"vx"));
    EXPECT_FALSE(contract::NamesPlayerClass(u" vx7mp3file"));
}

TEST(FileTypeTable, TheLoopGuardKnowsTheNineClassesIgnoringCaseAndNothingElse) {
    for (const char16_t *name : {u"vx7mp3file", u"VX7MP3FILE", u"Vx7PngFile", u"vx7xspffile"})
        EXPECT_TRUE(IsTableClass(name));
    // vx7viewer has the prefix and still is no table class.
    for (const char16_t *name : {u"VX7Viewer", u"vx7viewer", u"vx7mp3file2", u"vx7mp3fil", u"mp3file", u""})
        EXPECT_FALSE(IsTableClass(name));
}

} // namespace
