// The summary of a fragmented movie beyond its 'moov': how many fragments, whether it has an
// index, and its duration, from atom headers and the last fragments' 'moof' rather than a
// walk over every sample.
#include <cstring>

#include "movie_fragments.h"
#include "movie_internal.h"
#include "movie_sample_walk.h"
#include "movie_samples.h"

using namespace movie;

namespace {

// Where a track's walk ends (the latest decode time plus duration), for a track whose last
// fragments do not state their time. 0 and the end; a read or allocation error.
int WalkedEnd(const MovieTrack *track, uint64_t inputSize, uint64_t *end) {
    *end = 0;
    MovieSampleWalk *walk = nullptr;
    if (int err = MovieSampleWalkNew(&walk, track->media, inputSize)) return err == kMovieErrNoSampleTable ? 0 : err;
    MovieSample s;
    int result = 0;
    while ((result = MovieSampleWalkNext(walk, &s)) == 0) {
        const uint64_t sampleEnd = static_cast<uint64_t>(s.decodeTime) + s.duration;
        if (sampleEnd > *end) *end = sampleEnd;
    }
    const bool failed = walk->procedureFailed;
    MovieSampleWalkDispose(walk);
    return failed ? result : 0;
}

} // namespace

extern "C" int MovieFragmentsSummarize(const Movie *movie, uint64_t inputSize, MovieFragmentsSummary *summary) {
    MovieFragmentsSummary out{};
    const uint32_t size = summary->size;
    auto give = [&](int result) {
        out.size = size;
        std::memcpy(summary, &out, size < sizeof out ? size : sizeof out);
        return result;
    };
    if (!movie->fragmented) return give(0);
    bool readFailed = false;
    FragmentLayout layout;
    const int scanned = ScanFragmentLayout(movie, movie->movieEnd, inputSize, &layout, &readFailed);
    if (readFailed) return give(scanned);
    out.fragmentCount = layout.fragmentCount > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(layout.fragmentCount);
    out.hasSidx = layout.hasSegmentIndex;
    out.hasMfra = layout.hasRandomAccess;
    if (movie->fragmentDuration != 0) {
        out.duration = movie->fragmentDuration;
        return give(0);
    }
    uint64_t longest = 0;
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        if (!t->enabled || !t->media || t->media->timeScale == 0) continue;
        uint64_t end = 0;
        int found = 0;
        // The latest 'moof' that holds a fragment of the track with its time.
        for (uint32_t i = 0; i < layout.latestCount && found == 0; ++i) {
            found = FragmentsEndIn(movie, layout.latest[i], inputSize, t->trackID, &end, &readFailed);
            if (readFailed) return give(found);
            if (found < 0) found = 0; // a malformed 'moof' says nothing
        }
        if (found == 0) {
            if (int err = WalkedEnd(t, inputSize, &end)) return give(err);
        }
        const uint64_t scaled = ScaleRounded(end, movie->timeScale, t->media->timeScale);
        if (scaled > longest) longest = scaled;
    }
    out.duration = longest;
    return give(0);
}
