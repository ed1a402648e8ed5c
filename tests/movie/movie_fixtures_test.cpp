// ffmpeg-made movies: what the media probe reads from them, and failure of any single
// allocation or read, or truncation, leaving nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "four_cc.h"
#include "movie.h"
#include "movie_samples.h"
#include "test_callbacks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The ffmpeg-made movies (the crafted fuzzing seeds beside them are left out).
std::vector<std::string> MovieFixtures() {
    std::vector<std::string> files;
    std::error_code ec;
    // Taking the error code instead of letting the iterator throw makes a missing directory give
    // an empty list, so a caller has to check the count to notice absent fixtures.
    for (const auto &entry : std::filesystem::directory_iterator(testsupport::FixturesDir() + "/movie", ec))
        if (entry.is_regular_file() && entry.path().extension() != ".seed") files.push_back(entry.path().string());
    // Directory order is unspecified; sorting keeps the runs, and the order of their failures, the
    // same from one machine to the next.
    std::sort(files.begin(), files.end());
    return files;
}

struct OpenResult {
    int result = 0;
    long allocations = 0;
    long reads = 0;
    long live = 0;
    bool failedCallZeroFilled = true;
    uint64_t failedReadAt = UINT64_MAX; // where the failing read asked for bytes
};

// A memory reader that remembers where its failing call read.
struct TracingReader {
    testsupport::MemoryReader memory;
    uint64_t failedAt = UINT64_MAX;
};

int TracingRead(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    auto *r = static_cast<TracingReader *>(refcon);
    const int err = testsupport::MemoryRead(&r->memory, buffer, offset, size);
    if (r->memory.reads == r->memory.failAt) r->failedAt = offset;
    return err;
}

// The allocator records whether each call asked for a zero-filled block: only the lean
// user-data copy asks for blocks that are not, and its failed growth is reported as -1.
OpenResult Open(const Bytes &file, bool lean, long failAllocation, long failRead) {
    testsupport::RecordingAllocator alloc;
    alloc.counting.failAt = failAllocation;
    TracingReader reader;
    reader.memory.bytes = file;
    reader.memory.failAt = failRead;
    Movie *movie = nullptr;
    OpenResult run;
    run.result =
        MovieNew(&movie, lean, TracingRead, &reader, testsupport::RecordingAlloc, testsupport::RecordingFree, &alloc);
    if (run.result != 0) { EXPECT_EQ(movie, nullptr); }
    MovieDispose(movie);
    run.allocations = alloc.counting.allocations;
    run.reads = reader.memory.reads;
    run.live = alloc.counting.live;
    run.failedReadAt = reader.failedAt;
    if (failAllocation > 0 && failAllocation <= long(alloc.zeroFill.size()))
        run.failedCallZeroFilled = alloc.zeroFill[size_t(failAllocation - 1)] != 0;
    return run;
}

TEST(MovieFixtures, EveryTrackNamesItsCodecAndAacDecodes) {
    const auto files = MovieFixtures();
    ASSERT_GE(files.size(), 9u) << "fixtures missing in " << testsupport::FixturesDir();
    int decoded = 0;
    for (const std::string &path : files) {
        const Bytes file = testsupport::ReadFileBytes(path);
        for (int lean = 0; lean < 2; ++lean) {
            // A fresh allocator and reader for each mode start the counts at zero; both must
            // outlive the movie, which frees its blocks through the allocator.
            testsupport::CountingAllocator alloc;
            testsupport::MemoryReader reader;
            reader.bytes = file;
            Movie *movie = nullptr;
            ASSERT_EQ(MovieNew(&movie, uint8_t(lean), testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                               testsupport::CountingFree, &alloc),
                      0)
                << path;
            // Without this a movie with no tracks would pass, as the loop below would check
            // nothing.
            ASSERT_NE(movie->tracks, nullptr) << path;
            for (const MovieTrack *t = movie->tracks; t; t = t->next) {
                const MovieSampleDescriptionEntry *entry = MovieTrackGetSampleDescription(t, 1);
                ASSERT_NE(entry, nullptr) << path;
                EXPECT_NE(entry->dataFormat, 0u) << path;
                uint32_t size = 0;
                const uint8_t *esds = MovieSampleDescriptionFindEsds(entry, &size);
                // The file name is consulted as well as the data format because 'mp4a' can carry
                // codecs other than AAC, for which the values expected below need not hold.
                const bool aac = path.find("aac") != std::string::npos;
                if (entry->dataFormat == media::FourCC("mp4a") && aac) {
                    ASSERT_NE(esds, nullptr) << path;
                    int8_t objectType = 0;
                    int32_t rate = 0, channels = 0;
                    // Success is 1 here, unlike the 0 of MovieNew.
                    ASSERT_EQ(MovieParseEsdsAudioConfig(esds, size, &objectType, &rate, &channels), 1) << path;
                    EXPECT_EQ(objectType, 0x40) << path;
                    EXPECT_EQ(rate, 44100) << path;
                    EXPECT_EQ(channels, 2) << path;
                    ++decoded;
                }
            }
            MovieDispose(movie);
            EXPECT_EQ(alloc.live, 0) << path;
        }
    }
    EXPECT_GE(decoded, 10); // five AAC files, full and lean; one of them through 'wave'
}

