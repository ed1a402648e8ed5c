/*
 * Checks how a command line is split into arguments and how an item path becomes a queue message.
 * The splitting tests share one helper that copies the arguments into strings and frees the vector
 * before any comparison. The helper takes the heap as a parameter, so one test can pass a heap
 * that refuses a chosen call and then count what is still live.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "queue_message.h"

namespace {

// The vector is freed through the heap that built it; otherwise the live count in the leak test
// would not return to zero.
std::vector<std::string> Split(std::string_view text, const ArgumentHeap &heap = kProcessArgumentHeap) {
    int count = 0;
    char **arguments = nullptr;
    SplitArgumentText(text, &count, &arguments, heap);
    std::vector<std::string> result(arguments, arguments + count);
    FreeArgumentVector(count, arguments, heap);
    return result;
}

using Args = std::vector<std::string>;

struct SplitCase {
    const char *name;
    std::string text;
    Args expected;
};

TEST(CommandLineSplitting, FollowsTheQuotingRules) {
    const SplitCase cases[] = {
        {"empty", "", {}},
        {"only white space", " \t\r\n\v\f ", {}},
        {"plain words", "a bc  d", {"a", "bc", "d"}},
        {"quoted path with blanks", "\"\\Storage Card\\My Music\\a b.mp3\"", {"\\Storage Card\\My Music\\a b.mp3"}},
        {"unterminated quote takes the rest", "x \"a b  c", {"x", "a b  c"}},
        {"empty quotes are an empty argument", "\"\" a", {"", "a"}},
        {"quoted part followed by text gives two", "\"ab\"cd", {"ab", "cd"}},
        {"quote inside a word is ordinary", "ab\"cd ef", {"ab\"cd", "ef"}},
        {"backslashes are not escapes", "\"a\\\" b", {"a\\", "b"}},
        {"a lone quote at the end", "a \"", {"a", ""}},
        {"UTF-8 bytes are never white space", "\xC2\xA0x \xE2\x80\x83", {"\xC2\xA0x", "\xE2\x80\x83"}},
        {"text ends at a NUL", std::string("a\0b", 3), {"a"}},
    };
    for (const auto &c : cases) EXPECT_EQ(Split(c.text), c.expected) << c.name;
}

TEST(CommandLineSplitting, HandlesTheLongestCommandLine) {
    // Each round adds six bytes (quote, three-byte U+FFFD, quote, blank), so the loop stops at
    // 98304, the first multiple of six not below 98301: 16384 arguments.
    std::string text;
    while (text.size() < 32767 * 3) text += "\"\xEF\xBF\xBD\" ";
    auto args = Split(text);
    EXPECT_EQ(args.size(), text.size() / 6);
    std::string one(32767, 'q');
    EXPECT_EQ(Split(one), Args{one});
}

// Fails the n-th allocation or resize; counts what is live to prove nothing leaks.
struct FailingHeap {
    static inline int calls = 0, failAt = 0, live = 0;
    static void *Allocate(size_t n) {
        if (++calls == failAt) return nullptr;
        ++live;
        return std::malloc(n);
    }
    // A refused resize leaves the old block allocated and counted, as realloc does. A null p makes
    // a new block, so only then does live rise.
    static void *Resize(void *p, size_t n) {
        if (++calls == failAt) return nullptr;
        if (!p) ++live;
        return std::realloc(p, n);
    }
    static void Release(void *p) {
        if (p) --live;
        std::free(p);
    }
};

TEST(CommandLineSplitting, SkipsWhatCannotBeAllocatedAndLeaksNothing) {
    const ArgumentHeap heap = {FailingHeap::Allocate, FailingHeap::Resize, FailingHeap::Release};
    const Args all = {"one", "two words", "three"};
    for (int failAt = 1; failAt <= 6; ++failAt) {
        FailingHeap::calls = 0;
        FailingHeap::failAt = failAt;
        FailingHeap::live = 0;
        Args got = Split("one \"two words\" three", heap);
        // Each argument takes two calls (its copy, then the array); one failure drops exactly one.
        Args expected = all;
        // Calls 1 and 2 map to index 0, 3 and 4 to 1, 5 and 6 to 2; failAt 4 gives 3 / 2 = 1 and
        // removes "two words".
        expected.erase(expected.begin() + (failAt - 1) / 2);
        EXPECT_EQ(got, expected) << "failing call " << failAt;
        EXPECT_EQ(FailingHeap::live, 0) << "failing call " << failAt;
    }
}

TEST(QueueMessage, TurnsBackslashesIntoSlashesAndEndsWithTwoZeros) {
    const std::string item = "\\Storage Card\\Music\\a.mp3";
    ASSERT_EQ(QueueMessageSize(item), 27u);
    // The size is 25 path bytes plus two terminators. The 0xAA fill makes a terminator that was
    // never written show up in the comparison.
    std::vector<uint8_t> message(QueueMessageSize(item), 0xAA);
    BuildQueueMessage(item, message.data());
    const std::string expected = std::string("/Storage Card/Music/a.mp3") + '\0' + '\0';
    EXPECT_EQ(std::string(message.begin(), message.end()), expected);
}

} // namespace
