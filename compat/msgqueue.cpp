// Point-to-point message queues as Windows CE has them, shared by every process of a session.
//
// A queue named N is a handful of kernel objects whose names derive from N:
//  - a file mapping: a header (capacity, largest message, message count, ring head, a table of
//    the open ends, each with its process's id and creation time, and the numbers of live read
//    and write ends) followed by `capacity` slots of (u32 length, cbMaxMessage bytes);
//  - a mutex that guards the mapping;
//  - four manual-reset events kept in step with the header under the mutex: "not empty",
//    "not full", "no readers", "no writers". A blocked call waits on them, then looks again.
// Every end holds a handle to each of them, so the queue exists exactly while some end is open,
// in whichever process, and a name opened after the last end closed starts an empty queue.
// A process that dies without closing its ends leaves them in the table. A call whose result
// depends on the other side (an end without MSGQUEUE_ALLOW_BROKEN) looks at the table first and
// leaves out ends whose process has exited; while blocked it waits for the other side's
// processes too (and looks again when an end has opened since), so it learns of a death as it
// would of a close; an open looks when the table is full. Ends that allow broken queues never
// need the counts, and pay nothing for them.
//
// The HANDLE given out is a duplicate (SYNCHRONIZE only) of "not empty" for a read end and of
// "not full" for a write end, so it is waitable as on the device; a process-local list maps it
// to its end. Nothing here needs static constructors.
#include "cecompat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "msgqueue_layout.h"
#include "unique_handle.h"

namespace {

using namespace cecompat::msgq;
using cecompat::unique_handle;
using cecompat::unique_view;

constexpr DWORD kKnownFlags = MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN;
// Longest sleep of a blocked call between glances at the ends table (an end that opened during
// the wait is not watched yet).
constexpr DWORD kRelookMs = 100;

static_assert(sizeof(WCHAR) == sizeof(char16_t) && kMaxPath == MAX_PATH, "the layout's text is the platform's");

const char16_t *Units(const wchar_t *text) { return reinterpret_cast<const char16_t *>(text); }
// A name made by the layout, for the call it is made for.
const wchar_t *Wide(const ObjectName &name) { return reinterpret_cast<const wchar_t *>(name.text); }

LONG g_unnamedQueues = 0;

// ---- The mutex ---------------------------------------------------------------------------

class QueueLock {
public:
    explicit QueueLock(HANDLE mutex) : mutex_(mutex) {
        // An owner that died holding the lock leaves at worst one half-done update of a few
        // words; the queue stays usable, so an abandoned lock counts as taken.
        const DWORD result = ::WaitForSingleObject(mutex, INFINITE);
        owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        abandoned_ = result == WAIT_ABANDONED;
    }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;
    ~QueueLock() { unlock(); }
    explicit operator bool() const { return owned_; }
    // The previous owner died holding the lock: the events may lag behind the header.
    bool abandoned() const { return abandoned_; }
    void unlock() {
        if (owned_) {
            ::ReleaseMutex(mutex_);
            owned_ = false;
        }
    }

private:
    HANDLE mutex_;
    bool owned_ = false;
    bool abandoned_ = false;
};

// ---- Ends --------------------------------------------------------------------------------

struct QueueEnd {
    QueueEnd *next = nullptr;
    LONG refs = 1;    // the list's reference plus one per call in progress
    LONG closing = 0; // set by CloseMsgQueue; calls in progress then fail
    bool readAccess = false;
    bool allowBroken = false;
    uint32_t entry = 0;     // this end's place in the header's table
    EndEntry self{};        // what that place holds while it is this end's
    unique_handle waitable; // the HANDLE given to the caller
    unique_handle lock;
    unique_handle mapping;
    unique_view view;
    unique_handle events[kEventCount];
    unique_handle closed; // set on CloseMsgQueue, to wake this end's own blocked calls

