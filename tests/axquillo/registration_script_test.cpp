// The registration-script language against an in-memory registry: the control's own
// script, removal by its marks, undo of a failed registration, and malformed scripts.
#include "registration_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "utf.h"

namespace {

using rgs::RegistryOperations;
using rgs::RootKey;
using rgs::ScriptError;

// Runs registration scripts from text to registry: the control's script is read, its %variables%
// are expanded, the result is parsed, and the tree is then registered or removed through a table
// of operations that works on a map. Where the outcome is known in full, a test compares the whole
// map, so a surplus key or value fails as surely as a missing one. A counter over the writes makes
// one chosen write fail, which drives the undo. The other tests feed small texts straight to the
// expansion or the parser.
std::u16string Latin1(const std::string &text) { return std::u16string(text.begin(), text.end()); }

// Keys by full path ("HKCR\a\b"), each with its values ("" for the default value).
struct FakeRegistry {
    std::map<std::string, std::map<std::string, std::string>> keys;
    // Counts from 0 over both operations together; -1 never matches, as writes starts at 0 and
    // grows. Just that one write fails, later ones succeed again.
    int failAtWrite = -1; // the n-th createKey/setString fails with status 5
    int writes = 0;

    // The root's value is used as an index, so names must stand in the order of the RootKey
    // enumerators.
    static std::string Full(RootKey root, std::u16string_view path) {
        static const char *names[] = {"HKCR", "HKLM", "HKCU", "HKU"};
        return std::string(names[static_cast<int>(root)]) + "\\" + text::Utf8FromUtf16(path);
    }
    // Counts the call whether or not it fails, so after a run without failure writes is the number
    // of steps that can fail.
    bool failNow() { return writes++ == failAtWrite; }
    bool hasSubkeys(const std::string &key) const {
        // The backslash belongs in the search: HKCR\a.1 sorts between HKCR\a and HKCR\a\b, and a
        // search for the bare name would stop at that sibling and miss the subkey.
        auto it = keys.upper_bound(key + "\\");
        return it != keys.end() && it->first.rfind(key + "\\", 0) == 0;
    }

