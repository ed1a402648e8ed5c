// Message queues between this process and queue_peer.exe (a second real process), and the
// argument checks of the queue functions. Every test uses queue and event names of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cecompat.h"
#include "double_log.h"
#include "next_handle_value.h"
#include "programs.h"
#include "queue_messages.h"
#include "queue_peer_exit.h"
#include "unique_handle.h"

namespace {

using cecompat::unique_handle;
using cecompat::unique_msgqueue;
using queuetest::MakeMessage;

constexpr DWORD kLongWait = 60000; // only to end a hung test, never reached when all is well

// The process id separates runs that overlap, and the counter separates calls within one run, so
// no test can find a queue or event left open by another.
std::wstring UniqueName(const wchar_t *tag) {
    static LONG counter = 0;
    return L"vx7-test." + std::wstring(tag) + L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
           std::to_wstring(::InterlockedIncrement(&counter));
}

// Zero for maxMessages means no limit on the count. All other fields start at zero, so a test
// states only what it cares about.
MSGQUEUEOPTIONS Options(bool readAccess, DWORD maxMessages, DWORD maxMessage, DWORD flags = 0) {
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof(options);
    options.dwFlags = flags;
    options.dwMaxMessages = maxMessages;
    options.cbMaxMessage = maxMessage;
    options.bReadAccess = readAccess;
    return options;
}

struct Opened {
    unique_msgqueue queue;
    DWORD error;
};

// The last error matters on success too: ERROR_ALREADY_EXISTS tells that the name led to an
// existing queue, ERROR_SUCCESS that a new one was made. It is read directly after the call,
// before anything else can overwrite it.
Opened Open(const std::wstring &name, MSGQUEUEOPTIONS options) {
    HANDLE queue = CreateMsgQueue(name.c_str(), &options);
    const DWORD error = ::GetLastError();
    return {unique_msgqueue(queue), error};
}

struct CallResult {
    bool ok;
    DWORD error;
};

// The error is preset to 0xDEAD, so a failure that sets no error shows up as that value instead of
// as a leftover from an earlier call. On success the error is reported as ERROR_SUCCESS, so tests
// can compare one field.
CallResult Write(HANDLE queue, std::vector<uint8_t> bytes, DWORD timeout) {
    ::SetLastError(0xDEAD);
    const bool ok = WriteMsgQueue(queue, bytes.data(), static_cast<DWORD>(bytes.size()), timeout, 0) != FALSE;
    return {ok, ok ? ERROR_SUCCESS : ::GetLastError()};
}

struct ReadResult {
    bool ok;
    DWORD error;
    DWORD reported; // *lpNumberOfBytesRead
    DWORD flags;
    std::vector<uint8_t> bytes;
};

// Every output starts with a value that a correct call would not leave there. The reported size is
// returned even on failure, because a buffer that is too short is answered with the size needed;
// the bytes are returned only on success.
ReadResult Read(HANDLE queue, DWORD bufferSize, DWORD timeout) {
    std::vector<uint8_t> buffer(bufferSize, 0xEE);
    DWORD reported = 0xFFFFFFFF;
    DWORD flags = 0xFFFFFFFF;
    ::SetLastError(0xDEAD);
    const bool ok = ReadMsgQueue(queue, buffer.data(), bufferSize, &reported, timeout, &flags) != FALSE;
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    // Cuts the 0xEE filling off, so a comparison covers the length of the message as well as its
    // content. For a 1-byte message read into 16 bytes, one byte remains.
    if (ok) { buffer.resize(reported); }
    return {ok, error, reported, flags, ok ? buffer : std::vector<uint8_t>{}};
}

// Manual reset, initially clear: once set, a cue stays set, so it makes no difference whether the
// other side starts to wait before or after.
unique_handle MakeEvent(const std::wstring &name) {
    return unique_handle(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
}

// queue_peer.exe with the given arguments; ended by force if a failing test leaves it running.
class Peer {
public:
    // Built beside this program; it works in this process's folder.
    explicit Peer(const std::wstring &arguments)
        : process_(testsupport::StartProgram({.program = ModuleFolder() + L"queue_peer.exe", .arguments = arguments})) {
    }
    // The destructor ends the process, so two owners of one peer must not exist.
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() {
        // A zero wait only asks whether the process still runs; a peer that has already exited
        // keeps its own exit code. TerminateProcess returns before the process is gone, hence the
        // second wait.
        if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.get(), 99);
            ::WaitForSingleObject(process_.get(), kLongWait);
        }
    }

    bool Started() const { return static_cast<bool>(process_); }
    HANDLE Process() const { return process_.get(); }

    // True once `event` is set; false if the peer exits first.
    bool Reached(HANDLE event) const {
        // The event comes first because the wait reports the lowest signalled index: a peer that
        // sets the event and exits at once still counts as having reached it. If only the process
        // is signalled, the result is WAIT_OBJECT_0 + 1, and that is false, as is a timeout.
        HANDLE handles[2] = {event, process_.get()};
        return ::WaitForMultipleObjects(2, handles, FALSE, kLongWait) == WAIT_OBJECT_0;
    }

    int ExitCode() const { return testsupport::WaitForExit(process_.get(), kLongWait); }

private:
    unique_handle process_;
};

