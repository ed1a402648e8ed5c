// The queues' shared memory and object names are shared with every other build that opens the
// same queue: they stay byte for byte as they are.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "msgqueue_layout.h"
#include "utf.h"

namespace {

using namespace cecompat::msgq;

// Pins the layout of a queue's shared memory, the arithmetic on it and the names of its objects to
// literal numbers and texts, so that a change in the header shows up here instead of moving
// together with its expectation. No memory is mapped and no object is made: the tests fill local
// headers and keys and call the layout's functions on them.
std::string Text(const char16_t *units) { return text::Utf8FromUtf16(units); }

std::string Key(std::u16string_view name) {
    QueueKey key{};
    MakeKey(name.data(), name.size(), key);
    return Text(key.text);
}

TEST(MsgQueueLayout, TheHeaderKeepsEveryFieldInItsPlace) {
    struct Field {
        const char *name;
        size_t offset, expected;
    } fields[] = {
        {"magic", offsetof(SharedHeader, magic), 0},
        {"layout", offsetof(SharedHeader, layout), 4},
        {"capacity", offsetof(SharedHeader, capacity), 8},
        {"maxMessage", offsetof(SharedHeader, maxMessage), 12},
        {"slotSize", offsetof(SharedHeader, slotSize), 16},
        {"flags", offsetof(SharedHeader, flags), 20},
        {"count", offsetof(SharedHeader, count), 24},
        {"head", offsetof(SharedHeader, head), 28},
        {"readers", offsetof(SharedHeader, readers), 32},
        {"writers", offsetof(SharedHeader, writers), 36},
        {"eventBits", offsetof(SharedHeader, eventBits), 40},
        {"nextSerial", offsetof(SharedHeader, nextSerial), 44},
        {"reserved", offsetof(SharedHeader, reserved), 48},
        {"ends", offsetof(SharedHeader, ends), 56},
        {"nameLength", offsetof(SharedHeader, nameLength), 1592},
        {"name", offsetof(SharedHeader, name), 1596},
        {"end.processId", offsetof(EndEntry, processId), 4},
        {"end.processCreated", offsetof(EndEntry, processCreated), 8},
        {"end.serial", offsetof(EndEntry, serial), 16},
    };
    for (const Field &f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    EXPECT_EQ(sizeof(SharedHeader), 2120u);
    // Slots begin 8 bytes behind the end of the header, at a multiple of 16 (133 * 16), so
    // sizeof(SharedHeader) cannot stand in for kSlotsOffset.
    EXPECT_EQ(kSlotsOffset, 2128u);
    EXPECT_EQ(kMagic, 0x514D4543u);
    EXPECT_EQ(kLayout, 2u);
}

// A slot is the message plus 4 bytes, rounded up to a multiple of 8: 4 gives 8, 5 gives 9 and so
// 16. The header's space counts towards the 64 MiB: 2128 + 8388342 * 8 = 67108864 just fits, one
// slot more does not.
TEST(MsgQueueLayout, GeometryFollowsTheOptionsWithinTheLimits) {
    struct Case {
        // For 0 messages the capacity is 4 MiB divided by the slot size, rounded down and kept
        // between 1 and 65536: slots of 1008 give 4161.
        uint32_t maxMessages, maxMessage;
        bool fits;
        uint32_t capacity, slotSize;
    } cases[] = {
        {10, 100, true, 10, 104},
        {1, 1, true, 1, 8},
        {3, 4, true, 3, 8},
        {3, 5, true, 3, 16},
        {0, 1, true, 65536, 8},                 // "no limit": at most 65536 slots
        {0, 1000, true, 4194304 / 1008, 1008},  // as many as fit in 4 MiB
        {0, 4u << 20, true, 1, (4u << 20) + 8}, // at least one
        {0, 64u << 20, false, 0, 0},            // one slot alone is too large
        {0xFFFFFFFFu, 1, false, 0, 0},
        {8 * 1024 * 1024 - 266, 4, true, 8 * 1024 * 1024 - 266, 8}, // 64 MiB exactly
        {8 * 1024 * 1024 - 265, 4, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxMessages << " x " << c.maxMessage);
        Geometry geometry;
        ASSERT_EQ(ComputeGeometry(c.maxMessages, c.maxMessage, geometry), c.fits);
        if (!c.fits) continue;
        EXPECT_EQ(geometry.capacity, c.capacity);
        EXPECT_EQ(geometry.slotSize, c.slotSize);
        EXPECT_EQ(geometry.bytes, kSlotsOffset + uint64_t{c.capacity} * c.slotSize);
    }
}

// An empty queue of four slots: 10 bytes of message plus 4 make 14, rounded up to 16. Fields not
// set here are 0.
SharedHeader LaidOut() {
    SharedHeader q{};
    q.magic = kMagic;
    q.layout = kLayout;
    q.capacity = 4;
    q.maxMessage = 10;
    q.slotSize = 16;
    return q;
}

TEST(MsgQueueLayout, AHeaderIsUsedOnlyWhenItsFieldsAgree) {
    const size_t view = kSlotsOffset + 4 * 16;
    EXPECT_TRUE(Consistent(LaidOut(), view));
    EXPECT_FALSE(Consistent(LaidOut(), view - 1)) << "slots beyond the view";
    void (*breaks[])(SharedHeader &) = {
        [](SharedHeader &q) { q.magic = 0; },     [](SharedHeader &q) { q.layout = 1; },
        [](SharedHeader &q) { q.capacity = 0; },  [](SharedHeader &q) { q.maxMessage = 0; },
        [](SharedHeader &q) { q.slotSize = 24; }, [](SharedHeader &q) { q.count = 5; },
        [](SharedHeader &q) { q.head = 4; },      [](SharedHeader &q) { q.nameLength = 260; },
    };
    for (auto breakIt : breaks) {
        // A fresh header each time, so that breaks do not add up: head 4 is one past the last
        // slot, count 5 one more than the slots there are.
        SharedHeader q = LaidOut();
        breakIt(q);
        EXPECT_FALSE(Consistent(q, view));
    }
}

// The tail is head plus count, wrapped at the capacity: 3 + 0 stays 3, 3 + 1 is 4 and becomes 0.
TEST(MsgQueueLayout, TheRingWrapsAndTheEventsFollowTheHeader) {
    SharedHeader q = LaidOut();
    q.head = 3;
    q.count = 0;
    EXPECT_EQ(TailSlot(q), 3u);
    q.count = 1;
    EXPECT_EQ(TailSlot(q), 0u);
    EXPECT_EQ(NextSlot(q, 3), 0u);
    EXPECT_EQ(NextSlot(q, 1), 2u);
    EXPECT_EQ(SlotOffset(q, 0), kSlotsOffset);
    EXPECT_EQ(SlotOffset(q, 3), kSlotsOffset + 48);

    q.count = 0;
    // Readers and writers are both 0 here, hence the two bits for their absence beside the one for
    // free room; a full ring with both ends open wants only kNotEmpty.
    EXPECT_EQ(WantedEvents(q), (1u << kNotFull) | (1u << kNoReaders) | (1u << kNoWriters));
    q.count = 4;
    q.readers = 1;
    q.writers = 2;
    EXPECT_EQ(WantedEvents(q), 1u << kNotEmpty);

    EXPECT_EQ(FreeEntry(q), 0u);
    for (uint32_t i = 0; i < kMaxEnds; ++i) q.ends[i].role = i % 2 ? kReadEnd : kWriteEnd;
    // kMaxEnds is one past the last index, so a caller must compare with it before using the
    // result on ends.
    EXPECT_EQ(FreeEntry(q), kMaxEnds) << "none";
    q.ends[37].role = kFreeEnd;
    EXPECT_EQ(FreeEntry(q), 37u);
}

// The first letter keeps the kinds of key apart: n for the name itself, h for its hash, a for an
// unnamed queue. % is escaped as well as \, else a name containing %5c would share the key of one
// with a backslash there.
TEST(MsgQueueLayout, NamesDeriveFromTheQueuesName) {
    EXPECT_EQ(Key(u"vx7.openFiles.queue"), "nvx7.openFiles.queue");
    EXPECT_EQ(Key(u"a\\b%c"), "na%5cb%25c") << "'\\' and '%' escaped";
    EXPECT_EQ(Key(u""), "n");
    EXPECT_EQ(Key(std::u16string(199, u'q')), "n" + std::string(199, 'q')) << "the longest key";
    EXPECT_EQ(Key(std::u16string(200, u'q')).size(), 17u) << "one more: the hash";
    EXPECT_EQ(Key(std::u16string(250, u'q')), "ha49dad5fa46021af") << "FNV-1a";
    // The limit of 200 characters counts the escaped form with its n: 66 * 3 + 1 = 199 fits, 67 *
    // 3 + 1 = 202 turns into the hash.
    EXPECT_EQ(Key(std::u16string(66, u'\\')).size(), 199u);
    EXPECT_EQ(Key(std::u16string(67, u'\\')), "h72aa7c8bfe0c399b");
    EXPECT_EQ(Key(u"\u00e9t\u00e9"), "n\xc3\xa9t\xc3\xa9") << "other letters as they are";

    QueueKey unnamed{};
    MakeUnnamedKey(0x2A, 1, unnamed);
    EXPECT_EQ(Text(unnamed.text), "a0000002a.00000001");

    QueueKey key{};
    MakeKey(u"queue", 5, key);
    EXPECT_EQ(Text(MakeObjectName(u"lock", key).text), "cecompat.msgq.2.lock.nqueue");
    EXPECT_EQ(Text(MakeObjectName(u"map", key).text), "cecompat.msgq.2.map.nqueue");
    const char *kinds[] = {"ne", "nf", "nr", "nw"};
    for (int i = 0; i < kEventCount; ++i)
        EXPECT_EQ(Text(MakeObjectName(kEventKinds[i], key).text),
                  "cecompat.msgq.2." + std::string(kinds[i]) + ".nqueue");
    QueueKey longest{};
    MakeKey(std::u16string(199, u'q').c_str(), 199, longest);
    EXPECT_LT(Text(MakeObjectName(u"map", longest).text).size(), kMaxPath) << "every name under MAX_PATH";
}

} // namespace
