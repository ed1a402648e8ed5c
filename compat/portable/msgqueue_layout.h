// The message queues' shared memory and object names, as plain arithmetic: the header and
// its ends table, the ring's geometry and positions, and the names derived from a queue's
// name. Portable (no windows.h) and free of the C++ runtime, like the library that uses it
// (msgqueue.cpp): no exceptions, no allocation. Text is UTF-16 (char16_t, which is WCHAR on
// Windows).
#ifndef CECOMPAT_MSGQUEUE_LAYOUT_H
#define CECOMPAT_MSGQUEUE_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

namespace cecompat::msgq {

constexpr uint32_t kMagic = 0x514D4543u; // "CEMQ"
constexpr uint32_t kLayout = 2;
// Object names: kPrefix + kind + "." + key. The prefix carries the layout version, so that
// builds with another layout never open each other's mappings.
constexpr char16_t kPrefix[] = u"cecompat.msgq.2.";
constexpr size_t kMaxPath = 260;               // the platform's MAX_PATH
constexpr size_t kMaxNameChars = kMaxPath - 1; // the platform's limit for a queue name
constexpr size_t kMaxKeyChars = 200;           // keeps every object name under MAX_PATH

// "No limit" (dwMaxMessages 0) is a ring of as many slots as fit in 4 MiB, between 1 and 65536
// messages: unbounded growth of shared memory is not wanted, and a player that stops reading
// should make writers wait or time out rather than exhaust memory.
constexpr uint64_t kUnboundedQueueBytes = 4u << 20;
constexpr uint64_t kUnboundedMaxMessages = 65536;
// No queue may need a mapping larger than this; larger options fail with ERROR_OUTOFMEMORY.
constexpr uint64_t kMaxQueueBytes = 64u << 20;

// Ends a queue can have at once; one more fails to open with ERROR_TOO_MANY_OPEN_FILES.
constexpr uint32_t kMaxEnds = 64;

enum EventIndex { kNotEmpty, kNotFull, kNoReaders, kNoWriters, kEventCount };
constexpr const char16_t *kEventKinds[kEventCount] = {u"ne", u"nf", u"nr", u"nw"};

enum EndRole : uint32_t { kFreeEnd, kReadEnd, kWriteEnd };

// One open end: its process (the id, and the creation time that tells a later process with the
// same id apart) and a serial number, so that an end frees only its own entry.
struct EndEntry {
    uint32_t role;
    uint32_t processId;
    uint64_t processCreated; // FILETIME
    uint32_t serial;
    uint32_t reserved;

