// vx7 end to end: real processes, windows, queue and shell starts under Wine.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "cecompat.h"
#include "device.h"
#include "msgqueue_layout.h"

using namespace testsupport;

namespace {

// The item has a blank, so the tests quote it for vx7. It is expected with forward slashes in the
// queue, but with its backslashes unchanged on the command line of a newly started player.
const std::string kItem = "\\Storage Card\\Music\\a.mp3";

// The bytes of every "queue" line of the player's log, in order.
std::vector<std::string> QueueMessages(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    // Each pair of hex digits after "hex=" is one byte, so "2F61" gives "/a". Decoding to raw
    // bytes keeps a message's closing zeros, which the tests compare too.
    for (auto &l : LinesStartingWith(lines, "queue ")) {
        auto hex = l.substr(l.find("hex=") + 4);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        out.push_back(bytes);
    }
    return out;
}

// A message is the text and two zero bytes: 25 bytes of path make 27. The zeros are added by count
// because a literal converted to a string would end at its first zero.
std::string Message(const std::string &text) { return text + std::string(2, '\0'); }

// The name of one of the player's queue's events (the queue's layout names them).
std::wstring QueueEventName(cecompat::msgq::EventIndex event) {
    const std::u16string queue = u"vx7.openFiles.queue";
    cecompat::msgq::QueueKey key;
    cecompat::msgq::MakeKey(queue.c_str(), queue.size(), key);
    const auto name = cecompat::msgq::MakeObjectName(cecompat::msgq::kEventKinds[event], key);
    // The returned string copies the text, so it outlives the local name it was built from.
    return reinterpret_cast<const wchar_t *>(name.text);
}

// Each title gets its own device and player, so counts start afresh. The player must be ready
// before vx7 runs; otherwise the item could go to a newly started player instead of the queue.
TEST(HandOff, QueuesThePathWithSlashesWhicheverPlayerTitleRuns) {
    for (const wchar_t *title : {L"\"Quillo Play\"", L"\"Quillo Sorvane\""}) {
        Device device("title");
        StandInPlayer player(device, std::wstring(L"--title ") + title);
        ASSERT_TRUE(player.ready);
        ASSERT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(kItem) + L"\""), 0);
        auto lines = device.PlayerLines();
        auto messages = QueueMessages(lines);
        ASSERT_EQ(messages.size(), 1u) << text::Utf8FromWide(title);
        EXPECT_EQ(messages[0].size(), 27u);
        EXPECT_EQ(messages[0], Message("/Storage Card/Music/a.mp3"));
        EXPECT_EQ(LinesStartingWith(lines, "queue len=27 ").size(), 1u);
        // The notification carries no data in its parameters; drained=1 shows that the path came
        // through the queue, as a single message.
        EXPECT_EQ(LinesStartingWith(lines, "openfiles wParam=0 lParam=0 drained=1").size(), 1u);
        EXPECT_TRUE(device.LaunchLines().empty()) << "nothing else may be started";
    }
}

// One run passes five arguments and four messages are expected: "-opt" is dropped as an option,
// while the quoted empty argument still counts as an item and arrives as the two zero bytes alone.
TEST(HandOff, RoutesEveryItemOfOneCommandLineInOrder) {
    Device device("order");
    StandInPlayer player(device, L"");
    ASSERT_TRUE(player.ready);
    const std::string unicode = "\\Storage Card\\M\xC3\xBAsica\\\xC3\x9F \xE2\x99\xAB.mp3";
    ASSERT_EQ(
        device.RunVx7(L"\"\\a b\\1.mp3\" -opt http://host/x\\y.wmv \"\" " + text::WideFromUtf8("\"" + unicode + "\"")),
        0);
    auto messages = QueueMessages(device.PlayerLines());
    // Comparing the whole vector checks number, order and bytes at once. The address has its
    // backslash turned as well, so x\y.wmv arrives as x/y.wmv.
    std::vector<std::string> expected = {Message("/a b/1.mp3"), Message("http://host/x/y.wmv"), Message(""),
                                         Message("/Storage Card/M\xC3\xBAsica/\xC3\x9F \xE2\x99\xAB.mp3")};
    EXPECT_EQ(messages, expected);
}