    SharedHeader &shared() const { return *static_cast<SharedHeader *>(view.get()); }
    uint8_t *slot(uint32_t index) const { return static_cast<uint8_t *>(view.get()) + SlotOffset(shared(), index); }
};

SRWLOCK g_endsLock = SRWLOCK_INIT;
QueueEnd *g_ends = nullptr;

// Ends live in the process heap (no operator new: the library carries no C++ runtime).
void FreeEnd(QueueEnd *end) {
    end->~QueueEnd();
    ::HeapFree(::GetProcessHeap(), 0, end);
}

uint64_t ProcessCreated(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) { return 0; }
    return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// The processes of the other ends, as one call sees them. Each is opened once per call, when
// its end first shows up in the table; after that a look at all of them is one wait, and a
// blocked call waits for their ends as it waits for the queue's events. (Looking afresh each
// time, with an open per end, cost a busy session more than the queue's traffic.)
class PeerWatch {
public:
    PeerWatch() = default;
    PeerWatch(const PeerWatch &) = delete;
    PeerWatch &operator=(const PeerWatch &) = delete;

    // Frees the entries of ends whose process has exited and recounts the live ends. A
    // process that cannot be opened, or whose creation time differs (its id was given to a
    // later process), counts as gone.
    void Look(const QueueEnd &end) {
        SharedHeader &q = end.shared();
        serial_ = q.nextSerial;
        for (uint32_t i = 0; i < kMaxEnds; ++i) {
            const EndEntry &e = q.ends[i];
            Watched &w = watched_[i];
            if (e.role == kFreeEnd) {
                w = Watched{};
                continue;
            }
            if (w.entry == e && w.known) { continue; }
            w = Watched{};
            w.entry = e;
            w.known = true;
            if (e.processId == end.self.processId) {
                w.thisProcess = e.processCreated == end.self.processCreated;
                continue;
            }
            w.process.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.processId));
            if (w.process && ProcessCreated(w.process.get()) != e.processCreated) { w.process.reset(); }
        }
        // One wait tells whether any of them has ended; each ended one is taken out and the
        // rest asked again.
        for (;;) {
            HANDLE handles[kMaxEnds];
            uint32_t places[kMaxEnds];
            DWORD count = 0;
            for (uint32_t i = 0; i < kMaxEnds; ++i) {
                if (watched_[i].process) {
                    places[count] = i;
                    handles[count++] = watched_[i].process.get();
                }
            }
            if (count == 0) { break; }
            const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, 0);
            if (result >= WAIT_OBJECT_0 + count) { break; } // none has ended
            watched_[places[result - WAIT_OBJECT_0]].process.reset();
        }
        uint32_t readers = 0;
        uint32_t writers = 0;
        for (uint32_t i = 0; i < kMaxEnds; ++i) {
            EndEntry &e = q.ends[i];
            if (e.role == kFreeEnd) { continue; }
            const Watched &w = watched_[i];
            if (!w.thisProcess && !w.process) {
                e = EndEntry{};
                watched_[i] = Watched{};
                continue;
            }
            ++(e.role == kReadEnd ? readers : writers);
        }
        q.readers = readers;
        q.writers = writers;
    }

    // Whether an end has opened since the last look: read without the lock, as a hint.
    bool EndsOpenedSinceLook(const QueueEnd &end) const {
        auto *serial = reinterpret_cast<volatile LONG *>(&end.shared().nextSerial);
        return static_cast<uint32_t>(::InterlockedCompareExchange(serial, 0, 0)) != serial_;
    }

    // Adds the processes of the live ends in `role` to `handles`; false when they do not all
    // fit in `capacity`.
    bool AddProcesses(EndRole role, HANDLE *handles, DWORD &count, DWORD capacity) const {
        for (const Watched &w : watched_) {
            if (w.entry.role != role || !w.process) { continue; }
            if (count == capacity) { return false; }
            handles[count++] = w.process.get();
        }
        return true;
    }

private:
    struct Watched {
        EndEntry entry{};
        bool known = false;       // `entry` has been looked at
        bool thisProcess = false; // the end is this process's own
        unique_handle process;    // the other process, while it runs
    };
    Watched watched_[kMaxEnds];
    uint32_t serial_ = 0; // the table's next serial at the last look
};

// Frees the entries of ends whose process has exited and recounts the live ends.
void LookAtEnds(const QueueEnd &end) { PeerWatch().Look(end); }

