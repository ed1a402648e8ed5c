// The probe's Win32 shell on its own: the file-backed reader, the heap callbacks and
// ProbeMedia over real files, without starting vx7.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "routing.h"

using namespace testsupport;

namespace {

std::string FixturePath(const char *name) {
    return text::Utf8FromWide(BuiltProgram((std::string(VX7_FIXTURES_DIR) + "/probe/" + name).c_str()));
}

// A scratch file of 256 bytes whose byte i is i, one per process (tests run in parallel).
struct ScratchFile {
    std::wstring path = L"C:\\vx7e2e\\probe-shell-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
    cecompat::unique_hfile handle;
    ScratchFile() {
        CreateDirectoryW(L"C:\\vx7e2e", nullptr);
        std::vector<uint8_t> bytes(256);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
        cecompat::unique_hfile out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        out.reset();
        handle.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    ~ScratchFile() {
        handle.reset();
        DeleteFileW(path.c_str());
    }
    uint64_t Pointer() const {
        LONG high = 0;
        const DWORD low = SetFilePointer(handle.get(), 0, &high, FILE_CURRENT);
        return uint64_t(uint32_t(high)) << 32 | low;
    }
};

TEST(ProbeShell, ReadsExactlyWhatIsAskedAndSeeksOnlyWhenAReadDoesNotFollowOn) {
    ScratchFile scratch;
    ASSERT_TRUE(scratch.handle);
    ProbeFile file{scratch.handle.get(), 0};
    uint8_t buffer[16] = {};
    ASSERT_EQ(ProbeRead(&file, buffer, 0, 16), 0);
    EXPECT_EQ(buffer[15], 15);
    EXPECT_EQ(file.position, 16u);
    ASSERT_EQ(ProbeRead(&file, buffer, 200, 4), 0);
    EXPECT_EQ(buffer[0], 200);
    EXPECT_EQ(file.position, 204u);
    EXPECT_EQ(scratch.Pointer(), 204u);

    // A read that follows on does not move the pointer: moved behind the reader's back,
    // the handle is read where it stands.
    SetFilePointer(scratch.handle.get(), 10, nullptr, FILE_BEGIN);
    ASSERT_EQ(ProbeRead(&file, buffer, 204, 2), 0);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(file.position, 206u);
}

TEST(ProbeShell, AShortReadAtTheEndIsAnErrorThatStillAdvancesThePosition) {
    ScratchFile scratch;
    ProbeFile file{scratch.handle.get(), 0};
    uint8_t buffer[16] = {};
    EXPECT_EQ(ProbeRead(&file, buffer, 250, 16), -49);
    EXPECT_EQ(buffer[5], 255);
    EXPECT_EQ(file.position, 256u);
    EXPECT_EQ(ProbeRead(&file, buffer, 1000, 1), -49);
    EXPECT_EQ(file.position, 1000u);
}

// A seek the file refuses (before its start) leaves the pointer where it was: the bytes
// there are not the requested ones, and the next read must seek for itself.
TEST(ProbeShell, AFailedSeekIsAFailedReadAndTheNextReadSeeksAgain) {
    ScratchFile scratch;
    ProbeFile file{scratch.handle.get(), 0};
    uint8_t buffer[4] = {};
    ASSERT_EQ(ProbeRead(&file, buffer, 0, 4), 0);
    for (const uint64_t offset : {uint64_t{1} << 63, ~uint64_t{0} - 8}) {
        EXPECT_EQ(ProbeRead(&file, buffer, offset, 4), -49) << offset;
        EXPECT_EQ(scratch.Pointer(), 4u) << "the refused seek moved nothing";
    }
    // Moved behind the reader's back: a read at the old place still gets the bytes there.
    SetFilePointer(scratch.handle.get(), 100, nullptr, FILE_BEGIN);
    ASSERT_EQ(ProbeRead(&file, buffer, 4, 4), 0);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(file.position, 8u);
}

// A named pipe with no data: a reader that opens it waits for a writer that never writes.
// ProbeMedia runs on a thread of its own; the pipe's server end tells whether it was opened.
struct WaitingPipe {
    std::wstring name = L"vx7-probe-" + std::to_wstring(GetCurrentProcessId());
    cecompat::unique_hfile server;
    cecompat::unique_handle connected{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped = {};
    WaitingPipe() {
        server.reset(CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
        overlapped.hEvent = connected.get();
        if (server && !ConnectNamedPipe(server.get(), &overlapped) && GetLastError() == ERROR_PIPE_CONNECTED)
            SetEvent(connected.get());
    }
    ~WaitingPipe() {
        if (server) CancelIo(server.get());
    }
    bool Opened() const { return WaitForSingleObject(connected.get(), 0) == WAIT_OBJECT_0; }
};

struct ProbeThread {
    std::string path;
    bool playable = false;
    cecompat::unique_handle thread;
    explicit ProbeThread(std::string item) : path(std::move(item)) {
        thread.reset(CreateThread(
            nullptr, 0,
            [](void *self) -> DWORD {
                auto *probe = static_cast<ProbeThread *>(self);
                probe->playable = ProbeMedia(probe->path.c_str());
                return 0;
            },
            this, 0, nullptr));
    }
};

TEST(ProbeShell, DevicesAndPipesAreNeitherOpenedNorReadAndGoToThePlayer) {
    struct Row {
        std::wstring prefix; // put before the pipe's name
        bool mayOpen;        // a name that does not show the device: opened, but never read
    } rows[] = {
        {L"\\\\.\\pipe\\", false},
        {L"//./pipe/", false},
        {L"\\\\?\\pipe\\", true},
    };
    for (const Row &row : rows) {
        WaitingPipe pipe;
        ASSERT_TRUE(pipe.server);
        ProbeThread probe(text::Utf8FromWide(row.prefix + pipe.name));
        ASSERT_TRUE(probe.thread);
        const HANDLE events[] = {probe.thread.get(), pipe.connected.get()};
        DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0 + 1) {
            EXPECT_TRUE(row.mayOpen) << probe.path << " was opened";
            // A reader would wait for data that never comes: give it a while, then break the
            // pipe so that the test ends either way.
            woken = WaitForSingleObject(probe.thread.get(), 20000);
            EXPECT_EQ(woken, WAIT_OBJECT_0) << probe.path << " is being read";
            pipe.server.reset();
            WaitForSingleObject(probe.thread.get(), INFINITE);
        }
        EXPECT_TRUE(probe.playable) << probe.path;
    }
    // Names of devices, whether or not this machine has them.
    for (const char *device : {"COM1:", "NUL", "\\\\.\\NUL", "C:\\vx7e2e\\NUL", "\\\\.\\C:"}) {
        ProbeThread probe(device);
        ASSERT_EQ(WaitForSingleObject(probe.thread.get(), INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(probe.playable) << device;
    }
}

// Wine serves \\host\share\ from the prefix's dosdevices\unc\host\share.
TEST(ProbeShell, AFileOnAShareIsStillProbed) {
    char prefix[MAX_PATH] = {};
    ASSERT_TRUE(GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix));
    const std::wstring share = BuiltProgram(prefix) + L"\\dosdevices\\unc\\localhost\\vx7share";
    for (const wchar_t *folder :
         {L"\\dosdevices\\unc", L"\\dosdevices\\unc\\localhost", L"\\dosdevices\\unc\\localhost\\vx7share"})
        CreateDirectoryW((BuiltProgram(prefix) + folder).c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(text::WideFromUtf8(FixturePath("asf-encrypted.wmv")).c_str(),
                          (share + L"\\protected.wmv").c_str(), FALSE));
    EXPECT_FALSE(ProbeMedia("\\\\localhost\\vx7share\\protected.wmv"));
    DeleteFileW((share + L"\\protected.wmv").c_str());
}

TEST(ProbeShell, TheHeapCallbacksZeroFillOnRequestAndFreeAcceptsNone) {
    void *block = nullptr;
    ASSERT_EQ(ProbeAlloc(nullptr, 1, 64, &block), 0);
    const std::vector<uint8_t> zeros(64, 0);
    EXPECT_EQ(std::memcmp(block, zeros.data(), 64), 0);
    ProbeFree(nullptr, block);
    ASSERT_EQ(ProbeAlloc(nullptr, 0, 0, &block), 0);
    EXPECT_NE(block, nullptr);
    ProbeFree(nullptr, block);
    ProbeFree(nullptr, nullptr);
}

TEST(ProbeShell, OnlyFilesWithEvidenceAreKeptFromThePlayer) {
    struct Row {
        std::string path;
        bool playable;
    } rows[] = {
        {FixturePath("asf-encrypted.wmv"), false},
        {FixturePath("asf-plain.wmv"), true},
        {FixturePath("mov-cinepak.mov"), false},
        {FixturePath("mp4-aac.mp4"), true},
        {FixturePath("flv-vp6.flv"), false},
        {FixturePath("short.flv"), true},
        {FixturePath("empty.mp4"), true},
        {FixturePath("no-such-file.mov"), true},
        {text::Utf8FromWide(BuiltProgram(VX7_FIXTURES_DIR)), true}, // a folder
        {"", true},
    };
    for (const Row &row : rows) EXPECT_EQ(ProbeMedia(row.path.c_str()), row.playable) << row.path;
}

} // namespace
