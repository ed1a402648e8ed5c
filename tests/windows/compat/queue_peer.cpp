// The other process of the queue tests: opens one end of a named queue and writes, reads or
// just holds it, in step with the test through named events.
//
//   queue_peer write|read|hold NAME [options]
//     --read / --write   end to open (hold only; write and read imply it)
//     --count N          messages to write or read (1)
//     --stream S         writer id in the messages (0)
//     --first K          index of the first message (0)
//     --cb BYTES         cbMaxMessage (64)        --max N    dwMaxMessages (0)
//     --broken           MSGQUEUE_ALLOW_BROKEN    --timeout MS|inf   per call (inf)
//     --buffer BYTES     read buffer size (cb)
//     --ready EV  set once the queue is open     --go EV      wait for it before acting
//     --done EV   set once done acting            --linger EV  wait for it before closing
//   (hold: open, --ready, --linger, close)
// Reads check every message against queue_messages.h. Exit status: see PeerExit.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "cecompat.h"
#include "queue_messages.h"
#include "queue_peer_exit.h"
#include "unique_handle.h"

namespace {

using cecompat::unique_handle;
using cecompat::unique_msgqueue;

struct Options {
    std::wstring verb;
    std::wstring name;
    bool readEnd = false;
    DWORD count = 1;
    DWORD stream = 0;
    DWORD first = 0;
    DWORD cb = 64;
    DWORD max = 0;
    bool broken = false;
    DWORD timeout = INFINITE;
    DWORD buffer = 0;
    std::wstring ready, go, done, linger;
};

int ExitFor(DWORD error) {
    switch (error) {
    case ERROR_TIMEOUT: return PeerExit::kTimeout;
    case ERROR_PIPE_NOT_CONNECTED: return PeerExit::kPipeNotConnected;
    case ERROR_INSUFFICIENT_BUFFER: return PeerExit::kInsufficientBuffer;
    default: return PeerExit::kOtherError;
    }
}

bool Parse(int argc, wchar_t **argv, Options &o) {
    if (argc < 3) { return false; }
    o.verb = argv[1];
    o.name = argv[2];
    o.readEnd = o.verb == L"read";
    for (int i = 3; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto number = [&](DWORD &out) {
            if (!hasValue) { return false; }
            const std::wstring value = argv[++i];
            out = value == L"inf" ? INFINITE : static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
            return true;
        };
        auto text = [&](std::wstring &out) {
            if (!hasValue) { return false; }
            out = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == L"--read") o.readEnd = true;
        else if (arg == L"--write") o.readEnd = false;
        else if (arg == L"--broken") o.broken = true;
        else if (arg == L"--count") ok = number(o.count);
        else if (arg == L"--stream") ok = number(o.stream);
        else if (arg == L"--first") ok = number(o.first);
        else if (arg == L"--cb") ok = number(o.cb);
        else if (arg == L"--max") ok = number(o.max);
        else if (arg == L"--timeout") ok = number(o.timeout);
        else if (arg == L"--buffer") ok = number(o.buffer);
        else if (arg == L"--ready") ok = text(o.ready);
        else if (arg == L"--go") ok = text(o.go);
        else if (arg == L"--done") ok = text(o.done);
        else if (arg == L"--linger") ok = text(o.linger);
        else ok = false;
        if (!ok) { return false; }
    }
    if (o.buffer == 0) { o.buffer = o.cb; }
    return (o.verb == L"write" || o.verb == L"read" || o.verb == L"hold") && o.cb >= queuetest::kHeaderBytes;
}

// The test owns the events; a missing one is a usage error of the test.
bool Signal(const std::wstring &name) {
    if (name.empty()) { return true; }
    unique_handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    return event && ::SetEvent(event.get());
}

bool Await(const std::wstring &name) {
    if (name.empty()) { return true; }
    unique_handle event(::OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
    return event && ::WaitForSingleObject(event.get(), 60000) == WAIT_OBJECT_0;
}

int Act(const Options &o, HANDLE queue) {
    std::vector<uint8_t> buffer(o.buffer);
    for (DWORD i = 0; i < o.count; ++i) {
        const DWORD index = o.first + i;
        if (o.verb == L"write") {
            std::vector<uint8_t> message = queuetest::MakeMessage(o.stream, index, o.cb);
            if (!WriteMsgQueue(queue, message.data(), static_cast<DWORD>(message.size()), o.timeout, 0)) {
                const DWORD error = ::GetLastError();
                std::printf("write %lu failed: error %lu\n", index, error);
                return ExitFor(error);
            }
        } else if (o.verb == L"read") {
            DWORD read = 0;
            DWORD flags = 0xFFFFFFFF;
            if (!ReadMsgQueue(queue, buffer.data(), o.buffer, &read, o.timeout, &flags)) {
                const DWORD error = ::GetLastError();
                std::printf("read %lu failed: error %lu\n", index, error);
                return ExitFor(error);
            }
            const auto id = queuetest::Identify(std::span(buffer.data(), read), o.cb);
            if (!id || id->stream != o.stream || id->index != index || flags != 0) {
                std::printf("read %lu: %lu bytes, flags %lu, not the expected message\n", index, read, flags);
                return PeerExit::kMismatch;
            }
        }
    }
    return PeerExit::kOk;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fputs("usage: queue_peer write|read|hold NAME [options]\n", stderr);
        return PeerExit::kUsage;
    }
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof(options);
    options.dwFlags = o.broken ? MSGQUEUE_ALLOW_BROKEN : 0;
    options.dwMaxMessages = o.max;
    options.cbMaxMessage = o.cb;
    options.bReadAccess = o.readEnd;
    unique_msgqueue queue(CreateMsgQueue(o.name.c_str(), &options));
    if (!queue) {
        std::printf("CreateMsgQueue failed: error %lu\n", ::GetLastError());
        return PeerExit::kOpenFailed;
    }
    // A holder only opens, then closes when told: it has no go and no done.
    const bool acts = o.verb != L"hold";
    if (!Signal(o.ready) || (acts && !Await(o.go))) { return PeerExit::kUsage; }
    const int result = acts ? Act(o, queue.get()) : PeerExit::kOk;
    std::fflush(stdout);
    if ((acts && !Signal(o.done)) || !Await(o.linger)) { return PeerExit::kUsage; }
    return result;
}