// Named events for one choreography with a peer.
struct Cues {
    // Make the cues before the peer that receives them, so that the events exist under these names
    // when it starts.
    explicit Cues(const std::wstring &base)
        : readyName(base + L".ready"), goName(base + L".go"), doneName(base + L".done"), lingerName(base + L".linger"),
          ready(MakeEvent(readyName)), go(MakeEvent(goName)), done(MakeEvent(doneName)), linger(MakeEvent(lingerName)) {
    }
    std::wstring Arguments() const {
        return L" --ready " + readyName + L" --go " + goName + L" --done " + doneName + L" --linger " + lingerName;
    }
    // Members are initialised in the order they are declared, so the names must stay above the
    // events that are created from them.
    std::wstring readyName, goName, doneName, lingerName;
    unique_handle ready, go, done, linger;
};

// ---- Across processes ----------------------------------------------------------------------

TEST(MsgQueue, WholeMessagesArriveInOrderAndByteExactAfterTheWriterExits) {
    const std::wstring name = UniqueName(L"order");
    constexpr DWORD kMax = 300;
    constexpr DWORD kCount = 12;
    // No limit on the count: the peer writes all 12 messages while nobody reads, and with a small
    // limit it could not finish before the exit that is awaited below.
    Opened reader = Open(name, Options(true, 0, kMax));
    ASSERT_TRUE(reader.queue) << reader.error;

    Peer writer(L"write " + name + L" --count " + std::to_wstring(kCount) + L" --cb " + std::to_wstring(kMax) +
                L" --stream 5");
    ASSERT_TRUE(writer.Started());
    ASSERT_EQ(writer.ExitCode(), PeerExit::kOk);

    // The writer is gone; its messages stay until read.
    for (DWORD i = 0; i < kCount; ++i) {
        // With a timeout of 0, each message must already be in the queue; nothing is left that
        // could still deliver one.
        ReadResult r = Read(reader.queue.get(), kMax, 0);
        ASSERT_TRUE(r.ok) << "message " << i << ": error " << r.error;
        EXPECT_EQ(r.flags, 0u);
        EXPECT_EQ(r.bytes, MakeMessage(5, i, kMax)) << "message " << i;
    }
    // Empty, and no writer left: the pipe is broken.
    ReadResult last = Read(reader.queue.get(), kMax, INFINITE);
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

TEST(MsgQueue, PeerReadsWhatThisProcessWrote) {
    const std::wstring name = UniqueName(L"reverse");
    constexpr DWORD kMax = 1024;
    // Broken is allowed because the first writes may run before the peer has opened its read end.
    Opened writer = Open(name, Options(false, 3, kMax, MSGQUEUE_ALLOW_BROKEN));
    ASSERT_TRUE(writer.queue) << writer.error;
    // Three fit; the reader's reads make room for the other five.
    Peer reader(L"read " + name + L" --count 8 --cb 1024 --stream 2");
    ASSERT_TRUE(reader.Started());
    for (uint32_t i = 0; i < 8; ++i) {
        // The fourth write onwards may have to wait for the peer to read; the long timeout keeps a
        // stuck peer from hanging the test.
        CallResult w = Write(writer.queue.get(), MakeMessage(2, i, kMax), kLongWait);
        ASSERT_TRUE(w.ok) << "message " << i << ": error " << w.error;
    }
    EXPECT_EQ(reader.ExitCode(), PeerExit::kOk);
}

// The hand-off to the player: the writer writes with no reader, holds its end until the
// reader has opened the queue, then exits; the reader still finds the message.
TEST(MsgQueue, QueueOutlivesItsWriter) {
    const std::wstring name = UniqueName(L"outlive");
    Cues cues(name);
    Peer writer(L"write " + name + L" --cb 1024 --max 3 --broken" + cues.Arguments());
    ASSERT_TRUE(writer.Started());
    // This peer may write at once: go is set without waiting for ready, which works because the
    // event stays set.
    ASSERT_TRUE(::SetEvent(cues.go.get()));
    ASSERT_TRUE(writer.Reached(cues.done.get()));

    // The order matters: the reader opens after done, when the message is in the queue, but before
    // linger, while the writer still holds its end. A queue ends with its last handle, so letting
    // the writer go first would lose the message.
    Opened reader = Open(name, Options(true, 3, 1024, MSGQUEUE_ALLOW_BROKEN));
    ASSERT_TRUE(reader.queue) << reader.error;
    // Proof that the reader joined the writer's queue and did not make a new, empty one.
    EXPECT_EQ(reader.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(::SetEvent(cues.linger.get()));
    ASSERT_EQ(writer.ExitCode(), PeerExit::kOk);

    ReadResult r = Read(reader.queue.get(), 1024, 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, MakeMessage(0, 0, 1024));
    // Allowed broken: an empty queue with no writer times out rather than failing.
    ReadResult empty = Read(reader.queue.get(), 1024, 0);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST(MsgQueue, FullQueueFailsAtOnceWithoutTimeoutAndWaitsForRoomWithOne) {
    const std::wstring name = UniqueName(L"full");
    constexpr DWORD kMax = 64;
    // This end does not allow broken, so it needs an open reader for its writes to succeed at all.
    // The holder below supplies one that never reads.
    Opened writer = Open(name, Options(false, 2, kMax));
    ASSERT_TRUE(writer.queue) << writer.error;
    // A reader that asks for more room: the first opener's capacity stays.
    Cues holderCues(name + L".holder");
    Peer holder(L"hold " + name + L" --read --max 9 --cb 500" + holderCues.Arguments());
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.Reached(holderCues.ready.get()));

    // Two writes fill the queue. If the holder's request for 9 messages had changed the capacity,
    // the third write below would succeed.
    ASSERT_TRUE(Write(writer.queue.get(), MakeMessage(0, 0, kMax), 0).ok);
    ASSERT_TRUE(Write(writer.queue.get(), MakeMessage(0, 1, kMax), 0).ok);
    EXPECT_EQ(::WaitForSingleObject(writer.queue.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "a write end is signalled only while there is room";
    CallResult refused = Write(writer.queue.get(), MakeMessage(0, 2, kMax), 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_TIMEOUT));
    // The same refusal, now after waiting 100 ms: the failed write before it has left nothing in
    // the queue.
    CallResult timedOut = Write(writer.queue.get(), MakeMessage(0, 2, kMax), 100);
    EXPECT_FALSE(timedOut.ok);
    EXPECT_EQ(timedOut.error, static_cast<DWORD>(ERROR_TIMEOUT));

    // A second reader takes the oldest message once told to; the waiting write then succeeds.
    Cues readerCues(name + L".reader");
    Peer reader(L"read " + name + L" --count 1 --cb 64" + readerCues.Arguments());
    ASSERT_TRUE(reader.Started());
    ASSERT_TRUE(reader.Reached(readerCues.ready.get()));
    ASSERT_TRUE(::SetEvent(readerCues.go.get()));
    // Message 2 gets in whether the peer has read before this call starts or reads while it waits.
    CallResult waited = Write(writer.queue.get(), MakeMessage(0, 2, kMax), INFINITE);
    EXPECT_TRUE(waited.ok) << waited.error;
    ASSERT_TRUE(::SetEvent(readerCues.linger.get()));
    EXPECT_EQ(reader.ExitCode(), PeerExit::kOk); // it read message 0

    // Reading 1 and then 2 shows that the peer took the oldest message, that the refused attempts
    // were not queued, and that the waiting write went to the end.
    Opened check = Open(name, Options(true, 0, kMax));
    ASSERT_TRUE(check.queue) << check.error;
    for (uint32_t i : {1u, 2u}) {
        ReadResult r = Read(check.queue.get(), kMax, 0);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes, MakeMessage(0, i, kMax));
    }
    ASSERT_TRUE(::SetEvent(holderCues.linger.get()));
    EXPECT_EQ(holder.ExitCode(), PeerExit::kOk);
}

TEST(MsgQueue, BlockedWriterFailsWhenTheLastReaderLeaves) {
    const std::wstring name = UniqueName(L"noreader");
    Opened writer = Open(name, Options(false, 1, 64));
    ASSERT_TRUE(writer.queue) << writer.error;
    Cues cues(name);
    Peer holder(L"hold " + name + L" --read --cb 64" + cues.Arguments());
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.Reached(cues.ready.get()));
    // Takes the only place, so the next write cannot succeed and has to wait.
    ASSERT_TRUE(Write(writer.queue.get(), MakeMessage(0, 0, 64), 0).ok);

    ASSERT_TRUE(::SetEvent(cues.linger.get())); // the reader closes and exits
    // The reader may leave before this call starts or while it waits; the result must be the same,
    // so the test needs no exact timing.
    CallResult blocked = Write(writer.queue.get(), MakeMessage(0, 1, 64), INFINITE);
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    EXPECT_EQ(holder.ExitCode(), PeerExit::kOk);
}

TEST(MsgQueue, BlockedReaderFailsWhenTheLastWriterLeavesUnlessBrokenIsAllowed) {
    for (const bool allowBroken : {false, true}) {
        SCOPED_TRACE(allowBroken ? "ALLOW_BROKEN" : "no flags");
        // A new name for each round keeps the second from meeting ends of the first.
        const std::wstring name = UniqueName(L"nowriter");
        Opened reader = Open(name, Options(true, 4, 64, allowBroken ? MSGQUEUE_ALLOW_BROKEN : 0));
        ASSERT_TRUE(reader.queue) << reader.error;
        Cues cues(name);
        Peer holder(L"hold " + name + L" --write --cb 64" + cues.Arguments());
        ASSERT_TRUE(holder.Started());
        ASSERT_TRUE(holder.Reached(cues.ready.get()));
        ReadResult early = Read(reader.queue.get(), 64, 100);
        EXPECT_EQ(early.error, static_cast<DWORD>(ERROR_TIMEOUT)) << "a writer is open: the read waits";

        ASSERT_TRUE(::SetEvent(cues.linger.get()));
        // With broken allowed, the read goes on waiting for a new writer, so it needs a finite
        // timeout; an infinite one would never return here.
        ReadResult r = Read(reader.queue.get(), 64, allowBroken ? 100 : INFINITE);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(allowBroken ? ERROR_TIMEOUT : ERROR_PIPE_NOT_CONNECTED));
        EXPECT_EQ(holder.ExitCode(), PeerExit::kOk);
    }
}