void SyncEvents(const QueueEnd &end, bool force) {
    SharedHeader &q = end.shared();
    const uint32_t want = WantedEvents(q);
    const uint32_t change = force ? (1u << kEventCount) - 1 : want ^ q.eventBits;
    for (int i = 0; i < kEventCount; ++i) {
        if ((change >> i) & 1u) {
            if ((want >> i) & 1u) {
                ::SetEvent(end.events[i].get());
            } else {
                ::ResetEvent(end.events[i].get());
            }
        }
    }
    q.eventBits = want;
}

void Destroy(QueueEnd *end) {
    {
        // Leave the queue and drop its objects under the lock, so that an opener waiting for
        // the lock sees either a live queue or none at all.
        QueueLock guard(end->lock.get());
        if (guard) {
            // Unless a look took this end for a dead one (its process could not be opened),
            // in which case it is counted no more.
            SharedHeader &q = end->shared();
            EndEntry &mine = q.ends[end->entry];
            if (mine == end->self) {
                mine = EndEntry{};
                uint32_t &ends = end->readAccess ? q.readers : q.writers;
                if (ends > 0) { --ends; }
            }
            SyncEvents(*end, guard.abandoned());
        }
        end->view.reset();
        end->mapping.reset();
        for (unique_handle &event : end->events) { event.reset(); }
    }
    FreeEnd(end);
}

void Release(QueueEnd *end) {
    if (::InterlockedDecrement(&end->refs) == 0) { Destroy(end); }
}

// A counted reference to the end behind a caller's handle, for the length of one call.
class EndRef {
public:
    explicit EndRef(HANDLE handle) {
        if (handle == nullptr) { return; }
        ::AcquireSRWLockShared(&g_endsLock);
        for (QueueEnd *e = g_ends; e != nullptr; e = e->next) {
            if (e->waitable.get() == handle) {
                ::InterlockedIncrement(&e->refs);
                end_ = e;
                break;
            }
        }
        ::ReleaseSRWLockShared(&g_endsLock);
    }
    EndRef(const EndRef &) = delete;
    EndRef &operator=(const EndRef &) = delete;
    ~EndRef() {
        if (end_ != nullptr) { Release(end_); }
    }
    explicit operator bool() const { return end_ != nullptr; }
    QueueEnd *operator->() const { return end_; }
    QueueEnd &operator*() const { return *end_; }

private:
    QueueEnd *end_ = nullptr;
};

QueueEnd *Unlink(HANDLE handle) {
    QueueEnd *found = nullptr;
    ::AcquireSRWLockExclusive(&g_endsLock);
    for (QueueEnd **link = &g_ends; *link != nullptr; link = &(*link)->next) {
        if ((*link)->waitable.get() == handle) {
            found = *link;
            *link = found->next;
            found->next = nullptr;
            break;
        }
    }
    ::ReleaseSRWLockExclusive(&g_endsLock);
    return found;
}

bool IsClosing(QueueEnd &end) { return ::InterlockedCompareExchange(&end.closing, 0, 0) != 0; }

// ---- Waiting -----------------------------------------------------------------------------

class Deadline {
public:
    explicit Deadline(DWORD timeout) : timeout_(timeout), start_(::GetTickCount64()) {}
    DWORD Remaining() const {
        if (timeout_ == INFINITE) { return INFINITE; }
        const ULONGLONG elapsed = ::GetTickCount64() - start_;
        return elapsed >= timeout_ ? 0 : static_cast<DWORD>(timeout_ - elapsed);
    }

private:
    DWORD timeout_;
    ULONGLONG start_;
};

