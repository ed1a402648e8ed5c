// Registration and restoration of the nine types against an in-memory registry: what they
// write and give back, and where a row skips or ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "ascii_case.h"
#include "file_types.h"
#include "memory_registry.h"
#include "utf.h"

// GCC calls free() in a replaced operator delete a mismatch wherever it inlines it; here
// operator new is malloc, so it is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// The process's heap running short: armed, the next request fails, as on a device.
namespace {
// Good for one failure: operator new clears it before it throws, so whatever handles the exception
// can allocate again.
bool failNextAllocation = false;
// Counts the injected failures alone, so that a test can prove its failure really took place.
int failedAllocations = 0;
} // namespace

// Replaces the allocator of the whole test program, so gtest and the in-memory registry draw on it
// too. A test must therefore arm the failure right before the request it is meant for.
void *operator new(size_t size) {
    if (failNextAllocation) {
        failNextAllocation = false;
        ++failedAllocations;
        throw std::bad_alloc();
    }
    // malloc may answer a request for 0 bytes with null, which would pass for a lack of memory;
    // operator new must return a block, hence 1.
    if (void *block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, size_t) noexcept { ::operator delete(block); }

namespace {

using cecompat::RootKey;
constexpr RootKey kClasses = RootKey::ClassesRoot;
constexpr char16_t kProductKey[] = u"Software\\Quillo\\Player 5";
using Snapshot = std::map<std::u16string, std::string>;

std::u16string Folders(FolderPlaceholder placeholder) {
    // In the order of FolderPlaceholder.
    static constexpr const char16_t *kFolders[] = {u"\\My Documents\\My Pictures", u"\\My Documents\\My Music",
                                                   u"\\My Documents\\My Videos", u"\\Program Files\\Quillo",
                                                   u"\\My Documents"};
    // The placeholder's number is the index, so a new placeholder needs its folder at the same
    // position.
    return kFolders[static_cast<int>(placeholder)];
}

std::string Describe(const Snapshot &snapshot) {
    std::string lines;
    for (const auto &[path, entry] : snapshot) lines += text::Utf8FromUtf16(path) + " " + entry + "\n";
    return lines;
}

// Only the extensions' keys of a snapshot of HKEY_CLASSES_ROOT.
Snapshot Extensions(const MemoryRegistry &registry) {
    Snapshot extensions;
    // A snapshot names a key by its path and a closing backslash, and a value by its key's path, a
    // bar and the value's name: ".mp3\" and ".mp3|Content Type". The leading dot therefore brings
    // in the subkeys and values of an extension as well.
    for (const auto &[path, entry] : registry.Snapshot(kClasses))
        if (path.starts_with(u".")) extensions[path] = entry;
    return extensions;
}

// The snapshot's line for a string value: its type, then its UTF-16 bytes in hex, low byte first
// and with the terminator. "mp" gives "type=1 6d0070000000".
std::string StringEntry(std::u16string_view text) {
    std::string line = "type=1 ";
    static constexpr char kHex[] = "0123456789abcdef";
    for (char16_t unit : std::u16string(text) + u'\0')
        for (uint8_t byte : {uint8_t(unit & 0xFF), uint8_t(unit >> 8)}) line += {kHex[byte >> 4], kHex[byte & 15]};
    return line;
}

// What restoration gives back: the keys as they were, the existing ones holding the
// player's "Content Type" and "PerceivedType".
Snapshot AfterRestoration(Snapshot before) {
    for (const FileTypeRow &row : FileTypeTable) {
        const std::pair<std::u16string_view, const char16_t *> written[] = {{u"|Content Type", row.contentType},
                                                                            {u"|PerceivedType", row.perceivedType}};
        // A row may have no second extension and no perceived type, hence the tests for null. The
        // entry with the closing backslash tells whether the key existed before: if so, the
        // player's two values replace or join its own; if not, nothing is added, because
        // restoration removes a key that registration made.
        for (const char16_t *e : {row.extension, row.secondExtension})
            for (const auto &[value, text] : written)
                if (e && text && before.count(e + std::u16string(u"\\")))
                    before[e + std::u16string(value)] = StringEntry(text);
    }
    return before;
}

class FileTypes : public ::testing::Test {
protected:
    // Runs after each test of the fixture, so a handle left open on a path that skips, fails or
    // throws shows up too.
    void TearDown() override { EXPECT_EQ(registry.OpenHandles(), 0) << "every key opened is closed"; }
    void Register() { RegisterAllFileTypes(registry.Operations(), Folders); }
    void Restore() { RestoreAllFileTypes(registry.Operations()); }
    void Set(std::u16string_view path, std::u16string_view name, std::u16string_view text) {
        registry.SetString(kClasses, path, name, text);
    }
    // An empty name asks for the key's default value, which for an extension is its class. No
    // value gives nullopt, which differs from an empty string.
    std::optional<std::u16string> Get(std::u16string_view path, std::u16string_view name = {}) const {
        return registry.String(kClasses, path, name);
    }
    bool Exists(std::u16string_view path) const { return registry.Find(kClasses, path) != nullptr; }
    // A former class with a DefaultIcon and a shellex tree of several levels.
    void MakeFormerClass(std::u16string_view name) {
        const std::u16string c(name);
        Set(c, u"", u"Former type");
        Set(c + u"\\Shell\\Open\\Command", u"", u"\"C:\\viewer\\viewer.exe\" \"%1\"");
        registry.SetValue(kClasses, c + u"\\DefaultIcon", u"Index", kNumberType, {7, 0, 0, 0});
        Set(c + u"\\DefaultIcon", u"", u"viewer.dll,-3");
        registry.Key(kClasses, c + u"\\shellex\\{BB2E617C}\\Nested").keyClass = u"a class string";
        registry.SetValue(kClasses, c + u"\\shellex\\{BB2E617C}\\Nested", u"Blob", 3, {0, 1, 2, 0xFE, 0xFF});
    }
    // Puts `as` in place of the prefix, so that trees under two classes can be compared: with the
    // prefix "TestMp3\DefaultIcon" and an empty `as`, "TestMp3\DefaultIcon|Index" becomes
    // "|Index". The prefix is matched as plain text, so a key whose name merely begins with it
    // would be taken in as well.
    Snapshot Subtree(std::u16string_view prefix, std::u16string_view as) const {
        Snapshot tree;
        for (const auto &[path, entry] : registry.Snapshot(kClasses))
            if (path.starts_with(prefix)) tree[std::u16string(as) + path.substr(prefix.size())] = entry;
        return tree;
    }

    MemoryRegistry registry;
};

TEST_F(FileTypes, RegistersTheNineTypesForVx7) {
    Register();
    for (const FileTypeRow &row : FileTypeTable) {
        SCOPED_TRACE(text::Utf8FromUtf16(row.extension));
        for (const char16_t *e : {row.extension, row.secondExtension}) {
            if (!e) continue;
            EXPECT_EQ(Get(e), row.className);
            EXPECT_EQ(Get(e, u"Content Type"), row.contentType);
            EXPECT_EQ(Get(e, u"PerceivedType"),
                      row.perceivedType ? std::optional<std::u16string>(row.perceivedType) : std::nullopt);
        }
        const std::u16string c = row.className;
        EXPECT_EQ(Get(c), row.description);
        const MemoryValue *flags = registry.Find(kClasses, c)->Value(u"EditFlags");
        ASSERT_NE(flags, nullptr);
        EXPECT_EQ(flags->type, kNumberType);
        // The number 0x00010000, stored low byte first.
        EXPECT_EQ(std::vector<uint8_t>(flags->data.begin(), flags->data.end()), (std::vector<uint8_t>{0, 0, 1, 0}));
        const std::u16string command = u"\"\\Program Files\\Quillo\\vx7.exe\" \"%1\"";
        EXPECT_EQ(Get(c + u"\\Shell\\Open\\Command"), command);
        EXPECT_EQ(Get(c + u"\\Shell\\DRMOpen\\Command"), command);
        // The expected text comes from the row itself, expanded with the same callback that
        // Register passes.
        EXPECT_EQ(Get(c + u"\\Shell\\Save\\Save Location"), ExpandFolderPlaceholderWith(row.verbs[2].value, Folders));
        // The registry was empty, so there is no former class to record and no icon to copy.
        EXPECT_FALSE(Get(c, u"QuilloPrev"));
        EXPECT_FALSE(Get(c, u"QuilloPrev2"));
        EXPECT_FALSE(Exists(c + u"\\DefaultIcon"));
    }
}

TEST_F(FileTypes, RestorationGivesEveryTypeBackAsItWas) {
    MakeFormerClass(u"TestMp3");
    Set(u".mp3", u"", u"TestMp3");
    Set(u".mp3", u"Content Type", u"audio/mpeg");
    Set(u".mp3", u"Extra", u"kept");
    Set(u".m4a", u"Content Type", u"audio/x-m4a"); // nothing but a content type
    Set(u".aa", u"Foo", u"bar");                   // no default value, more than the type's values
    registry.Key(kClasses, u".aa\\ShellNew");
    Set(u".mov", u"", u"VX7Viewer"); // another program's class, whatever its name
    Set(u".jpg", u"", u"jpegfile");
    Set(u".jpeg", u"", u"jpegfile");
    // Taken before registration, since the test compares against it after both steps have changed
    // the keys.
    const Snapshot before = Extensions(registry);
    const Snapshot formerClass = Subtree(u"TestMp3", u"");

    Register();
    // The class of a row's first extension is recorded in QuilloPrev, that of the second in
    // QuilloPrev2. A row whose second extension named no class gets no second record.
    EXPECT_EQ(Get(u"vx7mp3file", u"QuilloPrev"), u"TestMp3");
    EXPECT_FALSE(Get(u"vx7mp3file", u"QuilloPrev2"));
    EXPECT_EQ(Get(u"vx7movfile", u"QuilloPrev"), u"VX7Viewer");
    EXPECT_EQ(Get(u"vx7jpgfile", u"QuilloPrev2"), u"jpegfile");
    for (std::u16string_view copied : {u"\\DefaultIcon", u"\\shellex"}) {
        Snapshot source = Subtree(u"TestMp3" + std::u16string(copied), u"");
        source[u"\\"] = "class="; // the copied key itself is made without one
        EXPECT_EQ(Subtree(u"vx7mp3file" + std::u16string(copied), u""), source);
    }

    Restore();
    Snapshot expected = AfterRestoration(before);
    // AfterRestoration keeps .m4a because its key existed. But it had no class and held nothing
    // beyond a value the player writes itself, so restoration deletes the key; .aa survives
    // through its extra value and subkey.
    std::erase_if(expected, [](const auto &entry) { return entry.first.starts_with(u".m4a"); });
    EXPECT_EQ(Extensions(registry), expected) << "after:\n"
                                              << Describe(Extensions(registry)) << "expected:\n"
                                              << Describe(expected);
    // Copying from the former class and restoring it must leave that class itself unchanged.
    EXPECT_EQ(Subtree(u"TestMp3", u""), formerClass);
    for (const FileTypeRow &row : FileTypeTable) EXPECT_FALSE(Exists(row.className));
}

TEST_F(FileTypes, TheRecordsFollowWhatTheExtensionsNameAtEachRegistration) {
    struct Case {
        const char *name;
        std::optional<std::u16string> first, second; // .jpg and .jpeg before the second registration
        std::optional<std::u16string> record, secondRecord;
    } cases[] = {
        {"unchanged: kept", u"vx7jpgfile", u"vx7jpgfile", u"jpegfile", u"pictures"},
        {"the table's class in other letters: kept", u"VX7JPGFILE", u"Vx7PngFile", u"jpegfile", u"pictures"},
        {"another class: recorded", u"OtherViewer", u"Third", u"OtherViewer", u"Third"},
        {"no default value: deleted", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"an empty class: deleted", u"", u"", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The registry lives on from case to case. Without this, the records of the case before
        // would still be there at the first registration.
        registry.Remove(kClasses, u"vx7jpgfile");
        Set(u".jpg", u"", u"jpegfile");
        Set(u".jpeg", u"", u"pictures");
        Register();
        // std::pair turns both literals into pointers, so the two elements have one type although
        // the literals differ in length. A nullopt leaves the extension's key in place without a
        // default value.
        for (auto [extension, value] : {std::pair{u".jpg", c.first}, std::pair{u".jpeg", c.second}}) {
            registry.Remove(kClasses, extension);
            if (value) Set(extension, u"", *value);
            else registry.Key(kClasses, extension);
        }
        Register();
        EXPECT_EQ(Get(u"vx7jpgfile", u"QuilloPrev"), c.record);
        EXPECT_EQ(Get(u"vx7jpgfile", u"QuilloPrev2"), c.secondRecord);
    }
}

TEST_F(FileTypes, ATypeWhoseClassCannotBeReadWholeIsLeftAlone) {
    // A default value that is a number and no string cannot be read as a class.
    registry.SetValue(kClasses, u".m4a", u"", kNumberType, {3, 0, 0, 0});
    Set(u".mov", u"", std::u16string(256, u'm')); // one past the limit with its terminator
    Set(u".mp4", u"", std::u16string(255, u'v')); // the longest that is read
    Set(u".mp3", u"", u"TestMp3");
    Set(u".mp3-drm", u"", std::u16string(300, u'd'));
    const Snapshot before = Extensions(registry);
    Register();
    for (std::u16string_view untouched : {u".m4a", u".mov", u".mp3-drm"}) {
        // at() throws for a path that was not there before, so a value added by registration fails
        // the test just as a changed one does.
        for (const auto &[path, entry] : Extensions(registry))
            if (path.starts_with(untouched)) { EXPECT_EQ(before.at(path), entry) << text::Utf8FromUtf16(path); }
    }
    EXPECT_FALSE(Exists(u"vx7m4afile")) << "the class is not made either";
    EXPECT_EQ(Get(u".mp3"), u"vx7mp3file");
    // The two extensions of a row are judged apart: .mp3 is taken over, while the unreadable class
    // of .mp3-drm leaves no record.
    EXPECT_FALSE(Get(u"vx7mp3file", u"QuilloPrev2"));
    EXPECT_EQ(Get(u"vx7mp4file", u"QuilloPrev"), std::u16string(255, u'v'));
}

TEST_F(FileTypes, RestorationOpensButNeverCreatesAndLeavesOthersTypesAlone) {
    Set(u".mp3", u"", u"TestMp3");
    Set(u".png", u"", u"pngfile");
    Restore();
    // Two keys and their two default values make four entries; any key made by restoration would
    // add to them.
    EXPECT_EQ(registry.Snapshot(kClasses).size(), 4u) << Describe(registry.Snapshot(kClasses));
    Register();
    // From here on other programs have taken over two extensions that the player had registered.
    Set(u".png", u"", u"OtherViewer");
    Set(u".mp3-drm", u"", u"OtherViewer");
    Set(u".m4a", u"", u"vx7OtherPlayer"); // still the player's mark: given back
    Restore();
    EXPECT_EQ(Get(u".png"), u"OtherViewer");
    EXPECT_TRUE(Exists(u"vx7pngfile")) << "a type taken over keeps its vx7 class";
    EXPECT_EQ(Get(u".mp3"), u"TestMp3");
    EXPECT_EQ(Get(u".mp3-drm"), u"OtherViewer");
    // Its key did not exist before registration, so giving it back means removing it.
    EXPECT_FALSE(Exists(u".m4a"));
    // The first extension was given back, so the class goes, even though another program holds the
    // second. For .png it was the first that had been taken over, and the class stayed.
    EXPECT_FALSE(Exists(u"vx7mp3file"));
}

TEST_F(FileTypes, CopiesSkipWhatIsTooLongAndKeepTheRest) {
    MakeFormerClass(u"TestMp3");
    const std::u16string icon = u"TestMp3\\DefaultIcon";
    // One byte over the 4096 that a copied value may hold; the next value is exactly at that
    // limit.
    registry.SetValue(kClasses, icon, u"Big", 3, std::vector<uint8_t>(4097, 0x5A));
    registry.SetValue(kClasses, icon, u"AtTheLimit", 3, std::vector<uint8_t>(4096, 0x42));
    // Names of values may have 260 characters; one more and the value is skipped.
    Set(icon, std::u16string(261, u'n'), u"skipped");
    Set(icon, std::u16string(260, u'k'), u"kept");
    registry.Key(kClasses, icon + u"\\WithLongClass").keyClass = std::u16string(261, u'c');
    registry.Key(kClasses, icon + u"\\" + std::u16string(261, u's'));
    Set(icon + u"\\WithLongClass", u"After", u"kept too");
    Set(u".mp3", u"", u"TestMp3");
    Register();
    // The expected copy is the source less what is over a limit, so a piece lost without reason
    // fails the comparison too.
    Snapshot source = Subtree(icon, u"");
    source.erase(u"|Big");
    source.erase(u"|" + std::u16string(261, u'n'));
    // An overlong subkey is left out altogether, unlike the one whose class string alone is too
    // long.
    source.erase(u"\\" + std::u16string(261, u's') + u"\\");
    source[u"\\"] = "class=";
    source[u"\\WithLongClass\\"] = "class="; // the class string alone is dropped
    EXPECT_EQ(Subtree(u"vx7mp3file\\DefaultIcon", u""), source);
    EXPECT_EQ(Get(u"vx7mp3file", u"QuilloPrev"), u"TestMp3");
}

TEST_F(FileTypes, ACopyWhoseSourceFailsToEnumerateEndsAndTheTypeIsTakenOverAllTheSame) {
    Set(u"TestMp3\\shellex\\First", u"", u"one");
    Set(u"TestMp3\\shellex\\Second", u"", u"two");
    Set(u"TestMp3\\shellex", u"Value", u"not reached");
    Set(u".mp3", u"", u"TestMp3");
    registry.FailEnumerationsOf(kClasses, u"TestMp3\\shellex");
    Register();
    // What was copied before the failure stays. Neither the second subkey nor the value of the
    // same key follows.
    EXPECT_EQ(Get(u"vx7mp3file\\shellex\\First"), u"one");
    EXPECT_FALSE(Exists(u"vx7mp3file\\shellex\\Second"));
    EXPECT_FALSE(Get(u"vx7mp3file\\shellex", u"Value"));
    EXPECT_EQ(Get(u".mp3"), u"vx7mp3file");
    EXPECT_EQ(Get(u"vx7mp3file", u"QuilloPrev"), u"TestMp3");
}

TEST_F(FileTypes, AFailedAllocationInOneRowStopsNoOtherRow) {
    // Static, so that the lambda below can use it without a capture.
    static std::u16string failAfter;
    registry.afterOpening = [](std::u16string_view name) {
        if (!failAfter.empty() && text::EqualsIgnoringAsciiCase(name, failAfter)) {
            // Armed once the key is open, so the failure strikes while the row is being worked on.
            // Clearing the name keeps a later opening of the same key from arming it again.
            failNextAllocation = true;
            failAfter.clear();
        }
    };
    // The counter is shared by the whole program, and the checks below expect exact totals.
    failedAllocations = 0;
    Set(u".mp3", u"", u"TestMp3 with a long name"); // long enough to need the heap when read
    Set(u".png", u"", u"pngfile");
    // Set only after the keys are prepared, so that the preparation cannot use up the failure.
    failAfter = u".mp3";
    Register();
    // Without a failure the checks below would prove nothing, so the test ends here if none took
    // place.
    ASSERT_EQ(failedAllocations, 1);
    EXPECT_EQ(Get(u".mp3"), u"TestMp3 with a long name") << "the failed row is left as it was";
    EXPECT_FALSE(Get(u".mp3", u"Content Type"));
    for (const FileTypeRow &row : FileTypeTable) {
        if (std::u16string_view(row.extension) != u".mp3") { EXPECT_EQ(Get(row.extension), row.className); }
    }
    EXPECT_EQ(Get(u"vx7pngfile", u"QuilloPrev"), u"pngfile");

    failAfter = u".m4a";
    Restore();
    // The count runs on from registration: one failure there and one here.
    ASSERT_EQ(failedAllocations, 2);
    EXPECT_EQ(Get(u".m4a"), u"vx7m4afile") << "the failed row is left as it was";
    EXPECT_TRUE(Exists(u"vx7m4afile"));
    // A record made in the run with the failure is still good for restoration.
    EXPECT_EQ(Get(u".png"), u"pngfile");
    for (const FileTypeRow &row : FileTypeTable) {
        if (std::u16string_view(row.extension) != u".m4a") { EXPECT_FALSE(Exists(row.className)); }
    }
    EXPECT_FALSE(Exists(u".xspf"));
}

TEST_F(FileTypes, InstallFolderIsReadWholeWithBackslashes) {
    struct Case {
        const char *name;
        std::optional<std::u16string> stored;
        std::u16string folder;
    } cases[] = {
        {"slashes", u"C:/Program Files/Quillo", u"C:\\Program Files\\Quillo"},
        {"none", std::nullopt, u""},
        {"255 characters", std::u16string(255, u'a'), std::u16string(255, u'a')},
        {"256 characters", std::u16string(256, u'a'), u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the value of the case before, so that the case without one finds no key at all.
        registry.Remove(RootKey::LocalMachine, kProductKey);
        if (c.stored) registry.SetString(RootKey::LocalMachine, kProductKey, u"InstallDir", *c.stored);
        EXPECT_EQ(InstallFolder(registry.Operations()), c.folder);
    }
    // A value of another type counts as no folder.
    registry.SetValue(RootKey::LocalMachine, kProductKey, u"InstallDir", kNumberType, {5, 0, 0, 0});
    EXPECT_EQ(InstallFolder(registry.Operations()), u"");
}

} // namespace
