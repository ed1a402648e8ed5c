// The tools' file-backed ReadProc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "file_source.h"
#include "mediacallbacks.h"

namespace {

// A temporary file removed at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &bytes) {
        char name[] = "/tmp/file_source_testXXXXXX";
        const int fd = mkstemp(name);
        path = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};

} // namespace

TEST(FileSource, ReadsExactRangesAndCountsEveryCall) {
    TempFile file("0123456789");
    FileSource source;
    std::string error;
    ASSERT_TRUE(OpenFileSource(file.path.c_str(), source, error)) << error;
    EXPECT_EQ(source.size, 10u);

    char buffer[10] = {};
    EXPECT_EQ(ReadFileSource(&source, buffer, 3, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(ReadFileSource(&source, buffer, 10, 0), 0);
    EXPECT_EQ(ReadFileSource(&source, buffer, 0, 10), 0);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // Past the end, overlapping the end, and an offset no file reaches: failed, still counted.
    EXPECT_EQ(ReadFileSource(&source, buffer, 11, 0), kProbeErrRead);
    EXPECT_EQ(ReadFileSource(&source, buffer, 8, 3), kProbeErrRead);
    EXPECT_EQ(ReadFileSource(&source, buffer, UINT64_MAX, 1), kProbeErrRead);
    EXPECT_EQ(source.reads, 6u);
    EXPECT_EQ(source.bytesRead, 14u);
}

// Reads in every position against the read-ahead window (256 KiB): inside it, across its
// end, behind it, large enough to bypass it, and up to the end of the file.
TEST(FileSource, EveryRangeReadsTheFilesBytes) {
    std::string bytes(700 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 8);
    TempFile file(bytes);
    FileSource source;
    std::string error;
    ASSERT_TRUE(OpenFileSource(file.path.c_str(), source, error)) << error;
    const struct {
        uint64_t offset;
        uint32_t size;
    } reads[] = {{0, 3200},      {3200, 3200},  {262000, 3200}, {100, 50},   {300000, 200000},
                 {1000, 140000}, {716000, 800}, {716700, 100},  {0, 716800}, {524287, 2}};
    std::string buffer;
    uint64_t delivered = 0;
    for (const auto &r : reads) {
        buffer.assign(r.size, '\x55');
        ASSERT_EQ(ReadFileSource(&source, buffer.data(), r.offset, r.size), 0) << r.offset << "+" << r.size;
        EXPECT_EQ(buffer, bytes.substr(r.offset, r.size)) << r.offset << "+" << r.size;
        delivered += r.size;
    }
    EXPECT_EQ(source.reads, std::size(reads));
    EXPECT_EQ(source.bytesRead, delivered);
}

TEST(FileSource, MissingFileOrFolderGivesTheSystemsErrorText) {
    FileSource source;
    std::string error;
    EXPECT_FALSE(OpenFileSource("/nonexistent/file.wmv", source, error));
    EXPECT_EQ(error, std::strerror(ENOENT));
    EXPECT_FALSE(OpenFileSource("/tmp", source, error));
    EXPECT_EQ(error, std::strerror(EISDIR));
    EXPECT_EQ(source.fd, -1);
}

TEST(FileSource, MovedSourceKeepsTheFileAndTheCounts) {
    TempFile file("abc");
    FileSource first;
    std::string error;
    ASSERT_TRUE(OpenFileSource(file.path.c_str(), first, error));
    char c = 0;
    ASSERT_EQ(ReadFileSource(&first, &c, 1, 1), 0);
    FileSource second = std::move(first);
    EXPECT_EQ(first.fd, -1);
    EXPECT_EQ(ReadFileSource(&second, &c, 2, 1), 0);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(second.reads, 2u);
    EXPECT_EQ(second.bytesRead, 2u);
}

// The source that was moved from keeps no file and no window: its reads fail, small and
// large, even where its window once was.
TEST(FileSource, MovedFromSourceReadsNothing) {
    TempFile file("abcdef");
    FileSource first;
    std::string error;
    ASSERT_TRUE(OpenFileSource(file.path.c_str(), first, error));
    char bytes[4] = {};
    ASSERT_EQ(ReadFileSource(&first, bytes, 0, 2), 0);
    FileSource second = std::move(first);
    EXPECT_EQ(ReadFileSource(&first, bytes, 0, 2), kProbeErrRead);
    EXPECT_EQ(ReadFileSource(&first, bytes, 2, 4), kProbeErrRead);
    EXPECT_EQ(ReadFileSource(&second, bytes, 2, 4), 0);
    EXPECT_EQ(std::string(bytes, 4), "cdef");
}

// Offsets past 4 GiB reach the file: a sparse file, so no disk is spent.
TEST(FileSource, ReadsPastFourGibibytes) {
    TempFile file("");
    constexpr uint64_t kMarkAt = (uint64_t(1) << 32) + 12345;
    const int fd = open(file.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (pwrite(fd, "mark", 4, off_t(kMarkAt)) != 4) {
        close(fd);
        GTEST_SKIP() << "this file system holds no sparse file past 4 GiB";
    }
    close(fd);
    FileSource source;
    std::string error;
    ASSERT_TRUE(OpenFileSource(file.path.c_str(), source, error)) << error;
    EXPECT_EQ(source.size, kMarkAt + 4);
    char buffer[4] = {};
    EXPECT_EQ(ReadFileSource(&source, buffer, kMarkAt, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "mark");
}
