// movieinfo [--lean] FILE    the parsed movie as one JSON object
// movieinfo --samples FILE   one JSON line per sample of every track: track, index, size, offset
// A file that the parser rejects prints "error <code>" on stderr and exits with 1.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "movie.h"

namespace {

constexpr int kReadError = -49;
constexpr int kNoMemory = -1;

int ReadFile(void *refcon, void *buffer, uint64_t offset, uint32_t size) {
    FILE *file = static_cast<FILE *>(refcon);
    if (offset > static_cast<uint64_t>(INT64_MAX)) return kReadError;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return kReadError;
    return fread(buffer, 1, size, file) == size ? 0 : kReadError;
}

int Allocate(void *, int zeroFill, uint32_t size, void **block) {
    void *p = zeroFill ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (!p) return kNoMemory;
    *block = p;
    return 0;
}

void Release(void *, void *block) { std::free(block); }

// Four-character codes as text in file order when printable, else as numbers.
std::string Code(uint32_t code) {
    char text[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    for (char c : text)
        if (!std::isprint(static_cast<unsigned char>(c)) || c == '"' || c == '\\') return std::to_string(code);
    std::string quoted(1, '"');
    quoted.append(text, 4);
    quoted.push_back('"');
    return quoted;
}

std::string Quoted(std::string_view bytes) {
    std::string s(1, '"');
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            s.push_back('\\');
            s.push_back(char(c));
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            s.append(esc);
        } else {
            s.push_back(char(c));
        }
    }
    s.push_back('"');
    return s;
}

void PrintDescription(const MovieMedia *media, const MovieSampleDescriptionEntry *entry) {
    std::printf("{\"size\":%u,\"dataFormat\":%s,\"dataReferenceIndex\":%u", entry->size,
                Code(entry->dataFormat).c_str(), entry->dataReferenceIndex);
    if (media->handlerType == 0x736F756E /* soun */) {
        const auto *sound = reinterpret_cast<const MovieSoundDescription *>(entry);
        std::printf(",\"version\":%u,\"numberOfChannels\":%u,\"sampleSize\":%u", sound->version,
                    sound->numberOfChannels, sound->sampleSize);
        uint32_t esdsSize = 0;
        if (const uint8_t *esds = MovieSampleDescriptionFindEsds(entry, &esdsSize)) {
            int8_t objectType = 0;
            int32_t sampleRate = 0, channels = 0;
            std::printf(",\"esdsSize\":%u", esdsSize);
            if (MovieParseEsdsAudioConfig(esds, esdsSize, &objectType, &sampleRate, &channels))
                std::printf(",\"objectType\":%d,\"sampleRate\":%d,\"channels\":%d", objectType, sampleRate, channels);
            else
                std::printf(",\"objectType\":%d,\"decoded\":false", objectType);
        }
    } else if (media->handlerType == 0x76696465 /* vide */) {
        const auto *video = reinterpret_cast<const MovieVideoDescription *>(entry);
        std::printf(",\"width\":%u,\"height\":%u,\"depth\":%u", video->width, video->height, video->depth);
    }
    std::printf("}");
}

void PrintMedia(const MovieMedia *media) {
    std::printf("{\"timeScale\":%u,\"duration\":%u,\"handlerType\":%s,\"sampleDescriptions\":[", media->timeScale,
                media->duration, Code(media->handlerType).c_str());
    const char *sep = "";
    for (const MovieSampleDescription *node = media->sampleDescriptions; node; node = node->next, sep = ",") {
        std::printf("%s", sep);
        PrintDescription(media, MovieSampleDescriptionEntryOf(node));
    }
    std::printf("],\"dataReferences\":[");
    sep = "";
    for (const MovieDataReference *ref = media->dataReferences; ref; ref = ref->next, sep = ",")
        std::printf("%s{\"type\":%s,\"flags\":%u,\"size\":%u}", sep, Code(ref->type).c_str(), ref->flags, ref->size);
    std::printf("],\"chunkCount\":%u,\"chunkOffsets64\":%s,\"sampleSizeCount\":%u,\"sampleCount\":%u,"
                "\"syncSampleCount\":%u,\"sampleToChunkCount\":%u,\"timeToSampleCount\":%u,"
                "\"compositionOffsetCount\":%u}",
                media->chunkCount, media->chunkOffsets64 ? "true" : "false", media->sampleSizeCount,
                media->sampleCount, media->syncSampleCount, media->sampleToChunkCount, media->timeToSampleCount,
                media->compositionOffsetCount);
}

