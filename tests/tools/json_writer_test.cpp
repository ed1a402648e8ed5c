// The tools' JSON output layer: both layouts, both escapings, and text that a standard
// parser (nlohmann::json) reads back as what was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_writer.h"

namespace {

// What a writer with `layout` prints for `write`.
template <typename Write>
std::string Written(JsonLayout layout, Write write) {
    FILE *out = std::tmpfile();
    {
        JsonWriter json(out, layout);
        write(json);
    }
    std::string text(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    return text;
}

void Sample(JsonWriter &json) {
    json.beginObject();
    json.member("u", uint8_t{255});
    json.member("i", int16_t{-7});
    json.member("big", UINT64_MAX);
    json.member("flag", true);
    json.key("none");
    json.null();
    json.key("empty");
    json.beginArray();
    json.endArray();
    json.key("list");
    json.beginArray();
    json.number(1);
    json.beginObject();
    json.endObject();
    json.endArray();
    json.memberString("s", "x");
    json.endObject();
}

} // namespace

TEST(JsonWriter, LineLayoutIsOneCompactObjectPerLine) {
    const std::string line = "{\"u\":255,\"i\":-7,\"big\":18446744073709551615,\"flag\":true,\"none\":null,"
                             "\"empty\":[],\"list\":[1,{}],\"s\":\"x\"}\n";
    EXPECT_EQ(Written(JsonLayout::Line,
                      [](JsonWriter &json) {
                          Sample(json);
                          Sample(json);
                      }),
              line + line);
}

TEST(JsonWriter, DocumentLayoutIndentsByTwoSpaces) {
    EXPECT_EQ(Written(JsonLayout::Document, Sample), "{\n"
                                                     "  \"u\": 255,\n"
                                                     "  \"i\": -7,\n"
                                                     "  \"big\": 18446744073709551615,\n"
                                                     "  \"flag\": true,\n"
                                                     "  \"none\": null,\n"
                                                     "  \"empty\": [],\n"
                                                     "  \"list\": [\n"
                                                     "    1,\n"
                                                     "    {}\n"
                                                     "  ],\n"
                                                     "  \"s\": \"x\"\n"
                                                     "}\n");
}

TEST(JsonWriter, EscapesTextAndBytesEachTheirWay) {
    const std::string text = "q\"b\\n\nr\rt\tc\x01\x1f"
                             "d\x7f"
                             "\xc3\xa9\xf0\x9f\x98\x80";
    struct Case {
        bool bytes;
        const char *expected;
    } cases[] = {
        // UTF-8 text: short forms for newline, return and tab; other controls by number.
        {false, "\"q\\\"b\\\\n\\nr\\rt\\tc\\u0001\\u001fd\x7f\xc3\xa9\xf0\x9f\x98\x80\"\n"},
        // Bytes: everything outside printable ASCII by number, each byte its own code point.
        {true,
         "\"q\\\"b\\\\n\\u000ar\\u000dt\\u0009c\\u0001\\u001fd\\u007f\\u00c3\\u00a9\\u00f0\\u009f\\u0098\\u0080\"\n"},
    };
    for (const Case &c : cases) {
        const std::string written = Written(JsonLayout::Line, [&](JsonWriter &json) {
            if (c.bytes) json.byteString(text);
            else json.string(text);
        });
        EXPECT_EQ(written, c.expected) << (c.bytes ? "bytes" : "text");
        // A standard parser reads back the text, or the bytes as code points U+0000..U+00FF.
        std::string expected = text;
        if (c.bytes) {
            expected.clear();
            for (unsigned char b : text) {
                if (b < 0x80) expected += char(b);
                else expected += {char(0xC0 | b >> 6), char(0x80 | (b & 0x3F))};
            }
        }
        EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), expected) << (c.bytes ? "bytes" : "text");
    }
}

// Names from a file (tags) are escaped as text is, in both layouts, and read back whole.
TEST(JsonWriter, NamesFromOutsideAreEscapedAsText) {
    const std::string name = "a\"b\\c\n\xA9nam \xc3\xa9";
    for (JsonLayout layout : {JsonLayout::Line, JsonLayout::Document}) {
        const std::string written = Written(layout, [&](JsonWriter &json) {
            json.beginObject();
            json.textKey(name);
            json.string("v");
            json.member("n", 1);
            json.endObject();
        });
        const nlohmann::json parsed = nlohmann::json::parse(written);
        EXPECT_EQ(parsed.size(), 2u) << written;
        EXPECT_EQ(parsed.value("a\"b\\c\n\xEF\xBF\xBDnam \xc3\xa9", ""), "v") << written;
        EXPECT_EQ(parsed.value("n", 0), 1) << written;
    }
}

// Text that is not valid UTF-8 (a path's bytes, a file's words) still makes valid JSON:
// each byte that does not begin a valid sequence becomes U+FFFD, the rest is kept.
TEST(JsonWriter, TextRepairsBytesThatAreNotUtf8) {
    const std::string_view kReplacement = "\xEF\xBF\xBD";
    struct Case {
        std::string_view text;
        std::string_view expected; // between the quotes, with U+FFFD as '?'
    } cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}, // valid: as is
        {"caf\xe9", "caf?"},                                                                        // Latin-1
        {"\xff\xfe", "??"},
        {"\x80x", "?x"},              // a continuation byte alone
        {"\xc0\xaf", "??"},           // overlong
        {"\xe0\x80\xaf", "???"},      // overlong, three bytes
        {"\xed\xa0\x80", "???"},      // a surrogate
        {"\xf4\x90\x80\x80", "????"}, // past U+10FFFF
        {"\xf5\x80", "??"},
        {"a\xe2\x82", "a??"},     // cut short at the end
        {"\xe2\x82\x41", "??A"},  // cut short by ASCII
        {"\xff\n\"", "?\\n\\\""}, // escapes still apply after a repair
    };
    for (const Case &c : cases) {
        std::string expected = "\"";
        for (char ch : c.expected) {
            if (ch == '?') expected += kReplacement;
            else expected += ch;
        }
        expected += "\"\n";
        const std::string written = Written(JsonLayout::Line, [&](JsonWriter &json) { json.string(c.text); });
        EXPECT_EQ(written, expected) << testing::PrintToString(std::string(c.text));
        EXPECT_TRUE(nlohmann::json::accept(written)) << written;
    }
    // Bytes of unknown encoding keep their own form: every byte by number.
    EXPECT_EQ(Written(JsonLayout::Line, [](JsonWriter &json) { json.byteString("\xff"); }), "\"\\u00ff\"\n");
}

TEST(JsonWriter, LongListingsReachTheStreamWhole) {
    constexpr int kLines = 20000; // several times the buffer, so it is handed on in blocks
    const std::string written = Written(JsonLayout::Line, [](JsonWriter &json) {
        for (int i = 0; i < kLines; ++i) {
            json.beginObject();
            json.member("index", i);
            json.endObject();
        }
    });
    size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
        const size_t end = written.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "line " << i;
        ASSERT_EQ(nlohmann::json::parse(written.substr(at, end - at))["index"], i);
        at = end + 1;
    }
    EXPECT_EQ(at, written.size());
}