TEST(HandOff, SurvivesLoneSurrogatesAndTheLongestCommandLine) {
    Device device("badinput");
    StandInPlayer player(device, L"");
    ASSERT_TRUE(player.ready);
    // Unpaired surrogates become U+FFFD on the way to UTF-8.
    std::wstring lone = L"\\a";
    // The letter between the high and the low surrogate keeps them from forming a valid pair, so
    // each has to be replaced by itself.
    lone += wchar_t(0xD800);
    lone += L"b";
    lone += wchar_t(0xDC00);
    lone += L".mp3";
    ASSERT_EQ(device.RunVx7(lone), 0);
    auto messages = QueueMessages(device.PlayerLines());
    ASSERT_EQ(messages.size(), 1u);
    // The literal is split before "b" because a hex escape takes in every hex digit that follows:
    // \xBD and b would be read as one number.
    EXPECT_EQ(messages[0], Message("/a\xEF\xBF\xBD"
                                   "b\xEF\xBF\xBD.mp3"));

    // As long as a command line can be: one item far too long for a message.
    std::wstring huge = L"\"" + std::wstring(32767 - 2 - (device.folder.size() + 10), L'x') + L"\"";
    ASSERT_EQ(device.RunVx7(huge), 0);
    // The log holds both runs of this device, so two notifications mean one for the surrogates and
    // one for the huge item.
    EXPECT_EQ(LinesStartingWith(device.PlayerLines(), "openfiles ").size(), 2u);
}

// With no player running, the launch line is compared whole: program, working folder, and the item
// quoted after the quoted program name. "bin" is appended directly because the device's folder
// ends in a separator.
TEST(HandOff, StartsThePlayerInItsBinFolderWhenNoneRuns) {
    Device device("start");
    ASSERT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(kItem) + L"\""), 0);
    auto lines = device.LaunchLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string folder = text::Utf8FromWide(device.folder);
    EXPECT_EQ(lines[0], "exe=" + folder + "bin\\quillo.exe cwd=" + folder + "bin cmdline=\"" + folder +
                            "bin\\quillo.exe\" \"" + kItem + "\"");
}

// Arguments that are all options count as no item, just like an empty command line. The player is
// still notified, but finds nothing to drain.
TEST(HandOff, WithoutItemsNotifiesTheRunningPlayerOnce) {
    for (const wchar_t *arguments : {L"", L"-x", L"-x -y"}) {
        Device device("noitem");
        StandInPlayer player(device, L"");
        ASSERT_TRUE(player.ready);
        ASSERT_EQ(device.RunVx7(arguments), 0);
        auto lines = device.PlayerLines();
        EXPECT_EQ(LinesStartingWith(lines, "openfiles ").size(), 1u) << text::Utf8FromWide(arguments);
        // Together with the count above, this proves that the single notification is the one that
        // drained nothing.
        EXPECT_EQ(LinesStartingWith(lines, "openfiles wParam=0 lParam=0 drained=0").size(), 1u);
        EXPECT_TRUE(QueueMessages(lines).empty());
        EXPECT_TRUE(device.LaunchLines().empty());
    }
}

TEST(HandOff, WithoutItemsOrPlayerStartsThePlayerWithNoParameters) {
    Device device("noitem-start");
    ASSERT_EQ(device.RunVx7(L"-x"), 0);
    auto lines = device.LaunchLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string folder = text::Utf8FromWide(device.folder);
    std::string expected =
        "exe=" + folder + "bin\\quillo.exe cwd=" + folder + "bin cmdline=\"" + folder + "bin\\quillo.exe\"";
    // The shell may leave one blank behind the program name when there are no parameters.
    EXPECT_TRUE(lines[0] == expected || lines[0] == expected + " ") << lines[0];
}

TEST(HandOff, AnItemTooLongForOneMessageStartsThePlayerWithIt) {
    Device device("long");
    StandInPlayer player(device, L"");
    ASSERT_TRUE(player.ready);
    // With its two closing zeros this item takes 1025 bytes, against the 1024 a message may have
    // in the queue options used below; 1022 bytes of text would just fit.
    const std::string item = "\\" + std::string(1022, 'x'); // 1023 bytes: one too many
    ASSERT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(item) + L"\""), 0);
    auto launches = device.LaunchLines();
    auto lines = device.PlayerLines();
    EXPECT_TRUE(QueueMessages(lines).empty());
    EXPECT_EQ(LinesStartingWith(lines, "openfiles ").size(), 1u) << "the notification is still sent";
    ASSERT_EQ(launches.size(), 1u);
    // The pattern starts at the quote that closes the program name, so it matches the item as a
    // separate, quoted parameter holding all its bytes.
    EXPECT_NE(launches[0].find("\" \"" + item + "\""), std::string::npos);
}

