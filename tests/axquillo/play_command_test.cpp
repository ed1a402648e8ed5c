// Play's command: which URIs it hands on, the product folder from "rootPath" and the URI as
// exactly one argument.
#include "play_command.h"

#include <gtest/gtest.h>

#include <string>

#include "utf.h"

namespace {

TEST(PlayCommand, ProductFolderNeedsALastComponentOfExactlyBin) {
    struct Case {
        std::u16string rootPath;
        const char *folder; // null: refused
    } cases[] = {
        {u"\\Program Files\\Quillo\\bin", "\\Program Files\\Quillo\\"},
        {u"C:\\Program Files\\Quillo\\bin", "C:\\Program Files\\Quillo\\"},
        {u"\\bin", "\\"},
        {u"\\Program Files\\Quillo\\bin\\", nullptr},
        {u"\\Program Files\\Quillo\\Bin", nullptr},
        {u"\\Program Files\\Quillo\\binary", nullptr},
        {u"bin", nullptr},
        {u"", nullptr},
        {u"C:/Quillo/bin", nullptr},
    };
    for (const auto &c : cases) {
        const auto folder = quillo::ProductFolderFromRootPath(c.rootPath);
        if (c.folder == nullptr) {
            EXPECT_FALSE(folder) << text::Utf8FromUtf16(c.rootPath);
        } else {
            ASSERT_TRUE(folder) << text::Utf8FromUtf16(c.rootPath);
            EXPECT_EQ(text::Utf8FromUtf16(*folder), c.folder);
        }
    }
}

TEST(PlayCommand, ProgramPathMustFitMaxPath) {
    // folder + "vx7.exe" + terminator: a folder of 252 characters fits, 253 does not
    const std::u16string fits = u"C:" + std::u16string(249, u'a') + u"\\bin";
    const std::u16string tooLong = u"C:" + std::u16string(250, u'a') + u"\\bin";
    ASSERT_EQ(quillo::ProductFolderFromRootPath(fits)->size(), 252u);
    EXPECT_FALSE(quillo::ProductFolderFromRootPath(tooLong));
}

TEST(PlayCommand, OnlyNetworkUrlsArePlayable) {
    // Anything else reaches vx7 as a local file, which its probe opens and reads.
    struct Case {
        std::u16string uri;
        bool playable;
    } cases[] = {
        {u"http://example.com/clip.wmv", true},
        {u"HTTPS://example.com/a b.mp4", true},
        {u"rtsp://host:554/live", true},
        {u"mms://host/stream", true},
        {u"x://", true},
        {u"a1+b-c.d://host", true},
        {u"http://x/\" --evil \"C:\\y.exe", true},
        {u"files://host/a.mp4", true},
        {u"fil://host/a.mp4", true},
        {std::u16string(u"http://x/a\0COM1:", 16), true},
        // a one-letter scheme is a scheme: vx7 takes any text with "://" for a URL, probes nothing
        {u"c://host/a.mp4", true},
        // no scheme
        {u"", false},
        {u"\\My Documents\\Music\\song.mp3", false},
        {u"C:\\Windows\\win.ini", false},
        {u"C:/Windows/win.ini", false},
        {u"\\\\host\\share\\a.mp4", false},
        {u"//host/share/a.mp4", false},
        {u"\\\\.\\pipe\\x", false},
        {u"\\\\.\\COM1", false},
        {u"COM1:", false},
        {u"://host/a.mp4", false},
        // "://" only later, or not right behind the scheme
        {u"a.mp4?u=http://x/", false},
        {u"\\\\host\\http://x", false},
        {u"ht tp://x", false},
        {u" http://x", false},
        {u"http:/x", false},
        {u"http:\\\\x", false},
        {u"http:://x", false},
        {u"http", false},
        {u"1http://x", false},
        {u"+a://x", false},
        {u"h_t://x", false},
        {u"h\u00e9://x", false},
        {u"\uff48ttp://x", false},
        // the text ends at its first NUL
        {std::u16string(u"\0http://x", 9), false},
        {std::u16string(u"http\0://x", 9), false},
        // local files by their own scheme
        {u"file:///C:/Windows/win.ini", false},
        {u"FILE://host/share/a.mp4", false},
        {u"File://", false},
        {u"fIlE://x", false},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (char16_t ch : c.uri) shown += ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
        EXPECT_EQ(quillo::IsPlayableUrl(c.uri), c.playable) << shown;
    }
}

TEST(PlayCommand, UriBecomesOneQuotedArgumentWithQuotesEncoded) {
    struct Case {
        std::u16string uri;
        const char *argument;
    } cases[] = {
        {u"http://example.com/a b.wmv", "\"http://example.com/a b.wmv\""},
        {u"", "\"\""},
        {u"http://x/\" --evil \"C:\\y.exe", "\"http://x/%22 --evil %22C:\\y.exe\""},
        {u"\"\"\"", "\"%22%22%22\""},
        {std::u16string(u"http://x/a\0\" b", 14), "\"http://x/a\""},
    };
    for (const auto &c : cases) { EXPECT_EQ(text::Utf8FromUtf16(quillo::QuotedUriArgument(c.uri)), c.argument); }
}

TEST(PlayCommand, LongUriIsCopiedWhole) {
    std::u16string uri = u"http://example.com/";
    uri.append(100000, u'"');
    const std::u16string argument = quillo::QuotedUriArgument(uri);
    EXPECT_EQ(argument.size(), 19 + 3 * 100000 + 2u);
    EXPECT_EQ(argument.find(u'"', 1), argument.size() - 1);
}

} // namespace