void PrintMovie(const Movie *movie) {
    std::printf("{\"duration\":%u,\"timeScale\":%u,\"majorBrand\":%s,\"compatibleBrands\":[", movie->duration,
                movie->timeScale, Code(movie->majorBrand).c_str());
    for (uint32_t i = 0; i < movie->compatibleBrandCount; ++i)
        std::printf("%s%s", i ? "," : "", Code(movie->compatibleBrands[i]).c_str());
    std::printf("],\"userDataSize\":%d", movie->userData ? int(movie->userData->size) : -1);
    std::printf(",\"tracks\":[");
    for (const MovieTrack *t = movie->tracks; t; t = t->next) {
        std::printf("%s{\"trackID\":%u,\"enabled\":%u,\"duration\":%u,\"width\":%d,\"height\":%d,\"volume\":%d,"
                    "\"editCount\":%u,\"trackReferenceSize\":%u,\"userDataSize\":%d,\"media\":",
                    t == movie->tracks ? "" : ",", t->trackID, t->enabled, t->duration, t->width, t->height,
                    t->volume, t->editCount, t->trackReferenceSize, t->userData ? int(t->userData->size) : -1);
        if (t->media)
            PrintMedia(t->media);
        else
            std::printf("null");
        std::printf("}");
    }
    std::printf("],\"references\":[");
    for (const MovieReferenceEntry *r = movie->references; r; r = r->next) {
        std::string_view url(reinterpret_cast<const char *>(r->url ? r->url : reinterpret_cast<const uint8_t *>("")),
                             r->url ? r->urlSize : 0);
        while (!url.empty() && url.back() == '\0') url.remove_suffix(1); // C-string references
        std::printf("%s{\"url\":%s,\"dataRate\":%u,\"mobile\":%u}", r == movie->references ? "" : ",",
                    Quoted(url).c_str(), r->dataRate, r->mobile);
    }
    std::printf("]}\n");
}

// One track's samples from its sample-to-chunk, sample-size and chunk-offset tables.
void PrintTrackSamples(const MovieTrack *t) {
    const MovieMedia *m = t->media;
    if (!m || m->sampleSizeCount == 0 || !m->sampleToChunk) return;
    // chunkCount belongs to the offset table read last, which the model does not tell:
    // with both tables present neither can be indexed safely.
    if ((m->chunkOffsets != nullptr) == (m->chunkOffsets64 != nullptr)) {
        std::fprintf(stderr, "track %u: %s chunk-offset table, samples not listed\n", t->trackID,
                     m->chunkOffsets ? "more than one" : "no");
        return;
    }
    const bool uniform = m->sampleSizeCount == 1;
    uint32_t sample = 0;
    for (uint32_t chunk = 1; chunk <= m->chunkCount && sample < m->sampleCount; ++chunk) {
        uint32_t perChunk = 0;
        for (uint32_t i = 0; i < m->sampleToChunkCount && m->sampleToChunk[i].firstChunk <= chunk; ++i)
            perChunk = m->sampleToChunk[i].samplesPerChunk;
        uint64_t offset = m->chunkOffsets64 ? m->chunkOffsets64[chunk - 1] : m->chunkOffsets[chunk - 1];
        for (uint32_t k = 0; k < perChunk && sample < m->sampleCount; ++k) {
            if (!uniform && sample >= m->sampleSizeCount) {
                std::fprintf(stderr, "track %u: %u samples, sizes for %u only\n", t->trackID, m->sampleCount,
                             m->sampleSizeCount);
                return;
            }
            const uint32_t size = uniform ? m->sampleSizes[0] : m->sampleSizes[sample];
            ++sample;
            std::printf("{\"track\":%u,\"index\":%u,\"size\":%u,\"offset\":%llu}\n", t->trackID, sample, size,
                        static_cast<unsigned long long>(offset));
            offset += size;
        }
    }
}

void PrintSamples(const Movie *movie) {
    for (const MovieTrack *t = movie->tracks; t; t = t->next) PrintTrackSamples(t);
}

int Usage() {
    std::fputs("usage: movieinfo [--lean | --samples] FILE\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    bool lean = false, samples = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lean") == 0)
            lean = true;
        else if (std::strcmp(argv[i], "--samples") == 0)
            samples = true;
        else if (!path)
            path = argv[i];
        else
            return Usage();
    }
    if (!path || (lean && samples)) return Usage();
    FILE *file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "error %d\n", kReadError);
        return 1;
    }
    Movie *movie = nullptr;
    const int err = MovieNew(&movie, lean ? 1 : 0, ReadFile, file, Allocate, Release, nullptr);
    if (err != 0) {
        std::fclose(file);
        std::fprintf(stderr, "error %d\n", err);
        return 1;
    }
    if (samples)
        PrintSamples(movie);
    else
        PrintMovie(movie);
    MovieDispose(movie);
    std::fclose(file);
    return 0;
}