TEST(HandOff, AFullQueueThatStaysFullStartsThePlayerWithTheItem) {
    Device device("full");
    StandInPlayer player(device, L"--no-drain");
    ASSERT_TRUE(player.ready);
    // A writing end for three messages of up to 1024 bytes. The player does not drain, so three
    // fillers leave no room for vx7's item.
    MSGQUEUEOPTIONS options = {sizeof(options), MSGQUEUE_ALLOW_BROKEN, 3, 1024, FALSE};
    HANDLE writer = CreateMsgQueue(L"vx7.openFiles.queue", &options);
    ASSERT_NE(writer, nullptr);
    char filler[4] = "abc";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteMsgQueue(writer, filler, 4, 0, 0));
    ASSERT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(kItem) + L"\""), 0);
    // The writing end is closed after vx7 has ended, so the test's hold on the full queue lasts
    // for the whole run.
    CloseMsgQueue(writer);
    auto launches = device.LaunchLines();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_NE(launches[0].find("\" \"" + kItem + "\""), std::string::npos);
    EXPECT_EQ(LinesStartingWith(device.PlayerLines(), "openfiles ").size(), 1u);
}

// Here the test itself reads from the full queue while vx7 waits. The order matters: fill, drop
// the test's writer, start vx7, see its writer open, then free one place.
TEST(HandOff, AFullQueueThatMakesRoomInTimeTakesTheItem) {
    Device device("room");
    StandInPlayer player(device, L"--no-drain");
    ASSERT_TRUE(player.ready);
    MSGQUEUEOPTIONS writeOptions = {sizeof(writeOptions), MSGQUEUE_ALLOW_BROKEN, 3, 1024, FALSE};
    MSGQUEUEOPTIONS readOptions = {sizeof(readOptions), MSGQUEUE_ALLOW_BROKEN, 3, 1024, TRUE};
    HANDLE writer = CreateMsgQueue(L"vx7.openFiles.queue", &writeOptions);
    HANDLE reader = CreateMsgQueue(L"vx7.openFiles.queue", &readOptions);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    char filler[4] = "abc";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteMsgQueue(writer, filler, 4, 0, 0));
    // The full queue is held by the reader alone: vx7's writing end, when it opens, resets the
    // queue's "no writers" event.
    CloseMsgQueue(writer);
    const cecompat::unique_handle noWriters(OpenEventW(SYNCHRONIZE, FALSE, QueueEventName(cecompat::msgq::kNoWriters).c_str()));
    ASSERT_TRUE(noWriters);
    // The event must be signalled before vx7 starts. Its later reset then proves that vx7 opened a
    // writing end; without this check the loop below could end at once and prove nothing.
    ASSERT_EQ(WaitForSingleObject(noWriters.get(), 0), WAIT_OBJECT_0);

    // Started without waiting for its end, since the test has to make room while vx7 is still
    // running.
    auto vx7 = device.StartVx7(L"\"" + text::WideFromUtf8(kItem) + L"\"");
    ASSERT_TRUE(vx7);
    // Room is made as soon as vx7 has opened its end, well inside the time it waits for room
    // from there (however long its start took).
    const ULONGLONG deadline = GetTickCount64() + kProgramWaitMs;
    while (WaitForSingleObject(noWriters.get(), 0) == WAIT_OBJECT_0) {
        // The 5 ms wait on the process paces the polling and also notices an early end of vx7,
        // which would otherwise show up only at the deadline.
        ASSERT_NE(WaitForSingleObject(vx7.get(), 5), WAIT_OBJECT_0) << "vx7 ended before its writing end was seen";
        ASSERT_LT(GetTickCount64(), deadline) << "vx7 opened no writing end within " << kProgramWaitMs / 1000 << " s";
    }
    char buffer[1024];
    DWORD read = 0;
    DWORD flags = 0;
    // Takes one filler out, which leaves two and one free place. The buffer has the size of the
    // largest message, so any message fits.
    ASSERT_TRUE(ReadMsgQueue(reader, buffer, sizeof buffer, &read, 0, &flags));
    ASSERT_EQ(WaitForExit(vx7.get(), kProgramWaitMs), 0);
    // Programs started by vx7 must have ended before the launch log is read, or its being empty
    // would prove nothing.
    EXPECT_TRUE(WaitForProgramsStartedBy(vx7.get()));

    // Two fillers and the item remain, so the item is at index 2. Strings are built with the
    // length read, which keeps the closing zeros; a timeout of 0 ends the loop once the queue is
    // empty.
    std::vector<std::string> queued;
    while (ReadMsgQueue(reader, buffer, sizeof buffer, &read, 0, &flags)) queued.emplace_back(buffer, read);
    CloseMsgQueue(reader);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[2], Message("/Storage Card/Music/a.mp3"));
    EXPECT_TRUE(device.LaunchLines().empty());
}