// Waits until the queue may have changed in the caller's favour (`wanted`), the other side
// may have gone (`peerGone`, or the end of a process that `peers` watches, unless broken
// queues are allowed) or the end is being closed. False with the last error set when the time
// runs out first.
bool WaitForChange(const QueueEnd &end, EventIndex wanted, EventIndex peerGone, const PeerWatch &peers,
                   const Deadline &deadline) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {end.events[wanted].get(), end.closed.get(), end.events[peerGone].get()};
    DWORD count = 2;
    bool allWatched = true;
    if (!end.allowBroken) {
        count = 3;
        allWatched = peers.AddProcesses(wanted == kNotFull ? kReadEnd : kWriteEnd, handles, count, MAXIMUM_WAIT_OBJECTS);
    }
    for (;;) {
        const DWORD remaining = deadline.Remaining();
        if (remaining == 0) {
            ::SetLastError(ERROR_TIMEOUT);
            return false;
        }
        // A peer that dies sets no event, its process does; but an end that opened after the
        // last look is not watched yet: a call that depends on its peers wakes now and then,
        // and looks again when an end has opened meanwhile (or not every peer fits the wait).
        const DWORD wait = !end.allowBroken && remaining > kRelookMs ? kRelookMs : remaining;
        const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, wait);
        if (result != WAIT_TIMEOUT) { return result != WAIT_FAILED; }
        if (wait == remaining) {
            ::SetLastError(ERROR_TIMEOUT);
            return false;
        }
        if (!allWatched || peers.EndsOpenedSinceLook(end)) { return true; }
    }
}

template <typename T>
T Fail(DWORD error, T result) {
    ::SetLastError(error);
    return result;
}

} // namespace