// A call made on a thread of its own, for calls that may block: Finished() tells whether it
// came back; if it never does, the test closes the end, which wakes it.
class CallOnThread {
public:
    // The result is stored before the event is set, so a caller that sees the event finds the call
    // complete.
    explicit CallOnThread(std::function<CallResult()> call)
        : finished_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, call] {
              result_ = call();
              ::SetEvent(finished_.get());
          }) {}
    CallOnThread(const CallOnThread &) = delete;
    CallOnThread &operator=(const CallOnThread &) = delete;
    // Waits for the call without waking it: a test that leaves early must not leave the call
    // blocked for good.
    ~CallOnThread() {
        if (thread_.joinable()) { thread_.join(); }
    }

    bool Finished(DWORD timeout) const { return ::WaitForSingleObject(finished_.get(), timeout) == WAIT_OBJECT_0; }
    // The call's result; a call still blocked after kLongWait is woken by closing `end`.
    CallResult Result(unique_msgqueue &end) {
        // Closing the end is what wakes a blocked call, so a hang turns into a wrong error code
        // and a failed check. Afterwards the end is released and must not be used by the test
        // again.
        if (!Finished(kLongWait)) { ::CloseMsgQueue(end.release()); }
        // Join also makes the thread's write to the result visible here. Call this once for each
        // object, since a thread can be joined only once.
        thread_.join();
        thread_ = std::thread();
        return result_;
    }