TEST(HandOff, AQueueThatCannotBeOpenedStartsThePlayerWithTheItem) {
    Device device("noqueue");
    // An object of another kind under the name of the queue's lock: no process can open it.
    HANDLE blocker = CreateEventW(nullptr, TRUE, FALSE, L"cecompat.msgq.2.lock.nvx7.openFiles.queue");
    ASSERT_NE(blocker, nullptr);
    // The player starts after the blocker has taken the name, so it cannot create the lock first.
    StandInPlayer player(device, L"");
    ASSERT_TRUE(player.ready);
    ASSERT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(kItem) + L"\""), 0);
    auto launches = device.LaunchLines();
    // The blocker is held until vx7 has ended, because a named object lasts only while a handle to
    // it is open.
    CloseHandle(blocker);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_NE(launches[0].find("\" \"" + kItem + "\""), std::string::npos);
    EXPECT_TRUE(QueueMessages(device.PlayerLines()).empty());
}

// Exit code 0 is expected although there is neither a running player nor a program to start.
TEST(HandOff, AMissingPlayerProgramEndsQuietly) {
    Device device("missing", /*withPlayerExecutable=*/false);
    EXPECT_EQ(device.RunVx7(L"\"" + text::WideFromUtf8(kItem) + L"\" -"), 0);
}

// Eight runs of 20 items make 160 distinct paths. Run and item number are part of each path, so a
// lost, doubled or damaged item can be told apart.
TEST(HandOff, ConcurrentRunsAgainstASlowPlayerDeliverEveryItemOnce) {
    Device device("concurrent");
    StandInPlayer player(device, L"--slow 20");
    ASSERT_TRUE(player.ready);
    constexpr int kRuns = 8, kItems = 20;
    std::vector<cecompat::unique_handle> runs;
    for (int r = 0; r < kRuns; ++r) {
        std::wstring arguments;
        for (int i = 0; i < kItems; ++i)
            arguments += L"\\r" + std::to_wstring(r) + L"\\i" + std::to_wstring(i) + L".mp3 ";
        // All runs are started before the first is waited for, so that they compete for the queue.
        runs.push_back(device.StartVx7(arguments));
        ASSERT_TRUE(runs.back());
    }
    for (auto &run : runs) {
        ASSERT_EQ(WaitForSingleObject(run.get(), 180000), WAIT_OBJECT_0) << "a run did not end within 180 s";
        // Players started by a run that found no room have logged their items once they end.
        EXPECT_TRUE(WaitForProgramsStartedBy(run.get()));
    }

    // Items reach the player through the queue, or (after waiting for room in vain) on a
    // new player's command line; either way exactly once.
    std::map<std::string, int> seen;
    // The two closing zeros are cut off so that the key equals the plain path.
    for (auto &m : QueueMessages(device.PlayerLines())) seen[m.substr(0, m.size() - 2)]++;
    for (auto &l : device.LaunchLines()) {
        auto quote = l.rfind("\" \"");
        if (quote != std::string::npos) {
            // Skips the three characters of the separator and drops the final quote: for
            // \r0\i3.mp3 the line ends 14 characters after the match begins, and 14 - 4 gives the
            // item's 10.
            std::string item = l.substr(quote + 3, l.size() - quote - 4);
            // Items on a command line keep their backslashes; turning them gives both routes the
            // same key, so an item delivered by both counts twice.
            for (auto &c : item)
                if (c == '\\') c = '/';
            seen[item]++;
        }
    }
    for (int r = 0; r < kRuns; ++r)
        for (int i = 0; i < kItems; ++i) {
            std::string item = "/r" + std::to_string(r) + "/i" + std::to_string(i) + ".mp3";
            EXPECT_EQ(seen[item], 1) << item;
        }
    // The lookups above add a missing item with count 0, so by now all 160 expected keys exist; a
    // larger size means that something arrived which no run sent.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRuns * kItems));
}

} // namespace
