// The probe's Win32 shell on its own: the file-backed reader, the heap callbacks and
// ProbeMedia over real files, without starting vx7.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "routing.h"

using namespace e2e;

namespace {

std::string FixturePath(const char *name) {
    return Utf8(BuiltProgram((std::string(VX7_FIXTURES_DIR) + "/probe/" + name).c_str()));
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
        {Utf8(BuiltProgram(VX7_FIXTURES_DIR)), true}, // a folder
        {"", true},
    };
    for (const Row &row : rows) EXPECT_EQ(ProbeMedia(row.path.c_str()), row.playable) << row.path;
}

} // namespace
