// MediaResultText: a text of its own for every code the library returns, and one that names
// the number for a client procedure's code.
#include <climits>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mediacallbacks.h"

namespace {

// Several names can stand for one number here, as kMovieErrMalformed and kProbeErrNoMemory both do
// for -1, so the list may hold a value twice.
constexpr int kLibraryCodes[] = {kMediaNoError,          kMovieErrMalformed, kMovieErrNotPlainURL, errBadData,
                                 errEndOfData,           errEndOfInput,      kMovieEndOfSamples,   kMovieErrEndOfInput,
                                 kMovieErrNoSampleTable, kProbeErrRead,      kProbeErrNoMemory,
                                 kMovieNotProtected,     kMovieNoCodecConfiguration,
                                 kMovieEndOfProtectionSystems, kMovieSampleNotEncrypted};

TEST(MediaResultText, EveryLibraryCodeHasItsOwnWords) {
    std::set<std::string> texts;
    std::set<int> codes;
    for (int code : kLibraryCodes) {
        const std::string text = MediaResultText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find("client procedure"), std::string::npos) << code << ": " << text;
        // Words, not the number again.
        EXPECT_EQ(text.find(std::to_string(code)), std::string::npos) << code << ": " << text;
        // The text is compared only when its code is new. The second name for -1 fetches the same
        // text again, and without this condition that would count as a repeat.
        if (codes.insert(code).second) { EXPECT_TRUE(texts.insert(text).second) << code << " repeats " << text; }
    }
}

TEST(MediaResultText, MinusOneSaysBothOfItsMeanings) {
    // The double meaning rests on the two constants being equal. If either changes, the build
    // stops here instead of the test asking one text for both words.
    static_assert(kMovieErrMalformed == kProbeErrNoMemory);
    const std::string text = MediaResultText(-1);
    EXPECT_NE(text.find("malformed"), std::string::npos) << text;
    EXPECT_NE(text.find("memory"), std::string::npos) << text;
}

TEST(MediaResultText, OtherCodesAreNamedByTheirNumber) {
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {-5, "error -5 of a client procedure"},
        {1, "error 1 of a client procedure"},
        {-48, "error -48 of a client procedure"},
        {INT_MIN, "error -2147483648 of a client procedure"},
        {INT_MAX, "error 2147483647 of a client procedure"},
    };
    for (const Case &c : cases) EXPECT_STREQ(MediaResultText(c.code), c.text);
}

TEST(MediaResultText, EachThreadKeepsItsOwnTextOfAnUnlistedCode) {
#ifdef VX7_NO_SECOND_THREAD
    GTEST_SKIP() << "the emulator starts no second thread";
#endif
    // The pointer is fetched before the other thread asks and read after it has finished. With one
    // buffer for all threads, it would by then read -8.
    const char *mine = MediaResultText(-7);
    std::string theirs;
    std::thread other([&] {
        const char *text = MediaResultText(-8);
        // The text is copied inside the thread, because storage that belongs to a thread ends with
        // it.
        theirs = text;
    });
    other.join();
    EXPECT_STREQ(mine, "error -7 of a client procedure");
    EXPECT_EQ(theirs, "error -8 of a client procedure");
}

} // namespace