extern "C" HANDLE WINAPI CreateMsgQueue(LPCWSTR lpszName, LPMSGQUEUEOPTIONS lpOptions) {
    if (lpOptions == nullptr || lpOptions->dwSize != sizeof(MSGQUEUEOPTIONS) ||
        (lpOptions->dwFlags & ~kKnownFlags) != 0 || lpOptions->cbMaxMessage == 0) {
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    size_t nameLength = 0;
    if (lpszName != nullptr) {
        while (lpszName[nameLength] != L'\0') {
            if (++nameLength > kMaxNameChars) { return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr); }
        }
    }
    Geometry geometry;
    if (!ComputeGeometry(lpOptions->dwMaxMessages, lpOptions->cbMaxMessage, geometry)) {
        return Fail<HANDLE>(ERROR_OUTOFMEMORY, nullptr);
    }
    const bool readAccess = lpOptions->bReadAccess != FALSE;

    QueueKey key;
    if (lpszName != nullptr) {
        MakeKey(Units(lpszName), nameLength, key);
    } else {
        MakeUnnamedKey(::GetCurrentProcessId(), static_cast<uint32_t>(::InterlockedIncrement(&g_unnamedQueues)), key);
    }

    void *memory = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(QueueEnd));
    if (memory == nullptr) { return Fail<HANDLE>(ERROR_OUTOFMEMORY, nullptr); }
    QueueEnd *end = new (memory) QueueEnd;
    end->readAccess = readAccess;
    end->allowBroken = (lpOptions->dwFlags & MSGQUEUE_ALLOW_BROKEN) != 0;
    end->self.processId = ::GetCurrentProcessId();
    end->self.processCreated = ProcessCreated(::GetCurrentProcess());
    // Until it is listed, the end is ours alone: any failure below drops it (and, with it,
    // every handle opened so far) through this owner.
    struct Abandon {
        QueueEnd *end;
        ~Abandon() {
            if (end != nullptr) { FreeEnd(end); }
        }
    } abandon{end};

    end->lock.reset(::CreateMutexW(nullptr, FALSE, Wide(MakeObjectName(u"lock", key))));
    if (!end->lock) {
        return nullptr; // last error from CreateMutexW
    }
    QueueLock guard(end->lock.get());
    if (!guard) { return nullptr; }

    ::SetLastError(ERROR_SUCCESS);
    end->mapping.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                            static_cast<DWORD>(geometry.bytes >> 32),
                                            static_cast<DWORD>(geometry.bytes), Wide(MakeObjectName(u"map", key))));
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (!end->mapping) { return nullptr; }
    end->view.reset(::MapViewOfFile(end->mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (!end->view) { return nullptr; }
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(end->view.get(), &region, sizeof(region)) == 0) { return nullptr; }
    const size_t viewBytes = region.RegionSize;

    SharedHeader &q = end->shared();
    // A mapping without a header is one whose creator died before laying it out.
    const bool fresh = !existed || q.magic == 0;
    if (fresh) {
        if (viewBytes < geometry.bytes) { return Fail<HANDLE>(ERROR_INVALID_DATA, nullptr); }
        q.layout = kLayout;
        q.capacity = geometry.capacity;
        q.maxMessage = lpOptions->cbMaxMessage;
        q.slotSize = geometry.slotSize;
        q.flags = lpOptions->dwFlags;
        q.count = 0;
        q.head = 0;
        q.readers = 0;
        q.writers = 0;
        q.nextSerial = 0;
        q.reserved = 0;
        std::memset(q.ends, 0, sizeof(q.ends));
        q.nameLength = static_cast<uint32_t>(nameLength);
        if (nameLength > 0) { std::memcpy(q.name, lpszName, nameLength * sizeof(WCHAR)); }
        q.name[nameLength] = u'\0';
        q.magic = kMagic;
    } else if (!Consistent(q, viewBytes)) {
        return Fail<HANDLE>(ERROR_INVALID_DATA, nullptr);
    } else if (q.nameLength != nameLength ||
               (nameLength > 0 && std::memcmp(q.name, lpszName, nameLength * sizeof(WCHAR)) != 0)) {
        return Fail<HANDLE>(ERROR_INVALID_NAME, nullptr); // another name with the same hash
    }

    for (int i = 0; i < kEventCount; ++i) {
        end->events[i].reset(::CreateEventW(nullptr, TRUE, FALSE, Wide(MakeObjectName(kEventKinds[i], key))));
        if (!end->events[i]) { return nullptr; }
    }
    end->closed.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!end->closed) { return nullptr; }
    HANDLE waitable = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, end->events[readAccess ? kNotEmpty : kNotFull].get(), self, &waitable, SYNCHRONIZE,
                           FALSE, 0)) {
        return nullptr;
    }
    end->waitable.reset(waitable);

    // Everything is in hand: take a place in the table (when it is full, the places of dead
    // ends are freed first), join the queue and list the end.
    uint32_t entry = FreeEntry(q);
    if (entry == kMaxEnds) {
        LookAtEnds(*end);
        entry = FreeEntry(q);
    }
    if (entry == kMaxEnds) {
        SyncEvents(*end, fresh || guard.abandoned());
        return Fail<HANDLE>(ERROR_TOO_MANY_OPEN_FILES, nullptr);
    }
    end->self.role = readAccess ? kReadEnd : kWriteEnd;
    end->self.serial = q.nextSerial++;
    end->entry = entry;
    q.ends[entry] = end->self;
    (readAccess ? q.readers : q.writers) += 1;
    SyncEvents(*end, fresh || guard.abandoned());
    guard.unlock();

    abandon.end = nullptr;
    ::AcquireSRWLockExclusive(&g_endsLock);
    end->next = g_ends;
    g_ends = end;
    ::ReleaseSRWLockExclusive(&g_endsLock);

    ::SetLastError(fresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return waitable;
}

namespace {

// Takes the oldest message off the queue, read or not.
void DropOldest(const QueueEnd &end, SharedHeader &q) {
    q.head = NextSlot(q, q.head);
    --q.count;
    SyncEvents(end, false);
}

// What one look at the queue under its mutex decided: done with a result, or wait for a change.
enum class Attempt { kDone, kWait };

// The loop both directions share: under the mutex, leave dead ends out of the counts (when
// they matter), repair events a dead peer left behind and refuse a closing end, then let
// `attempt` act on the header; when it asks to wait, sleep until `wanted` (or `peerGone`) is
// signalled, the deadline passes or it is time to look at the ends again, and look again.
template <typename AttemptFn>
BOOL UnderQueueLock(QueueEnd &end, EventIndex wanted, EventIndex peerGone, DWORD timeout, AttemptFn attempt) {
    const Deadline deadline(timeout);
    PeerWatch peers;
    for (;;) {
        {
            QueueLock guard(end.lock.get());
            if (!guard) { return FALSE; }
            if (!end.allowBroken) { peers.Look(end); }
            SyncEvents(end, guard.abandoned());
            if (IsClosing(end)) { return Fail(ERROR_INVALID_PARAMETER, FALSE); }
            BOOL result = FALSE;
            if (attempt(end.shared(), result) == Attempt::kDone) { return result; }
        }
        if (!WaitForChange(end, wanted, peerGone, peers, deadline)) { return FALSE; }
    }
}

} // namespace