private:
    unique_handle finished_;
    CallResult result_{false, 0};
    // Declared last, so that the event and the result exist before the thread that uses them
    // starts.
    std::thread thread_;
};

// The other end's process is ended by force: it never closes its end, yet it is no longer
// counted, so a call without MSGQUEUE_ALLOW_BROKEN fails with ERROR_PIPE_NOT_CONNECTED at once
// (the peer killed before the call) or as soon as the peer is gone (killed while it blocks).
TEST(MsgQueue, PeerKilledWithoutClosingBreaksThePipe) {
    struct Case {
        bool thisEndReads;
        bool killDuringTheCall;
        const char *what;
    };
    const Case cases[] = {
        {true, false, "writer killed before a read"},
        {true, true, "writer killed during an INFINITE read"},
        {false, false, "reader killed before a write"},
        {false, true, "reader killed during an INFINITE write (the queue is full)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = UniqueName(L"killed");
        Opened self = Open(name, Options(c.thisEndReads, 1, 64));
        ASSERT_TRUE(self.queue) << self.error;
        Cues cues(name);
        Peer peer(L"hold " + name + (c.thisEndReads ? L" --write" : L" --read") + L" --cb 64" + cues.Arguments());
        ASSERT_TRUE(peer.Started());
        ASSERT_TRUE(peer.Reached(cues.ready.get()));
        // Capacity is 1, so this message makes the next write block. In the case where the reader
        // is killed first, the queue stays empty: that write has room and must still fail, because
        // nobody is left to read.
        if (!c.thisEndReads && c.killDuringTheCall) {
            ASSERT_TRUE(Write(self.queue.get(), MakeMessage(0, 0, 64), 0).ok) << "a reader is open";
        }
        // The lambda keeps the plain handle value, so it does not depend on the owner object,
        // which Result may empty from this thread while a call is running.
        const HANDLE queue = self.queue.get();
        auto call = [&c, queue] {
            if (c.thisEndReads) {
                ReadResult r = Read(queue, 64, INFINITE);
                return CallResult{r.ok, r.error};
            }
            return Write(queue, MakeMessage(0, 1, 64), INFINITE);
        };
        std::unique_ptr<CallOnThread> during;
        if (c.killDuringTheCall) {
            during = std::make_unique<CallOnThread>(call);
            // A call that came back within 200 ms did not wait for the peer, and the kill below
            // would then test nothing.
            EXPECT_FALSE(during->Finished(200)) << "the peer lives: the call waits";
        }
        ASSERT_TRUE(::TerminateProcess(peer.Process(), 7));
        // Waits until the process is really gone; the call made next must find a dead peer, not a
        // dying one.
        ASSERT_EQ(peer.ExitCode(), 7);

        // This call starts after the death, so it must fail at once. It too runs on its own
        // thread, because a queue that still counted the dead end would block it for ever.
        CallOnThread after(call);
        for (CallOnThread *blocked : {during.get(), &after}) {
            if (blocked == nullptr) { continue; }
            CallResult result = blocked->Result(self.queue);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
        }
    }
}

// A queue has places for 64 ends: one more fails to open and changes nothing, and the place
// of an end whose process died without closing it is taken again.
TEST(MsgQueue, OpenBeyondTheEndsTableFailsAndDeadEndsGiveTheirPlacesBack) {
    const std::wstring name = UniqueName(L"table");
    Cues cues(name);
    Peer holder(L"hold " + name + L" --read --cb 8 --max 2" + cues.Arguments());
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.Reached(cues.ready.get()));
    std::vector<unique_msgqueue> writers;
    // The holder's read end and these 63 write ends make 64, a full table.
    for (int i = 0; i < 63; ++i) {
        Opened writer = Open(name, Options(false, 2, 8));
        ASSERT_TRUE(writer.queue) << "end " << i << ": error " << writer.error;
        writers.push_back(std::move(writer.queue));
    }
    Opened refused = Open(name, Options(false, 2, 8));
    EXPECT_FALSE(refused.queue);
    EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
    // The failed open must not have pushed out or miscounted an end: without ALLOW_BROKEN this
    // write succeeds only while a reader is known.
    EXPECT_TRUE(Write(writers[0].get(), {1}, 0).ok) << "the reader is still counted";

    ASSERT_TRUE(::TerminateProcess(holder.Process(), 7));
    ASSERT_EQ(holder.ExitCode(), 7);
    // The table is still full of 63 live ends and one dead one, so this open works only by taking
    // the dead one's place. The live writers have kept the queue, and with it the message written
    // above.
    Opened reader = Open(name, Options(true, 2, 8));
    ASSERT_TRUE(reader.queue) << reader.error;
    EXPECT_EQ(reader.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Read(reader.queue.get(), 8, 0).bytes, std::vector<uint8_t>{1});
}