    // The same end: the same place taken by the same open, field for field.
    constexpr bool operator==(const EndEntry &) const = default;
};

// Fixed-width fields only: processes of either bitness may share a queue.
struct SharedHeader {
    uint32_t magic;
    uint32_t layout;
    uint32_t capacity;   // slots in the ring
    uint32_t maxMessage; // cbMaxMessage of the first opener
    uint32_t slotSize;
    uint32_t flags;   // dwFlags of the first opener (for inspection only)
    uint32_t count;   // messages queued
    uint32_t head;    // slot of the oldest message
    uint32_t readers; // live ends, as of the last look at `ends`
    uint32_t writers;
    uint32_t eventBits; // which events are set, bit i for EventIndex i
    uint32_t nextSerial;
    uint32_t reserved; // puts `ends` on 8 bytes in every process, whatever its alignment of u64
    EndEntry ends[kMaxEnds];
    uint32_t nameLength; // the queue's name, to tell apart names that hash alike
    char16_t name[kMaxPath];
};
static_assert(sizeof(EndEntry) == 24 && offsetof(SharedHeader, ends) % 8 == 0, "one layout for every bitness");
constexpr size_t kSlotsOffset = (sizeof(SharedHeader) + 15) & ~size_t{15};

struct Geometry {
    uint32_t capacity = 0;
    uint32_t slotSize = 0;
    uint64_t bytes = 0;
};

// A slot: the message's length (u32), then room for the largest message, on 8 bytes.
constexpr uint64_t SlotSize(uint64_t maxMessage) { return (maxMessage + sizeof(uint32_t) + 7) & ~uint64_t{7}; }

// False when the queue would need more than kMaxQueueBytes.
constexpr bool ComputeGeometry(uint32_t maxMessages, uint32_t maxMessage, Geometry &geometry) {
    const uint64_t slot = SlotSize(maxMessage);
    if (slot > kMaxQueueBytes) { return false; }
    uint64_t capacity = maxMessages;
    if (capacity == 0) {
        capacity = kUnboundedQueueBytes / slot;
        capacity = capacity < 1 ? 1 : (capacity > kUnboundedMaxMessages ? kUnboundedMaxMessages : capacity);
    }
    const uint64_t bytes = kSlotsOffset + capacity * slot; // at most 2^32 * 2^26: no overflow
    if (bytes > kMaxQueueBytes) { return false; }
    geometry.capacity = static_cast<uint32_t>(capacity);
    geometry.slotSize = static_cast<uint32_t>(slot);
    geometry.bytes = bytes;
    return true;
}

// A header that another opener laid out, checked before any of it is used.
constexpr bool Consistent(const SharedHeader &q, size_t viewBytes) {
    return q.magic == kMagic && q.layout == kLayout && q.capacity != 0 && q.maxMessage != 0 &&
           q.slotSize == SlotSize(q.maxMessage) && kSlotsOffset + uint64_t{q.capacity} * q.slotSize <= viewBytes &&
           q.count <= q.capacity && q.head < q.capacity && q.nameLength < kMaxPath;
}

// ---- The ring ----------------------------------------------------------------------------

// Where slot `index` begins, from the start of the mapping.
constexpr size_t SlotOffset(const SharedHeader &q, uint32_t index) { return kSlotsOffset + size_t{index} * q.slotSize; }
// The slot the next message is written to.
constexpr uint32_t TailSlot(const SharedHeader &q) { return (q.head + q.count) % q.capacity; }
// The slot after `slot`, round the ring.
constexpr uint32_t NextSlot(const SharedHeader &q, uint32_t slot) { return (slot + 1) % q.capacity; }

// The first free place in the ends table; kMaxEnds when there is none.
constexpr uint32_t FreeEntry(const SharedHeader &q) {
    uint32_t entry = 0;
    while (entry < kMaxEnds && q.ends[entry].role != kFreeEnd) { ++entry; }
    return entry;
}

// The events that the header calls for, bit i for EventIndex i.
constexpr uint32_t WantedEvents(const SharedHeader &q) {
    uint32_t want = 0;
    want |= q.count > 0 ? 1u << kNotEmpty : 0;
    want |= q.count < q.capacity ? 1u << kNotFull : 0;
    want |= q.readers == 0 ? 1u << kNoReaders : 0;
    want |= q.writers == 0 ? 1u << kNoWriters : 0;
    return want;
}

// ---- Object names ------------------------------------------------------------------------

struct ObjectName {
    char16_t text[kMaxPath];
};

// The key identifies the queue inside the object names: "n" + the name with '\' (a namespace
// separator for kernel objects) and '%' escaped, so that distinct names stay distinct; "h" + a
// 64-bit FNV-1a hash when that is too long (the header's copy of the name catches collisions);
// "a" + process id and counter for unnamed queues.
struct QueueKey {
    char16_t text[kMaxKeyChars + 1];
};

constexpr void AppendHex(char16_t *out, size_t &length, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) { out[length++] = u"0123456789abcdef"[(value >> (i * 4)) & 0xF]; }
}

constexpr void MakeKey(const char16_t *name, size_t nameLength, QueueKey &key) {
    size_t length = 0;
    key.text[length++] = u'n';
    bool fits = true;
    for (size_t i = 0; i < nameLength; ++i) {
        const char16_t c = name[i];
        if (c == u'\\' || c == u'%') {
            if (length + 3 > kMaxKeyChars) {
                fits = false;
                break;
            }
            key.text[length++] = u'%';
            AppendHex(key.text, length, static_cast<uint64_t>(c), 2);
        } else {
            if (length + 1 > kMaxKeyChars) {
                fits = false;
                break;
            }
            key.text[length++] = c;
        }
    }
    if (!fits) {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (size_t i = 0; i < nameLength; ++i) { hash = (hash ^ static_cast<uint16_t>(name[i])) * 0x100000001b3ull; }
        length = 0;
        key.text[length++] = u'h';
        AppendHex(key.text, length, hash, 16);
    }
    key.text[length] = u'\0';
}

// An unnamed queue's key: the creating process and its count of unnamed queues so far.
constexpr void MakeUnnamedKey(uint32_t processId, uint32_t counter, QueueKey &key) {
    size_t length = 0;
    key.text[length++] = u'a';
    AppendHex(key.text, length, processId, 8);
    key.text[length++] = u'.';
    AppendHex(key.text, length, counter, 8);
    key.text[length] = u'\0';
}

constexpr ObjectName MakeObjectName(const char16_t *kind, const QueueKey &key) {
    ObjectName name{};
    size_t length = 0;
    for (const char16_t *part :
         {static_cast<const char16_t *>(kPrefix), kind, u".", static_cast<const char16_t *>(key.text)}) {
        for (; *part != u'\0'; ++part) { name.text[length++] = *part; }
    }
    name.text[length] = u'\0';
    return name;
}

} // namespace cecompat::msgq

#endif // CECOMPAT_MSGQUEUE_LAYOUT_H