    // The lambdas capture nothing and find their registry through context, so the table must not
    // outlive this object. Only createKey and setString can be made to fail; the deletions report
    // 0 even when there was nothing to delete or the key was kept.
    RegistryOperations Operations() {
        RegistryOperations ops{};
        ops.context = this;
        ops.createKey = [](void *c, RootKey root, std::u16string_view path) -> long {
            auto &self = *static_cast<FakeRegistry *>(c);
            if (self.failNow()) return 5;
            // parents come into being too, as RegCreateKeyEx makes them
            std::string full = Full(root, path);
            // Position 5 is past the backslash of a four-letter root, so the root itself gets no
            // entry: HKCR\a\b\c adds HKCR\a and HKCR\a\b here and the full path below.
            for (size_t pos = full.find('\\', 5); pos != std::string::npos; pos = full.find('\\', pos + 1)) {
                self.keys[full.substr(0, pos)];
            }
            self.keys[full];
            return 0;
        };
        ops.setString = [](void *c, RootKey root, std::u16string_view path, std::u16string_view name,
                           std::u16string_view text) -> long {
            auto &self = *static_cast<FakeRegistry *>(c);
            if (self.failNow()) return 5;
            auto it = self.keys.find(Full(root, path));
            if (it == self.keys.end()) return 2;
            it->second[text::Utf8FromUtf16(name)] = text::Utf8FromUtf16(text);
            return 0;
        };
        ops.deleteValue = [](void *c, RootKey root, std::u16string_view path, std::u16string_view name) -> long {
            auto &self = *static_cast<FakeRegistry *>(c);
            auto it = self.keys.find(Full(root, path));
            if (it != self.keys.end()) it->second.erase(text::Utf8FromUtf16(name));
            return 0;
        };
        ops.deleteTree = [](void *c, RootKey root, std::u16string_view path) -> long {
            auto &self = *static_cast<FakeRegistry *>(c);
            const std::string full = Full(root, path);
            for (auto it = self.keys.begin(); it != self.keys.end();) {
                // erase returns the next entry, which keeps the walk valid while entries go. The
                // backslash in the prefix spares siblings: deleting HKCR\a takes HKCR\a\b but not
                // HKCR\a.1.
                it = it->first == full || it->first.rfind(full + "\\", 0) == 0 ? self.keys.erase(it) : std::next(it);
            }
            return 0;
        };
        ops.deleteKeyIfLeaf = [](void *c, RootKey root, std::u16string_view path) -> long {
            auto &self = *static_cast<FakeRegistry *>(c);
            const std::string full = Full(root, path);
            if (!self.hasSubkeys(full)) self.keys.erase(full);
            return 0;
        };
        ops.keyExists = [](void *c, RootKey root, std::u16string_view path) -> bool {
            return static_cast<FakeRegistry *>(c)->keys.count(Full(root, path)) != 0;
        };
        return ops;
    }
};

std::u16string ControlScript() {
    std::ifstream in(AXQUILLO_SCRIPT, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return Latin1(text.str());
}

// These texts go into the script before it is parsed, so a quote inside them must already be
// doubled: It''s here is read back as It's here in kRegistered.
const rgs::Replacement kReplacements[] = {
    {u"Module", u"C:\\It''s here\\AXQuillo.dll"},
    {u"Module_Raw", u"C:\\It''s here\\AXQuillo.dll"},
    {u"APPID", u""},
    {u"OLEMISC", u"131473"},
};

rgs::Script ParsedControlScript() {
    std::u16string expanded;
    EXPECT_EQ(rgs::ExpandVariables(ControlScript(), kReplacements, expanded), ScriptError::None);
    rgs::Script script;
    EXPECT_EQ(rgs::ParseScript(expanded, script), ScriptError::None);
    return script;
}

const std::string kClass = "HKCR\\CLSID\\{3e8a51c2-7d04-4f9b-a1e6-95c0d2b7f843}";

using Content = std::map<std::string, std::map<std::string, std::string>>;

// Uses kClass, which must stay defined above it, as such constants are initialised in order of
// definition. An empty inner map is a key without values; AppID is a value that exists with empty
// text.
const Content kRegistered = {
    {"HKCR\\CLSID", {}},
    {kClass, {{"", "QuilloCtl Class"}, {"AppID", ""}}},
    {kClass + "\\Control", {}},
    {kClass + "\\InprocServer32", {{"", "C:\\It's here\\AXQuillo.dll"}, {"ThreadingModel", "Free"}}},
    {kClass + "\\MiscStatus", {{"", "0"}}},
    {kClass + "\\MiscStatus\\1", {{"", "131473"}}},
    {kClass + "\\ProgID", {{"", "Quillo.QuilloCtl.1"}}},
    {kClass + "\\Programmable", {}},
    {kClass + "\\TypeLib", {{"", "{a9d4e270-1c3f-4b85-9e62-07f1b38c5d19}"}}},
    {kClass + "\\Version", {{"", "1.0"}}},
    {kClass + "\\VersionIndependentProgID", {{"", "Quillo.QuilloCtl"}}},
    {"HKCR\\Quillo.QuilloCtl", {{"", "QuilloCtl Class"}}},
    {"HKCR\\Quillo.QuilloCtl\\CLSID", {{"", "{3e8a51c2-7d04-4f9b-a1e6-95c0d2b7f843}"}}},
    {"HKCR\\Quillo.QuilloCtl\\CurVer", {{"", "Quillo.QuilloCtl.1"}}},
    {"HKCR\\Quillo.QuilloCtl.1", {{"", "QuilloCtl Class"}}},
    {"HKCR\\Quillo.QuilloCtl.1\\CLSID", {{"", "{3e8a51c2-7d04-4f9b-a1e6-95c0d2b7f843}"}}},
};

TEST(RegistrationScript, ControlScriptWritesExactlyItsTable) {
    FakeRegistry registry;
    EXPECT_EQ(rgs::RegisterScript(ParsedControlScript(), registry.Operations()), 0);
    EXPECT_EQ(registry.keys, kRegistered);
}

TEST(RegistrationScript, RegisteringTwiceRewritesTheClassKey) {
    FakeRegistry registry;
    const auto script = ParsedControlScript();
    ASSERT_EQ(rgs::RegisterScript(script, registry.Operations()), 0);
    // Written straight to the map, past the failure counter. Both must be gone after the second
    // run, which shows that the class key is emptied with its subkeys before it is written again.
    registry.keys[kClass + "\\Stale"]["x"] = "y";
    registry.keys[kClass]["Extra"] = "z";
    ASSERT_EQ(rgs::RegisterScript(script, registry.Operations()), 0);
    EXPECT_EQ(registry.keys, kRegistered);
}

TEST(RegistrationScript, RemovalKeepsNoRemoveKeysAndForeignSubkeys) {
    FakeRegistry registry;
    registry.keys["HKCR\\CLSID\\{other}"][""] = "other class";
    // Indexing without assigning makes a key with no values. This foreign subkey is what keeps its
    // parent from being a leaf on removal.
    registry.keys["HKCR\\Quillo.QuilloCtl\\Foreign"];
    const auto script = ParsedControlScript();
    ASSERT_EQ(rgs::RegisterScript(script, registry.Operations()), 0);
    EXPECT_EQ(rgs::UnregisterScript(script, registry.Operations()), 0);
    // The parent of Foreign keeps its default value too: its own two subkeys go, but a key that
    // still has a subkey is left whole. {other} is not in the script, so it stays with its value.
    const Content left = {
        {"HKCR\\CLSID", {}},
        {"HKCR\\CLSID\\{other}", {{"", "other class"}}},
        {"HKCR\\Quillo.QuilloCtl", {{"", "QuilloCtl Class"}}},
        {"HKCR\\Quillo.QuilloCtl\\Foreign", {}},
    };
    EXPECT_EQ(registry.keys, left);
    // removing again finds nothing to do
    EXPECT_EQ(rgs::UnregisterScript(script, registry.Operations()), 0);
    EXPECT_EQ(registry.keys, left);
}

// A clean run first counts the writes, then each run fails a different one, from the first to the
// last. Status 5 must come through the undo unchanged. A registry left with no key at all passes
// too.
TEST(RegistrationScript, FailedRegistrationAtAnyStepLeavesOnlyNoRemoveKeys) {
    const auto script = ParsedControlScript();
    FakeRegistry counting;
    ASSERT_EQ(rgs::RegisterScript(script, counting.Operations()), 0);
    const int steps = counting.writes;
    ASSERT_GT(steps, 10);
    for (int step = 0; step < steps; ++step) {
        FakeRegistry registry;
        registry.failAtWrite = step;
        EXPECT_EQ(rgs::RegisterScript(script, registry.Operations()), 5) << "step " << step;
        for (const auto &[key, values] : registry.keys) { EXPECT_EQ(key, "HKCR\\CLSID") << "step " << step; }
    }
}

TEST(RegistrationScript, VariablesAreReplacedIgnoringCase) {
    const rgs::Replacement replacements[] = {{u"Module", u"C:\\a.dll"}, {u"N", u"7"}};
    struct Case {
        std::u16string text;
        ScriptError error;
        // %%%N%%% is read from the left as %%, %N% and %%, which give %, 7 and %, so %7%.
        std::u16string expanded;
    } cases[] = {
        {u"'%MODULE%'", ScriptError::None, u"'C:\\a.dll'"}, {u"%module%-%n%", ScriptError::None, u"C:\\a.dll-7"},
        {u"100%% sure", ScriptError::None, u"100% sure"},   {u"%%%N%%%", ScriptError::None, u"%7%"},
        {u"%NOPE%", ScriptError::UnknownVariable, u""},     {u"trailing %", ScriptError::UnknownVariable, u""},
    };
    for (const auto &c : cases) {
        std::u16string expanded;
        const ScriptError error = rgs::ExpandVariables(c.text, replacements, expanded);
        EXPECT_EQ(error, c.error) << text::Utf8FromUtf16(c.text);
        if (c.error == ScriptError::None) {
            EXPECT_EQ(text::Utf8FromUtf16(expanded), text::Utf8FromUtf16(c.expanded)) << text::Utf8FromUtf16(c.text);
        }
    }
}

TEST(RegistrationScript, QuotedNamesKeepBlanksAndDoubledQuotes) {
    rgs::Script script;
    ASSERT_EQ(rgs::ParseScript(u"HKLM { 'It''s a key' = s 'say ''hi''' { val 'v a l' = s '' 'val' } }", script),
              ScriptError::None);
    ASSERT_EQ(script.roots.size(), 1u);
    EXPECT_EQ(script.roots[0].root, RootKey::LocalMachine);
    const auto &key = script.roots[0].keys.at(0);
    EXPECT_EQ(text::Utf8FromUtf16(key.name), "It's a key");
    EXPECT_EQ(text::Utf8FromUtf16(key.defaultText), "say 'hi'");
    ASSERT_EQ(key.values.size(), 1u);
    EXPECT_EQ(text::Utf8FromUtf16(key.values[0].name), "v a l");
    EXPECT_EQ(key.values[0].text, u"");
    ASSERT_EQ(key.subkeys.size(), 1u);
    EXPECT_EQ(text::Utf8FromUtf16(key.subkeys[0].name), "val"); // quoted: a key, not the keyword
}

TEST(RegistrationScript, MalformedScriptsGiveTheirError) {
    struct Case {
        const char16_t *text;
        ScriptError error;
    } cases[] = {
        {u"HKCR { a { b }", ScriptError::UnbalancedBraces},
        {u"HKCR { a } }", ScriptError::UnknownWord}, // a stray '}' where a root key is due
        {u"HKCR { a = s 'x' } { }", ScriptError::UnknownWord},
        {u"HKCR", ScriptError::UnbalancedBraces},
        {u"HKCR { } }", ScriptError::UnknownWord},
        {u"HKCR { a { } } }", ScriptError::UnknownWord},
        {u"HKCR { a = s 'open", ScriptError::UnterminatedQuote},
        {u"HKCR { 'a }", ScriptError::UnterminatedQuote},
        {u"HKCR { a } 'b", ScriptError::UnterminatedQuote},
        {u"HKXX { a }", ScriptError::UnknownWord},
        {u"HKCR { a = d '5' }", ScriptError::UnknownWord},
        {u"HKCR { a = s }", ScriptError::UnexpectedToken},
        {u"HKCR { a { val b } }", ScriptError::UnexpectedToken},
        {u"HKCR { a { val = s 'x' } }", ScriptError::UnexpectedToken},
        {u"HKCR { = s 'x' }", ScriptError::UnexpectedToken},
        {u"HKCR { Delete a }", ScriptError::UnknownWord},
        {u"HKCR { NoRemove }", ScriptError::UnbalancedBraces},
        {u"HKCR a", ScriptError::UnexpectedToken},
    };
    for (const auto &c : cases) {
        // A fresh script each time, so roots can only come from this text. It must stay empty even
        // when a whole root block came before the mistake, as in HKCR { a = s 'x' } { }, so that
        // no half-read script can be registered.
        rgs::Script script;
        EXPECT_EQ(rgs::ParseScript(c.text, script), c.error) << text::Utf8FromUtf16(c.text);
        EXPECT_TRUE(script.roots.empty()) << text::Utf8FromUtf16(c.text);
    }
}

TEST(RegistrationScript, NestingBeyondTheLimitIsRefused) {
    std::u16string deep = u"HKCR {";
    for (int i = 0; i < 1000; ++i) deep += u" k {";
    for (int i = 0; i < 1000; ++i) deep += u" }";
    deep += u" }";
    rgs::Script script;
    EXPECT_EQ(rgs::ParseScript(deep, script), ScriptError::TooDeep);

    // The root's block counts as a level: with its own brace and kMaxDepth - 1 keys, the text
    // opens exactly kMaxDepth braces and is still accepted.
    std::u16string fits = u"HKCR {";
    for (int i = 0; i < rgs::kMaxDepth - 1; ++i) fits += u" k {";
    for (int i = 0; i < rgs::kMaxDepth - 1; ++i) fits += u" }";
    fits += u" }";
    EXPECT_EQ(rgs::ParseScript(fits, script), ScriptError::None);
}

} // namespace