TEST(MsgQueue, ReadWaitsUntilAMessageArrives) {
    const std::wstring name = UniqueName(L"wait");
    Opened reader = Open(name, Options(true, 4, 128));
    ASSERT_TRUE(reader.queue) << reader.error;
    Cues cues(name);
    Peer writer(L"write " + name + L" --cb 128 --stream 9" + cues.Arguments());
    ASSERT_TRUE(writer.Started());
    // From here on a writer is open, so a later wait is a wait for a message and not a broken
    // pipe.
    ASSERT_TRUE(writer.Reached(cues.ready.get()));
    // The queue handle itself can be waited on: a read end is clear while the queue is empty.
    EXPECT_EQ(::WaitForSingleObject(reader.queue.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_TRUE(::SetEvent(cues.go.get()));
    EXPECT_EQ(::WaitForSingleObject(reader.queue.get(), kLongWait), static_cast<DWORD>(WAIT_OBJECT_0))
        << "a read end is signalled while messages are queued";
    ReadResult r = Read(reader.queue.get(), 128, INFINITE);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, MakeMessage(9, 0, 128));
    // Taking the only message must clear the signal again, or a program waiting on the handle
    // would wake for nothing.
    EXPECT_EQ(::WaitForSingleObject(reader.queue.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(::SetEvent(cues.linger.get()));
    EXPECT_EQ(writer.ExitCode(), PeerExit::kOk);
}

// Six peers write 20 messages each into a queue of 3 places, so they compete for room all the
// time. Order is promised within one writer only: messages of different writers may mix.
TEST(MsgQueue, ManyWriterProcessesDeliverEveryMessageOnceAndInTheirOrder) {
    const std::wstring name = UniqueName(L"many");
    constexpr DWORD kMax = 128;
    constexpr uint32_t kWriters = 6;
    constexpr uint32_t kEach = 20;
    // Allowed broken, as the player's end: writers come and go, and at times none is open.
    Opened reader = Open(name, Options(true, 3, kMax, MSGQUEUE_ALLOW_BROKEN));
    ASSERT_TRUE(reader.queue) << reader.error;
    std::vector<std::unique_ptr<Peer>> writers;
    for (uint32_t w = 0; w < kWriters; ++w) {
        writers.push_back(
            std::make_unique<Peer>(L"write " + name + L" --max 3 --cb 128 --count 20 --stream " + std::to_wstring(w)));
        ASSERT_TRUE(writers.back()->Started());
    }
    // The index expected next from each writer. If writer 2 has delivered 0 and 1, its entry is 2:
    // a repeat would show as 1, and a loss as 3.
    std::vector<uint32_t> next(kWriters, 0);
    for (uint32_t n = 0; n < kWriters * kEach; ++n) {
        ReadResult r = Read(reader.queue.get(), kMax, kLongWait);
        ASSERT_TRUE(r.ok) << "read " << n << ": error " << r.error;
        const auto id = queuetest::Identify(r.bytes, kMax);
        ASSERT_TRUE(id.has_value()) << "read " << n << " is no message of any writer";
        // Checked with ASSERT because the stream number is used as an index just below.
        ASSERT_LT(id->stream, kWriters);
        EXPECT_EQ(id->index, next[id->stream]) << "writer " << id->stream;
        // Continues from the index that arrived, so one lost message is reported once and not
        // again for every message after it.
        next[id->stream] = id->index + 1;
    }
    for (auto &writer : writers) { EXPECT_EQ(writer->ExitCode(), PeerExit::kOk); }
    EXPECT_EQ(Read(reader.queue.get(), kMax, 0).error, static_cast<DWORD>(ERROR_TIMEOUT)) << "no message twice";
}

TEST(MsgQueue, LongNamesAndNamesWithBackslashesNameDistinctQueues) {
    const std::wstring base = UniqueName(L"names");
    // 259 - size - 1 fillers and one last letter make names of exactly 259 characters, the longest
    // allowed. They differ only in the last one, so cutting a name short would merge the two
    // queues.
    const std::wstring longA = base + std::wstring(259 - base.size() - 1, L'x') + L"a";
    const std::wstring longB = base + std::wstring(259 - base.size() - 1, L'x') + L"b";
    // The first four names would meet if a backslash were replaced by a slash, or by %5C without
    // also treating the percent sign itself.
    const std::wstring names[] = {base + L"\\q", base + L"/q", base + L"%5Cq", base + L"%q", longA, longB};
    std::vector<unique_msgqueue> ends;
    for (const std::wstring &name : names) {
        Opened o = Open(name, Options(true, 2, 32, MSGQUEUE_ALLOW_BROKEN));
        ASSERT_TRUE(o.queue) << o.error;
        EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_SUCCESS)) << "a new queue, not another name's";
        ends.push_back(std::move(o.queue));
    }
    // The peer finds the same queue by the long name.
    Peer writer(L"write \"" + longB + L"\" --cb 32 --stream 4");
    ASSERT_TRUE(writer.Started());
    ASSERT_EQ(writer.ExitCode(), PeerExit::kOk);
    // Index 5 is longB and index 4 is longA, in the order of the names above: the message must be
    // in the first and not in the second.
    ReadResult r = Read(ends[5].get(), 32, 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, MakeMessage(4, 0, 32));
    EXPECT_EQ(Read(ends[4].get(), 32, 0).error, static_cast<DWORD>(ERROR_TIMEOUT));
}

// ---- Within one process --------------------------------------------------------------------

TEST(MsgQueue, OversizedMessagesAndShortBuffersFailWithoutLosingMessages) {
    const std::wstring name = UniqueName(L"sizes");
    // The first opener fixes the limit at 16 bytes for everyone.
    Opened reader = Open(name, Options(true, 4, 16));
    ASSERT_TRUE(reader.queue) << reader.error;
    // A later opener's larger cbMaxMessage does not raise the queue's limit.
    Opened writer = Open(name, Options(false, 4, 1000));
    ASSERT_TRUE(writer.queue) << writer.error;

    // One byte over the limit of 16, yet well within the 1000 that this writer asked for.
    CallResult tooLarge = Write(writer.queue.get(), std::vector<uint8_t>(17, 0x41), 0);
    EXPECT_FALSE(tooLarge.ok);
    EXPECT_EQ(tooLarge.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<uint8_t> full(16);
    // Bytes 0xF0 to 0xFF, all different, so a shifted or shortened copy cannot compare equal.
    for (size_t i = 0; i < full.size(); ++i) { full[i] = static_cast<uint8_t>(0xF0 + i); }
    ASSERT_TRUE(Write(writer.queue.get(), full, 0).ok);
    // A single zero byte is a full message; its length must come from the queue and not from its
    // content.
    ASSERT_TRUE(Write(writer.queue.get(), {0x00}, 0).ok);

    // One byte too few: the read fails, and the next read must still find the same message whole.
    ReadResult shortRead = Read(reader.queue.get(), 15, 0);
    EXPECT_FALSE(shortRead.ok);
    EXPECT_EQ(shortRead.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(shortRead.reported, 16u) << "the size the message needs";
    ReadResult whole = Read(reader.queue.get(), 16, 0);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.bytes, full);
    ReadResult one = Read(reader.queue.get(), 16, 0);
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.bytes, std::vector<uint8_t>{0x00});
}

TEST(MsgQueue, MissingOtherEndBreaksThePipeUnlessAllowed) {
    struct Case {
        const char *what;
        bool readEnd;
        DWORD flags;
        DWORD expected; // ERROR_SUCCESS: the call succeeds
    };
    // A write with broken allowed succeeds because the queue has room. A read with broken allowed
    // still has nothing to take, so with a timeout of 0 it times out.
    const Case cases[] = {
        {"write, no reader", false, 0, ERROR_PIPE_NOT_CONNECTED},
        {"write, no reader, allowed", false, MSGQUEUE_ALLOW_BROKEN, ERROR_SUCCESS},
        {"read, no writer", true, 0, ERROR_PIPE_NOT_CONNECTED},
        {"read, no writer, allowed", true, MSGQUEUE_ALLOW_BROKEN, ERROR_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened end = Open(UniqueName(L"broken"), Options(c.readEnd, 2, 8, c.flags));
        ASSERT_TRUE(end.queue) << end.error;
        if (c.readEnd) {
            ReadResult r = Read(end.queue.get(), 8, 0);
            EXPECT_EQ(r.ok, c.expected == ERROR_SUCCESS);
            EXPECT_EQ(r.error, c.expected);
        } else {
            CallResult w = Write(end.queue.get(), {1, 2, 3}, 0);
            EXPECT_EQ(w.ok, c.expected == ERROR_SUCCESS);
            EXPECT_EQ(w.error, c.expected);
        }
    }
}

TEST(MsgQueue, QueueEndsWithItsLastHandle) {
    const std::wstring name = UniqueName(L"life");
    Opened first = Open(name, Options(false, 2, 8, MSGQUEUE_ALLOW_BROKEN));
    ASSERT_TRUE(first.queue) << first.error;
    EXPECT_EQ(first.error, static_cast<DWORD>(ERROR_SUCCESS));
    Opened second = Open(name, Options(true, 2, 8, MSGQUEUE_ALLOW_BROKEN));
    ASSERT_TRUE(second.queue) << second.error;
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(Write(first.queue.get(), {7}, 0).ok);
    // The message {7} is still unread when both ends close; it has to vanish with the queue.
    first.queue.reset();
    second.queue.reset();

    // Opened for reading with broken allowed, so the empty queue answers with a timeout and not
    // with a broken pipe.
    Opened again = Open(name, Options(true, 2, 8, MSGQUEUE_ALLOW_BROKEN));
    ASSERT_TRUE(again.queue) << again.error;
    EXPECT_EQ(again.error, static_cast<DWORD>(ERROR_SUCCESS)) << "a new queue";
    EXPECT_EQ(Read(again.queue.get(), 8, 0).error, static_cast<DWORD>(ERROR_TIMEOUT)) << "nothing left over";
}

TEST(MsgQueue, ClosedEndsLeaveNoHandlesBehind) {
    const std::wstring name = UniqueName(L"leak");
    HANDLE before = nullptr;
    // The first round is not counted: the system keeps a handle of its own after first use.
    for (int i = 0; i < 21; ++i) {
        // Taken at the start of the second round, so 20 rounds lie between the two values that are
        // compared.
        if (i == 1) { before = NextHandleValue(); }
        Opened reader = Open(name, Options(true, 2, 8));
        Opened writer = Open(name, Options(false, 2, 8));
        ASSERT_TRUE(reader.queue && writer.queue);
        ASSERT_TRUE(Write(writer.queue.get(), {1, 2}, 0).ok);
        ASSERT_TRUE(Read(reader.queue.get(), 8, 0).ok);
        EXPECT_EQ(Read(reader.queue.get(), 8, 0).error, static_cast<DWORD>(ERROR_TIMEOUT));
        // The refused open is part of the round because its failure path, too, must give back
        // whatever it had opened.
        Opened refused = Open(name, Options(true, 0xFFFFFFFF, 8));
        EXPECT_FALSE(refused.queue);
    }
    EXPECT_EQ(NextHandleValue(), before);
}

TEST(MsgQueue, QueueWithoutMessageLimitTakesManyMessages) {
    const std::wstring name = UniqueName(L"unbounded");
    // Both ends ask for 0, no limit on messages. Everything runs on one thread with a timeout of
    // 0, so a write that had to wait for room would fail: all 2000 messages, 32000 bytes, must fit
    // at once.
    Opened reader = Open(name, Options(true, 0, 16));
    Opened writer = Open(name, Options(false, 0, 16));
    ASSERT_TRUE(reader.queue && writer.queue);
    constexpr uint32_t kCount = 2000;
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(Write(writer.queue.get(), MakeMessage(1, i, 16), 0).ok) << "message " << i;
    }
    for (uint32_t i = 0; i < kCount; ++i) {
        ReadResult r = Read(reader.queue.get(), 16, 0);
        ASSERT_TRUE(r.ok) << "message " << i << ": error " << r.error;
        ASSERT_EQ(r.bytes, MakeMessage(1, i, 16)) << "message " << i;
    }
}

TEST(MsgQueue, ClosingAnEndWakesItsBlockedCall) {
    const std::wstring name = UniqueName(L"close");
    Opened reader = Open(name, Options(true, 2, 8, MSGQUEUE_ALLOW_BROKEN));
    ASSERT_TRUE(reader.queue) << reader.error;
    // The thread uses a plain copy of the handle, since the owner gives its handle up while the
    // read is running.
    const HANDLE queue = reader.queue.get();
    unique_handle started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ReadResult blocked{};
    // The event is set just before the read, so the close below may come while the read is blocked
    // or shortly before it starts. ERROR_INVALID_PARAMETER is expected either way.
    std::thread waiter([&] {
        ::SetEvent(started.get());
        blocked = Read(queue, 8, INFINITE);
    });
    ASSERT_EQ(::WaitForSingleObject(started.get(), kLongWait), static_cast<DWORD>(WAIT_OBJECT_0));
    // release() hands the handle over, so the owner does not close it a second time at the end.
    EXPECT_TRUE(CloseMsgQueue(reader.queue.release()));
    // Join first: only then has the thread finished writing the result that is checked below.
    waiter.join();
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(MsgQueue, BadOptionsAreRejected) {
    struct Case {
        const char *what;
        MSGQUEUEOPTIONS options;
        size_t nameLength;
        DWORD expected;
    };
    MSGQUEUEOPTIONS wrongSize = Options(true, 1, 8);
    wrongSize.dwSize = sizeof(MSGQUEUEOPTIONS) + 4;
    // Each case departs from valid options in one point only, so the expected error can be put
    // down to that point. MAX_PATH characters, 260, is one more than the longest name that is
    // accepted.
    const Case cases[] = {
        {"wrong dwSize", wrongSize, 20, ERROR_INVALID_PARAMETER},
        {"unknown flag", Options(true, 1, 8, 4), 20, ERROR_INVALID_PARAMETER},
        {"cbMaxMessage 0", Options(true, 1, 0), 20, ERROR_INVALID_PARAMETER},
        {"name over MAX_PATH - 1", Options(true, 1, 8), MAX_PATH, ERROR_INVALID_PARAMETER},
        {"queue over 64 MiB", Options(true, 0xFFFFFFFF, 1024), 20, ERROR_OUTOFMEMORY},
        {"message over 64 MiB", Options(true, 1, 0xFFFFFFFF), 20, ERROR_OUTOFMEMORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring name = UniqueName(L"opt");
        // Fills the name with n or cuts it to the exact length. A cut to 20 can take the counter
        // off, which does no harm here because no case may create a queue.
        name.resize(c.nameLength, L'n');
        MSGQUEUEOPTIONS options = c.options;
        ::SetLastError(0);
        EXPECT_EQ(CreateMsgQueue(name.c_str(), &options), nullptr);
        EXPECT_EQ(::GetLastError(), c.expected);
    }
    ::SetLastError(0);
    EXPECT_EQ(CreateMsgQueue(L"x", nullptr), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // No name: a queue of its own.
    MSGQUEUEOPTIONS unnamed = Options(false, 1, 8, MSGQUEUE_ALLOW_BROKEN);
    // Both queues have a single place and each takes one message. If the missing name led to one
    // shared queue, the second write would find it full and time out.
    unique_msgqueue a(CreateMsgQueue(nullptr, &unnamed));
    EXPECT_TRUE(a);
    unique_msgqueue b(CreateMsgQueue(nullptr, &unnamed));
    EXPECT_TRUE(b);
    EXPECT_TRUE(Write(a.get(), {1}, 0).ok);
    EXPECT_EQ(Write(b.get(), {1}, 0).error, static_cast<DWORD>(ERROR_SUCCESS)) << "b is not a's queue (full)";
}

TEST(MsgQueue, BadHandlesAndArgumentsAreRejected) {
    const std::wstring name = UniqueName(L"args");
    Opened reader = Open(name, Options(true, 2, 8, MSGQUEUE_ALLOW_BROKEN));
    Opened writer = Open(name, Options(false, 2, 8, MSGQUEUE_ALLOW_BROKEN));
    ASSERT_TRUE(reader.queue && writer.queue);
    Opened closedEnd = Open(UniqueName(L"closed"), Options(true, 2, 8));
    // The value is kept before the close, so that the cases below can use a handle that was once a
    // valid queue end.
    const HANDLE closed = closedEnd.queue.get();
    ASSERT_TRUE(CloseMsgQueue(closedEnd.queue.release()));
    // A valid handle of another kind: the queue functions must tell it from their own and leave it
    // open.
    unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));

    uint8_t buffer[8] = {1};
    DWORD read = 0;
    DWORD flags = 0;
    const HANDLE r = reader.queue.get();
    const HANDLE w = writer.queue.get();
    struct Case {
        const char *what;
        std::function<BOOL()> call;
        DWORD expected;
    };
    // Every call has one bad argument and the rest in order. Timeouts are 0, so a call that is
    // wrongly accepted returns instead of blocking the test.
    const Case cases[] = {
        {"write NULL handle", [&] { return WriteMsgQueue(nullptr, buffer, 1, 0, 0); }, ERROR_INVALID_PARAMETER},
        {"write closed handle", [&] { return WriteMsgQueue(closed, buffer, 1, 0, 0); }, ERROR_INVALID_PARAMETER},
        {"write other handle", [&] { return WriteMsgQueue(event.get(), buffer, 1, 0, 0); }, ERROR_INVALID_PARAMETER},
        {"write on read end", [&] { return WriteMsgQueue(r, buffer, 1, 0, 0); }, ERROR_ACCESS_DENIED},
        {"write NULL buffer", [&] { return WriteMsgQueue(w, nullptr, 1, 0, 0); }, ERROR_INVALID_PARAMETER},
        {"write 0 bytes", [&] { return WriteMsgQueue(w, buffer, 0, 0, 0); }, ERROR_INVALID_PARAMETER},
        {"read closed handle", [&] { return ReadMsgQueue(closed, buffer, 8, &read, 0, &flags); },
         ERROR_INVALID_PARAMETER},
        {"read on write end", [&] { return ReadMsgQueue(w, buffer, 8, &read, 0, &flags); }, ERROR_ACCESS_DENIED},
        {"read NULL buffer", [&] { return ReadMsgQueue(r, nullptr, 8, &read, 0, &flags); }, ERROR_INVALID_PARAMETER},
        {"read 0-byte buffer", [&] { return ReadMsgQueue(r, buffer, 0, &read, 0, &flags); }, ERROR_INVALID_PARAMETER},
        {"read NULL count", [&] { return ReadMsgQueue(r, buffer, 8, nullptr, 0, &flags); }, ERROR_INVALID_PARAMETER},
        {"close NULL", [&] { return CloseMsgQueue(nullptr); }, ERROR_INVALID_PARAMETER},
        {"close twice", [&] { return CloseMsgQueue(closed); }, ERROR_INVALID_PARAMETER},
        {"close other handle", [&] { return CloseMsgQueue(event.get()); }, ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        ::SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(::GetLastError(), c.expected) << c.what;
    }
    // The rejected calls changed nothing: the queue is empty and still works.
    EXPECT_EQ(Read(r, 8, 0).error, static_cast<DWORD>(ERROR_TIMEOUT));
    // One message there and back shows that none of the rejected writes was queued and that both
    // ends are still open.
    EXPECT_TRUE(Write(w, {5}, 0).ok);
    EXPECT_EQ(Read(r, 8, 0).bytes, std::vector<uint8_t>{5});
    EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "not closed by CloseMsgQueue";
}

} // namespace
