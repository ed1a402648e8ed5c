/*
 * Checks where each command-line argument is sent, by routing to callbacks that only write down
 * that they were called. A test first sets which items the probe rejects and which have a former
 * handler, then compares the whole call log, so the order of calls and any extra call count as
 * much as the destination. The extension rules behind the choice between WMP and the player are
 * also tested directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routing.h"

namespace {

// Records every call as "destination:item"; the probe and the former handler answer
// from the sets below.
struct Recorder {
    // Static because the callbacks receive at most an item and have no object to reach; the
    // contents therefore last from one case to the next.
    static inline std::vector<std::string> calls;
    static inline std::vector<std::string> rejectedByProbe;
    static inline std::vector<std::string> withPreviousHandler;

    static bool Contains(const std::vector<std::string> &v, const char *s) {
        for (auto &x : v)
            if (x == s) return true;
        return false;
    }
    static bool Probe(const char *item) {
        calls.push_back(std::string("probe:") + item);
        return !Contains(rejectedByProbe, item);
    }
    // True means the item was taken and ends its routing; false lets it go on to WMP or the
    // player.
    static bool Previous(const char *item) {
        calls.push_back(std::string("previous:") + item);
        return Contains(withPreviousHandler, item);
    }
    static void Player(const char *item) { calls.push_back(std::string("player:") + item); }
    static void Wmp(const char *item) { calls.push_back(std::string("wmp:") + item); }
    static void NoItem() { calls.push_back("no-item"); }
};

const RoutingDestinations kRecorder = {Recorder::Probe, Recorder::Previous, Recorder::Player, Recorder::Wmp,
                                       Recorder::NoItem};

// Takes the arguments by value because argv needs writable char pointers; the strings live until
// the return, so the pointers stay valid throughout the routing call. Only the log is cleared
// here, while the two answer lists stay as the test set them.
std::vector<std::string> Route(std::vector<std::string> args) {
    Recorder::calls.clear();
    std::vector<char *> argv;
    // Fills argv[0], which is not an item: with no further arguments the expected log is just
    // "no-item".
    std::string self = "\\Program Files\\Quillo\\vx7.exe";
    argv.push_back(self.data());
    for (auto &a : args) argv.push_back(a.data());
    RouteArguments(static_cast<int>(argv.size()), argv.data(), kRecorder);
    return Recorder::calls;
}

using Calls = std::vector<std::string>;

TEST(Routing, SendsEachItemToOneDestination) {
    Recorder::rejectedByProbe = {"\\a.JPG", "\\b.wmv", "\\dir.d\\file", "\\c.mp4", "\\e.asf"};
    Recorder::withPreviousHandler = {"\\c.mp4"};
    struct Case {
        const char *name;
        std::vector<std::string> args;
        Calls expected;
    } cases[] = {
        {"nothing at all notifies the player", {}, {"no-item"}},
        {"options only are no items", {"-x", "-"}, {"no-item"}},
        {"a URL is never probed", {"http://h/x.wmv"}, {"player:http://h/x.wmv"}},
        {"URL marker anywhere", {"a\\mms://b.asf"}, {"player:a\\mms://b.asf"}},
        {"playable file", {"\\m.mp3"}, {"probe:\\m.mp3", "player:\\m.mp3"}},
        {"rejected upper-case JPG with no former handler goes to WMP",
         {"\\a.JPG"},
         {"probe:\\a.JPG", "previous:\\a.JPG", "wmp:\\a.JPG"}},
        {"former handler takes it", {"\\c.mp4"}, {"probe:\\c.mp4", "previous:\\c.mp4"}},
        {"rejected non-WMP extension goes to the player",
         {"\\e.asf", "\\dir.d\\file"},
         {"probe:\\e.asf", "previous:\\e.asf", "wmp:\\e.asf", "probe:\\dir.d\\file", "previous:\\dir.d\\file",
          "player:\\dir.d\\file"}},
        {"options between items are skipped", {"-q", "\\m.mp3", "-z"}, {"probe:\\m.mp3", "player:\\m.mp3"}},
        {"an empty item counts and is probed", {""}, {"probe:", "player:"}},
    };
    for (auto &c : cases) EXPECT_EQ(Route(c.args), c.expected) << c.name;
}

// The search for the last dot does not stop at a folder separator: "\\a.b\\c" gives ".b\\c", which
// matches no WMP extension, so such a file goes to the player when rejected.
TEST(Routing, ExtensionIsTextFromTheLastDot) {
    EXPECT_EQ(ExtensionOf("\\a.b\\c"), ".b\\c");
    EXPECT_EQ(ExtensionOf("\\a\\c"), "");
    EXPECT_EQ(ExtensionOf("x.tar.WMA"), ".WMA");
    // Letter case is ignored but the leading dot is required, so ".PNG" matches and "jpg" does
    // not.
    for (const char *e : {".jpg", ".PNG", ".Wmv", ".wmA", ".ASF"}) EXPECT_TRUE(IsWindowsMediaPlayerExtension(e)) << e;
    for (const char *e : {".jpeg", ".mp4", "jpg", ".b\\c", ""}) EXPECT_FALSE(IsWindowsMediaPlayerExtension(e)) << e;
}

} // namespace