// Where the 'mvex' atom of the first 'moov' lies: [start, end), or nothing.
std::pair<uint64_t, uint64_t> MovieExtendsIn(const Bytes &file) {
    auto be32 = [&](uint64_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    for (uint64_t at = 0; at + 8 <= file.size() && be32(at) >= 8; at += be32(at)) {
        if (be32(at + 4) != media::FourCC("moov")) continue;
        const uint64_t end = at + be32(at);
        for (uint64_t child = at + 8; child + 8 <= end && be32(child) >= 8; child += be32(child))
            if (be32(child + 4) == media::FourCC("mvex")) return {child, child + be32(child)};
        break;
    }
    return {0, 0};
}

// A read that fails inside 'mvex' (past its header, which the walk of 'moov' reads) is taken
// for a cut 'mvex', which never fails the open.
TEST(MovieFixtures, AnyFailedAllocationOrReadIsReportedAndLeavesNothing) {
    const auto files = MovieFixtures();
    ASSERT_FALSE(files.empty());
    for (const std::string &path : files) {
        const Bytes file = testsupport::ReadFileBytes(path);
        for (bool lean : {false, true}) {
            const OpenResult clean = Open(file, lean, 0, 0);
            ASSERT_EQ(clean.result, 0) << path;
            ASSERT_GT(clean.allocations, 5) << path;
            ASSERT_GT(clean.reads, 20) << path;
            for (long k = 1; k <= clean.allocations; ++k) {
                const OpenResult run = Open(file, lean, k, 0);
                const int expected = run.failedCallZeroFilled ? -108 : -1;
                EXPECT_EQ(run.result, expected) << path << (lean ? " lean" : "") << ", allocation " << k;
                EXPECT_EQ(run.live, 0) << path << ", allocation " << k;
            }
            const auto [extendsStart, extendsEnd] = MovieExtendsIn(file);
            for (long k = 1; k <= clean.reads; ++k) {
                const OpenResult run = Open(file, lean, 0, k);
                const bool inExtends = run.failedReadAt >= extendsStart + 8 && run.failedReadAt < extendsEnd;
                EXPECT_EQ(run.result, inExtends ? 0 : -36) << path << (lean ? " lean" : "") << ", read " << k;
                EXPECT_EQ(run.live, 0) << path << ", read " << k;
            }
        }
    }
}

TEST(MovieFixtures, TruncatedFilesFailWithTheReadError) {
    const auto files = MovieFixtures();
    ASSERT_FALSE(files.empty());
    for (const std::string &path : files) {
        const Bytes whole = testsupport::ReadFileBytes(path);
        // The step grows with the length: 0, 1, 2, 3, 5, 7, 10, 14, 19 and so on. Cuts are dense
        // among the first headers and sparse later, which keeps the number of opens small for a
        // big file. The uncut file is not tried.
        for (size_t length = 0; length < whole.size(); length += 1 + length / 3) {
            const Bytes file(whole.begin(), whole.begin() + long(length));
            const OpenResult run = Open(file, false, 0, 0);
            // Success is allowed too, since a cut may spare everything that opening reads.
            EXPECT_TRUE(run.result == 0 || run.result == -49) << path << " cut at " << length << ": " << run.result;
            EXPECT_EQ(run.live, 0) << path << " cut at " << length;
        }
    }
}

// Every track of every fixture walks in decode order: numbered from 1, as many samples from
// the tables as 'stsz' counts (then any fragments'), each decoded where the one before ends,
// inside the file; every key can be
// sought by its presentation time. The same walk over a shorter input ends exactly at the
// first sample that passes its end.
TEST(MovieFixtures, EveryTrackWalksInDecodeOrderAndSeeksToItsKeys) {
    for (const std::string &path : MovieFixtures()) {
        const Bytes file = testsupport::ReadFileBytes(path);
        testsupport::CountingAllocator alloc;
        testsupport::MemoryReader reader;
        reader.bytes = file;
        Movie *movie = nullptr;
        ASSERT_EQ(MovieNew(&movie, 0, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                           testsupport::CountingFree, &alloc),
                  0)
            << path;
        for (const MovieTrack *t = movie->tracks; t; t = t->next) {
            const std::string what = path + ", track " + std::to_string(t->trackID);
            MovieSampleWalk *walk = nullptr;
            ASSERT_EQ(MovieSampleWalkNew(&walk, t->media, file.size()), 0) << what;
            std::vector<MovieSample> samples;
            MovieSample s;
            int end = 0;
            while ((end = MovieSampleWalkNext(walk, &s)) == 0) samples.push_back(s);
            EXPECT_EQ(end, kMovieEndOfSamples) << what;
            EXPECT_EQ(std::count_if(samples.begin(), samples.end(), [](auto &m) { return !m.fragment; }),
                      t->media->sampleCount)
                << what;
            for (size_t i = 0; i < samples.size(); ++i) {
                const MovieSample &m = samples[i];
                ASSERT_EQ(m.index, i + 1) << what;
                ASSERT_LE(m.offset + m.size, file.size()) << what << ", sample " << i + 1;
                // Decode times may be moved back further than presentation times (so that
                // none comes after its presentation), by one amount for the whole track.
                const int64_t apart = (m.pts - m.compositionTime) - (m.dts - m.decodeTime);
                ASSERT_EQ(apart,
                          (samples[0].pts - samples[0].compositionTime) - (samples[0].dts - samples[0].decodeTime))
                    << what << ", sample " << i + 1;
                ASSERT_GE(apart, 0) << what << ", sample " << i + 1;
                if (i > 0) {
                    ASSERT_EQ(m.decodeTime, samples[i - 1].decodeTime + samples[i - 1].duration)
                        << what << ", sample " << i + 1;
                }
            }
            size_t keys = 0;
            const size_t stride = samples.size() / 64 + 1; // a seek is a pass: a few dozen per track
            for (const MovieSample &key : samples) {
                if (!key.key || keys++ % stride != 0) continue;
                MovieSample found{}, next{};
                ASSERT_EQ(MovieSampleWalkSeek(walk, key.pts, &found), 0) << what;
                EXPECT_EQ(found.pts, key.pts) << what << ", key " << key.index;
                EXPECT_LE(found.index, key.index) << what << ", key " << key.index;
                ASSERT_EQ(MovieSampleWalkNext(walk, &next), 0) << what;
                EXPECT_EQ(next.index, found.index) << what;
            }
            if (!samples.empty()) { EXPECT_GT(keys, 0u) << what; }
            MovieSampleWalkDispose(walk);

            // Cut the input inside the middle sample.
            if (samples.size() < 2) continue;
            const MovieSample &middle = samples[samples.size() / 2];
            if (middle.size == 0) continue;
            const uint64_t cut = middle.offset + middle.size - 1;
            ASSERT_EQ(MovieSampleWalkNew(&walk, t->media, cut), 0) << what;
            size_t given = 0;
            while ((end = MovieSampleWalkNext(walk, &s)) == 0) {
                ASSERT_LE(s.offset + s.size, cut) << what;
                ++given;
            }
            EXPECT_EQ(end, kMovieErrEndOfInput) << what;
            size_t expected = 0;
            while (expected < samples.size() && samples[expected].offset + samples[expected].size <= cut) ++expected;
            EXPECT_EQ(given, expected) << what;
            MovieSampleWalkDispose(walk);
        }
        MovieDispose(movie);
        EXPECT_EQ(alloc.live, 0) << path;
    }
}

// A walk's allocation failing is passed back and leaves the movie's blocks as they were.
TEST(MovieFixtures, AFailedWalkAllocationLeavesNothing) {
    for (const std::string &path : MovieFixtures()) {
        const Bytes file = testsupport::ReadFileBytes(path);
        testsupport::CountingAllocator alloc;
        testsupport::MemoryReader reader;
        reader.bytes = file;
        Movie *movie = nullptr;
        ASSERT_EQ(MovieNew(&movie, 0, testsupport::MemoryRead, &reader, testsupport::CountingAlloc,
                           testsupport::CountingFree, &alloc),
                  0)
            << path;
        // The open movie holds blocks of its own, so a failed walk is compared with this level,
        // not with zero.
        const long blocks = alloc.live;
        for (const MovieTrack *t = movie->tracks; t; t = t->next) {
            // Calls are numbered over the allocator's whole life, opening included: after 12
            // calls, 13 fails the walk's first.
            alloc.failAt = alloc.allocations + 1;
            MovieSampleWalk *walk = nullptr;
            EXPECT_EQ(MovieSampleWalkNew(&walk, t->media, file.size()), -108) << path;
            EXPECT_EQ(walk, nullptr) << path;
            EXPECT_EQ(alloc.live, blocks) << path;
        }
        MovieDispose(movie);
        EXPECT_EQ(alloc.live, 0) << path;
    }
}

} // namespace