extern "C" BOOL WINAPI WriteMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbDataSize, DWORD dwTimeout, DWORD dwFlags) {
    (void)dwFlags; // alert messages are not kept apart: such a message is queued like any other
    EndRef end(hMsgQ);
    if (!end || lpBuffer == nullptr || cbDataSize == 0) { return Fail(ERROR_INVALID_PARAMETER, FALSE); }
    if (end->readAccess) { return Fail(ERROR_ACCESS_DENIED, FALSE); }
    if (cbDataSize > end->shared().maxMessage) { return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE); }
    return UnderQueueLock(*end, kNotFull, kNoReaders, dwTimeout, [&](SharedHeader &q, BOOL &result) {
        if (!end->allowBroken && q.readers == 0) {
            result = Fail(ERROR_PIPE_NOT_CONNECTED, FALSE);
            return Attempt::kDone;
        }
        if (q.count == q.capacity) { return Attempt::kWait; }
        uint8_t *slot = end->slot(TailSlot(q));
        const uint32_t length = cbDataSize;
        std::memcpy(slot, &length, sizeof(length));
        std::memcpy(slot + sizeof(length), lpBuffer, cbDataSize);
        ++q.count;
        SyncEvents(*end, false);
        ::SetLastError(ERROR_SUCCESS);
        result = TRUE;
        return Attempt::kDone;
    });
}

extern "C" BOOL WINAPI ReadMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbBufferSize, LPDWORD lpNumberOfBytesRead,
                                    DWORD dwTimeout, DWORD *pdwFlags) {
    EndRef end(hMsgQ);
    if (!end || lpBuffer == nullptr || cbBufferSize == 0 || lpNumberOfBytesRead == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (!end->readAccess) { return Fail(ERROR_ACCESS_DENIED, FALSE); }
    *lpNumberOfBytesRead = 0;
    if (pdwFlags != nullptr) { *pdwFlags = 0; }
    return UnderQueueLock(*end, kNotEmpty, kNoWriters, dwTimeout, [&](SharedHeader &q, BOOL &result) {
        if (q.count == 0) {
            if (!end->allowBroken && q.writers == 0) {
                result = Fail(ERROR_PIPE_NOT_CONNECTED, FALSE);
                return Attempt::kDone;
            }
            return Attempt::kWait;
        }
        const uint8_t *slot = end->slot(q.head);
        uint32_t length = 0;
        std::memcpy(&length, slot, sizeof(length));
        if (length == 0 || length > q.maxMessage) {
            // Only a writer that died mid-write leaves this: drop the slot, or the
            // queue would be stuck behind it.
            DropOldest(*end, q);
            result = Fail(ERROR_INVALID_DATA, FALSE);
            return Attempt::kDone;
        }
        if (length > cbBufferSize) {
            // The device copies a truncated message and drops the rest; here the
            // message stays queued and the caller learns the size it needs.
            *lpNumberOfBytesRead = length;
            result = Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
            return Attempt::kDone;
        }
        std::memcpy(lpBuffer, slot + sizeof(length), length);
        DropOldest(*end, q);
        *lpNumberOfBytesRead = length;
        ::SetLastError(ERROR_SUCCESS);
        result = TRUE;
        return Attempt::kDone;
    });
}

extern "C" BOOL WINAPI CloseMsgQueue(HANDLE hMsgQ) {
    QueueEnd *end = hMsgQ != nullptr ? Unlink(hMsgQ) : nullptr;
    if (end == nullptr) { return Fail(ERROR_INVALID_PARAMETER, FALSE); }
    ::InterlockedExchange(&end->closing, 1);
    ::SetEvent(end->closed.get());
    Release(end);
    return TRUE;
}
