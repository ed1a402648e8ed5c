// Words for the library's result codes, for messages meant for people.
#include <cstddef>
#include <cstdio>

#include "mediacallbacks.h"

namespace {

struct ResultText {
    int code;
    const char *text;
};

// Every code the library itself returns. kMovieErrMalformed and kProbeErrNoMemory are the
// same number: a parser cannot tell the two apart once the probe's allocator answered.
constexpr ResultText kResultTexts[] = {
    {kMediaNoError, "no error"},
    {kMovieErrMalformed, "a malformed atom, or the probe's heap ran out of memory"},
    {kMovieErrNotPlainURL, "a movie reference that is not a plain URL"},
    {errBadData, "malformed ASF data"},
    {errEndOfData, "no further data packet"},
    {errEndOfInput, "the end of the input, where the header walk may end"},
    {kMovieEndOfSamples, "every sample has been given"},
    {kMovieErrEndOfInput, "the input ends inside the next sample or fragment"},
    {kMovieErrNoSampleTable, "the sample tables were not kept (a lean movie)"},
    {kMovieNotProtected, "the sample description is not protected"},
    {kMovieNoCodecConfiguration, "the sample description has no codec configuration that is read"},
    {kMovieEndOfProtectionSystems, "every protection-system box has been given"},
    {kMovieSampleNotEncrypted, "the sample is not encrypted"},
    {kProbeErrRead, "the file ends early, or a read failed"},
};

// The text for a code of a client's own: one buffer per thread, so that two threads
// naming codes at once do not write over each other's text.
thread_local char otherText[48];

} // namespace

extern "C" VX7MEDIA_API const char *MediaResultText(int result) {
    for (const ResultText &entry : kResultTexts)
        if (entry.code == result) return entry.text;
    std::snprintf(otherText, sizeof otherText, "error %d of a client procedure", result);
    return otherText;
}
