// The probe and protected movies: an entry of common encryption ('encv', 'enca') is evidence
// as the older protected entries are, and nothing else about any fixture's verdict changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mediaprobe.h"
#include "movie.h"
#include "movie_builder.h"
#include "test_callbacks.h"

namespace {

using namespace moviebuild;

ProbeVerdict Probe(const Bytes &file) {
    testsupport::CountingAllocator alloc;
    testsupport::MemoryReader reader;
    reader.bytes = file;
    ProbeVerdict verdict{};
    EXPECT_EQ(ProbeDecide(testsupport::MemoryRead, &reader, file.size(), testsupport::CountingAlloc,
                          testsupport::CountingFree, &alloc, &verdict),
              0);
    EXPECT_EQ(alloc.live, 0);
    return verdict;
}

// Tracks whose first description is protected, as the movie parser sees them; -1 when the
// file does not parse as a movie.
int ProtectedTracks(const Bytes &file) {
    testsupport::CountingAllocator alloc;
    testsupport::MemoryReader reader;
    reader.bytes = file;
    Movie *movie = nullptr;
    if (MovieNew(&movie, 0, testsupport::MemoryRead, &reader, testsupport::CountingAlloc, testsupport::CountingFree,
                 &alloc) != 0)
        return -1;
    int count = 0;
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        const MovieSampleDescriptionEntry *e = MovieTrackGetSampleDescription(t, 1);
        if (!t->media || !e) continue;
        const uint32_t handler = t->media->handlerType;
        if ((handler == FourCC("vide") || handler == FourCC("soun")) &&
            (e->dataFormat == FourCC("encv") || e->dataFormat == FourCC("enca")))
            ++count;
    }
    MovieDispose(movie);
    return count;
}

// Over every fixture of every script: a verdict names protection exactly where a track
// starts with a protected entry and no earlier evidence was found, and a file without one
// never has its verdict turned by it.
TEST(ProbeProtection, OnlyProtectedEntriesTurnAVerdictByProtection) {
    size_t files = 0, turned = 0;
    for (const auto &item : std::filesystem::recursive_directory_iterator(testsupport::FixturesDir())) {
        if (!item.is_regular_file() || item.path().filename().string().starts_with(".")) continue;
        const Bytes file = testsupport::ReadFileBytes(item.path().string());
        ++files;
        const ProbeVerdict verdict = Probe(file);
        const bool byProtection = std::string(verdict.reason).find("is protected") != std::string::npos;
        const int protectedTracks = verdict.container == kProbeContainerMovie ? ProtectedTracks(file) : 0;
        if (byProtection) {
            ++turned;
            EXPECT_GT(protectedTracks, 0) << item.path();
        }
        if (protectedTracks > 0) EXPECT_FALSE(verdict.playable) << item.path();
        else EXPECT_FALSE(byProtection) << item.path();
    }
    EXPECT_GT(files, 100u) << "the fixtures are there";
    EXPECT_GT(turned, 0u);
}

// Protected entries that no encoder writes: without 'sinf', without 'schm', after an
// acceptable track, and a protected entry that is not the track's first.
TEST(ProbeProtection, CraftedProtectedEntries) {
    const Bytes avcc = Atom("avcC", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE0, 0});
    const Bytes sinf = Atom("sinf", {Atom("frma", Text("avc1"))});
    struct Case {
        const char *what;
        Bytes file;
        bool playable;
        const char *reason;
    } cases[] = {
        {"encv without sinf", MovieFile({TableTrack("vide", {Stsd({VideoEntry("encv", 64, 48, avcc)})})}), false,
         "track 1: video 'encv' is protected (its 'sinf' does not read)"},
        {"encv without schm", MovieFile({TableTrack("vide", {Stsd({VideoEntry("encv", 64, 48, Cat({avcc, sinf}))})})}),
         false, "track 1: video 'encv' is protected: original format 'avc1', scheme 'none'"},
        {"enca after a clean video track",
         MovieFile(
             {TableTrack("vide", {Stsd({VideoEntry("avc1", 64, 48, avcc)})}, 1),
              TableTrack("soun", {Stsd({SoundEntry("enca", 0, Atom("sinf", {Atom("frma", Text("mp4a"))}))})}, 2)}),
         false, "track 2: sound 'enca' is protected: original format 'mp4a', scheme 'none'"},
        {"a protected second description",
         MovieFile({TableTrack(
             "vide", {Stsd({VideoEntry("avc1", 64, 48, avcc), VideoEntry("encv", 64, 48, Cat({avcc, sinf}))})})}),
         true, ""},
        {"encv in a track of another handler",
         MovieFile({TableTrack("text", {Stsd({VideoEntry("encv", 64, 48, Cat({avcc, sinf}))})})}), true, ""},
    };
    for (const Case &c : cases) {
        const ProbeVerdict verdict = Probe(c.file);
        EXPECT_EQ(verdict.playable, c.playable ? 1 : 0) << c.what;
        EXPECT_STREQ(verdict.reason, c.reason) << c.what;
    }
}

} // namespace
