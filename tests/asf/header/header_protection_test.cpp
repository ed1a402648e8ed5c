// The header's protection objects, read on demand: crafted objects (no encoder here writes
// them), each kind with what it gives, malformed ones kept with what they hold, the input's
// size respected, callbacks' failures passed back unchanged, the demuxer left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "asf_guids.h"
#include "parsed.h"

namespace asftest {
namespace {

// Local names for the four object GUIDs: the builders below write them into the crafted files, and
// the tests compare them with the bytes found in front of each reported content.
constexpr GuidBytes kContentEncryption = asf::kContentEncryptionObject;
constexpr GuidBytes kExtendedContentEncryption = asf::kExtendedContentEncryptionObject;
constexpr GuidBytes kDigitalSignature = asf::kDigitalSignatureObject;
constexpr GuidBytes kAdvancedContentEncryption = asf::kAdvancedContentEncryptionObject;

// A 32-bit size, then that many bytes. The size is that of the view, so a NUL inside the view is
// counted and written too: a view of "KEY-17" with its NUL gives 7 and seven bytes.
Bytes Counted(std::string_view text) {
    Bytes b;
    b.u32(static_cast<uint32_t>(text.size()));
    for (char c : text) b.u8(static_cast<uint8_t>(c));
    return b;
}

// Four counted fields in a row: three bytes of secret data, the protection type, the key ID and
// the licence URL. The type needs its explicit length of 4, since a view made from the bare
// literal would end before the NUL.
Bytes ContentEncryption(std::string_view key, std::string_view url) {
    return Object(kContentEncryption,
                  Concat({Counted("\x01\x02\x03"), Counted(std::string_view("DRM\0", 4)), Counted(key), Counted(url)}));
}

// The extended object's content: UTF-16LE of `xml` (ASCII, or UTF-8 for é and ü) behind
// its size, as given.
Bytes ExtendedContent(std::string_view xml, std::optional<uint32_t> declared = std::nullopt) {
    // Every input byte becomes one 16-bit unit, except a pair that starts with 0xC3. Other
    // multi-byte UTF-8 would come out as one wrong unit per byte, so new test texts must keep to
    // ASCII and letters of that one lead byte.
    Bytes data;
    for (size_t i = 0; i < xml.size(); ++i) {
        const auto c = static_cast<uint8_t>(xml[i]);
        if (c == 0xC3 && i + 1 < xml.size()) { // the one non-ASCII letter used here: é, ü
            // For é, the bytes C3 A9: 0xA9 & 0x3F is 0x29, and with 0xC0 that makes 0xE9, its code
            // point. The ++i consumes the second byte.
            data.u16(0xC0 | (static_cast<uint8_t>(xml[++i]) & 0x3F));
        } else {
            data.u16(c);
        }
    }
    Bytes content;
    // A declared size replaces the number only; the data behind it stays whole, so a case can
    // claim 100,000 bytes over a short text.
    content.u32(declared.value_or(static_cast<uint32_t>(data.size()))).append(data);
    return content;
}

Bytes ExtendedContentEncryption(std::string_view xml, std::optional<uint32_t> declared = std::nullopt) {
    return Object(kExtendedContentEncryption, ExtendedContent(xml, declared));
}

// A well-formed object with one record. The mutex GUID only fills the GUID field, and the 3 is the
// size of the three bytes after it. The reader is expected to give the kind alone, without key or
// URL.
Bytes AdvancedContentEncryption() {
    Bytes c;
    c.u16(1).guid(kMutexLanguage).u32(1).u16(1).u16(1).u16(2).u16(0x0102).u32(3).u8(1).u8(2).u8(3);
    return Object(kAdvancedContentEncryption, c);
}

// The 4 is the size of the four signature bytes that follow.
Bytes DigitalSignature() {
    Bytes c;
    c.u32(2).u32(4).u8(1).u8(2).u8(3).u8(4);
    return Object(kDigitalSignature, c);
}

// A whole small file: the header with these children, then a data object, so that the demuxer
// opens it.
Bytes Header(std::initializer_list<Bytes> children) {
    return Concat({HeaderObject(children), DataObject()});
}

// One reported object as values that own their text, so they can be compared after the protection
// is disposed. An absent optional stands for a NULL pointer, which differs from an empty string.
struct Shown {
    uint32_t kind;
    std::optional<std::string> keyID;
    std::optional<std::string> licenseURL;
    bool operator==(const Shown &) const = default;
};

// Building a std::string from NULL is undefined, so the pointer is tested first.
std::optional<std::string> Text(const char *s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// Lets a failed comparison print the objects readably.
std::ostream &operator<<(std::ostream &out, const Shown &s) {
    return out << "{" << s.kind << ", " << s.keyID.value_or("(none)") << ", " << s.licenseURL.value_or("(none)")
               << "}";
}

// The key ID is the text of the KID element. It starts after 52 characters and is 8 long, so the
// case that keeps 57 characters ends five into it.
const std::string kV2 = "<WRMHEADER version=\"2.0.0.0\"><DATA><CID>x</CID><KID>Rm9vQmFy</KID>"
                        "<LAURL>https://licenses.example/wm</LAURL></DATA></WRMHEADER>";
// Here the key ID is an attribute, VALUE, and the URL element is spelt LA_URL. The URL holds a
// non-ASCII letter and an entity; the expected text has the letter as UTF-8 and the entity still
// escaped.
const std::string kV4 = "<WRMHEADER xmlns=\"http://schemas.microsoft.com/DRM/2007/03/PlayReadyHeader\" "
                        "version=\"4.2.0.0\"><DATA><PROTECTINFO><KIDS><KID ALGID=\"AESCTR\" "
                        "VALUE=\"q83vASNFZ4k=\"></KID></KIDS></PROTECTINFO>"
                        "<LA_URL>https://pr.example/r\xC3\xA9seau?x=1&amp;y=2</LA_URL></DATA></WRMHEADER>";

} // namespace

TEST(AsfProtection, EachObjectGivesWhatItHolds) {
    // The expected values fix the reader's rules: a trailing NUL is dropped, a byte outside ASCII
    // becomes U+FFFD (EF BF BD), an empty URL reads as NULL, and a damaged object is still listed
    // by kind with whatever could be read.
    const struct Case {
        const char *what;
        Bytes file;
        std::vector<Shown> shown;
    } cases[] = {
        {"no protection", Header({FileProperties()}), {}},
        {"content encryption",
         Header({ContentEncryption(std::string_view("KEY-17\0", 7), std::string_view("http://l.example/get\0", 21))}),
         {{kASFProtectionContentEncryption, "KEY-17", "http://l.example/get"}}},
        {"content encryption without terminators", Header({ContentEncryption("K", "U")}),
         {{kASFProtectionContentEncryption, "K", "U"}}},
        {"content encryption, non-ASCII key", Header({ContentEncryption("K\xE9", "")}),
         {{kASFProtectionContentEncryption, "K\xEF\xBF\xBD", std::nullopt}}},
        {"content encryption whose key runs past it",
         Header({Object(kContentEncryption, Concat({Counted(""), Counted("DRM"), Bytes().u32(500).u8('K')}))}),
         {{kASFProtectionContentEncryption, std::nullopt, std::nullopt}}},
        {"content encryption cut inside its secret data", Header({Object(kContentEncryption, Bytes().u32(99))}),
         {{kASFProtectionContentEncryption, std::nullopt, std::nullopt}}},
        {"extended, version 2 header", Header({ExtendedContentEncryption(kV2)}),
         {{kASFProtectionExtendedContentEncryption, "Rm9vQmFy", "https://licenses.example/wm"}}},
        {"extended, version 4 header", Header({ExtendedContentEncryption(kV4)}),
         {{kASFProtectionExtendedContentEncryption, "q83vASNFZ4k=", "https://pr.example/r\xC3\xA9seau?x=1&amp;y=2"}}},
        {"extended, data size past the object", Header({ExtendedContentEncryption(kV2, 100000)}),
         {{kASFProtectionExtendedContentEncryption, "Rm9vQmFy", "https://licenses.example/wm"}}},
        {"extended, cut inside its key", Header({ExtendedContentEncryption(kV2.substr(0, 57))}),
         {{kASFProtectionExtendedContentEncryption, std::nullopt, std::nullopt}}},
        {"extended, neither element", Header({ExtendedContentEncryption("<WRMHEADER><KIDS/></WRMHEADER>")}),
         {{kASFProtectionExtendedContentEncryption, std::nullopt, std::nullopt}}},
        {"digital signature", Header({DigitalSignature()}), {{kASFProtectionDigitalSignature, {}, {}}}},
        {"advanced, inside the header extension", Header({HeaderExtension({AdvancedContentEncryption()})}),
         {{kASFProtectionAdvancedContentEncryption, {}, {}}}},
        {"all four, in file order",
         Header({DigitalSignature(), HeaderExtension({AdvancedContentEncryption()}), ContentEncryption("A", "B"),
                 ExtendedContentEncryption(kV2)}),
         {{kASFProtectionDigitalSignature, {}, {}},
          {kASFProtectionAdvancedContentEncryption, {}, {}},
          {kASFProtectionContentEncryption, "A", "B"},
          {kASFProtectionExtendedContentEncryption, "Rm9vQmFy", "https://licenses.example/wm"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p(c.file);
        ASSERT_EQ(p.result, 0);
        ASFDemuxerProtection *protection = nullptr;
        ASSERT_EQ(ASFDemuxerProtectionRead(p.demuxer, &protection), 0);
        ASSERT_NE(protection, nullptr);
        std::vector<Shown> shown;
        for (uint32_t i = 0; i < protection->count; ++i) {
            const ASFDemuxerProtectionObject &o = protection->objects[i];
            // Text copies both strings here because the dispose call below ends their life.
            shown.push_back({o.kind, Text(o.keyID), Text(o.licenseURL)});
            // The content it names is the object's: its GUID lies 24 bytes before.
            ASSERT_GE(o.contentOffset, 24u);
            // Holds for these cases because every object states its true size; an object that
            // claims more is reported with its claim, as StaysInsideTheInput shows.
            ASSERT_LE(o.contentOffset + o.contentSize, c.file.size());
            // An object starts with a 16-byte GUID and an 8-byte size, 24 bytes in all. The check
            // on contentOffset above keeps this pointer from falling before the file's first byte.
            const uint8_t *guid = c.file.data() + o.contentOffset - 24;
            EXPECT_TRUE(asf::GuidEquals(guid, kContentEncryption) || asf::GuidEquals(guid, kExtendedContentEncryption) ||
                        asf::GuidEquals(guid, kDigitalSignature) || asf::GuidEquals(guid, kAdvancedContentEncryption));
        }
        // Compares number and order as well as contents.
        EXPECT_EQ(shown, c.shown);
        ASFDemuxerProtectionDispose(protection);
    }
}

TEST(AsfProtection, ReadingChangesNothingInTheDemuxer) {
    // In 0x8001 the low bits give stream number 1 and the top bit marks the stream as encrypted.
    Parsed p(Header({FileProperties(), StreamProperties(asf::kAudioMedia, 0x8001, WaveFormat(0x161, 1, 8000)),
                     ContentEncryption("A", "B")}));
    ASSERT_EQ(p.result, 0);
    // A bytewise copy of the record alone: it shows a changed field or pointer, but not a change
    // in memory that the record points to.
    std::vector<uint8_t> before(sizeof(ASFDemuxerRecord));
    std::memcpy(before.data(), p.demuxer, before.size());
    ASFDemuxerProtection *protection = nullptr;
    ASSERT_EQ(ASFDemuxerProtectionRead(p.demuxer, &protection), 0);
    EXPECT_EQ(std::memcmp(before.data(), p.demuxer, before.size()), 0);
    EXPECT_EQ(p.stream(1)->encrypted, 1);
    ASFDemuxerProtectionDispose(protection);
    // Disposing of NULL must be harmless.
    ASFDemuxerProtectionDispose(nullptr);
}

TEST(AsfProtection, StaysInsideTheInput) {
    // A file that is the Header Object's GUID alone, which the demuxer accepts.
    {
        // Sixteen bytes, with no size field or children behind them; the read must still succeed
        // and give an empty list, not NULL.
        Bytes guidAlone;
        guidAlone.guid(asf::kHeaderObject);
        Parsed p(guidAlone);
        ASSERT_EQ(p.result, 0);
        ASFDemuxerProtection *protection = nullptr;
        ASSERT_EQ(ASFDemuxerProtectionRead(p.demuxer, &protection), 0);
        EXPECT_EQ(protection->count, 0u);
        ASFDemuxerProtectionDispose(protection);
    }
    // Objects that claim a gigabyte: what lies inside the input is read, and no block is
    // larger than the input.
    for (const GuidBytes &guid : {kContentEncryption, kExtendedContentEncryption}) {
        Bytes content = guid == kContentEncryption ? Concat({Counted(""), Counted(""), Counted("KEY"), Counted("U")})
                                                   : ExtendedContent(kV2);
        Parsed p(Header({Object(guid, content, 24 + (1ull << 30))}));
        ASSERT_EQ(p.result, 0);
        // Set after the file is opened, so that the limit bears on the protection read and not on
        // the demuxer's own blocks.
        p.alloc.largestBlock = 64 * 1024;
        ASFDemuxerProtection *protection = nullptr;
        ASSERT_EQ(ASFDemuxerProtectionRead(p.demuxer, &protection), 0);
        ASSERT_EQ(protection->count, 1u);
        EXPECT_NE(protection->objects[0].keyID, nullptr);
        // The size is reported as claimed, 24 + 2^30 less the 24-byte object header, and is not
        // cut to the input. A caller must check it against the file size before reading that
        // range.
        EXPECT_EQ(protection->objects[0].contentSize, 1ull << 30);
        ASFDemuxerProtectionDispose(protection);
    }
}

TEST(AsfProtection, CallbackFailuresComeBackUnchanged) {
    // All four kinds in one file, so that the failing call can fall in the handling of any of
    // them.
    const Bytes file = Header({DigitalSignature(), HeaderExtension({AdvancedContentEncryption()}),
                               ContentEncryption("A", "B"), ExtendedContentEncryption(kV2)});
    // The first code is also one of the library's own, the second is not; both must come back as
    // they are.
    for (int code : {-1, -108}) {
        for (bool failRead : {false, true}) {
            // Fails the first call, then the second and so on, each time with a newly opened
            // demuxer, until the read finishes before reaching the k-th.
            for (long k = 1;; ++k) {
                Parsed p(file);
                ASSERT_EQ(p.result, 0);
                if (failRead) {
                    // Counted on from the calls that opening already made: after 12 reads, k = 1
                    // fails the 13th.
                    p.reader.failAt = p.reader.reads + k;
                    p.reader.failureCode = code;
                } else {
                    p.alloc.failAt = p.alloc.allocations + k;
                    p.alloc.failureCode = code;
                }
                ASFDemuxerProtection *protection = nullptr;
                const int result = ASFDemuxerProtectionRead(p.demuxer, &protection);
                // Runs before the checks and also on failure, where the pointer is expected to be
                // NULL.
                ASFDemuxerProtectionDispose(protection);
                if (result == 0) { // the reader made fewer calls than k
                    // Success is right only if the failing call was never reached; this catches a
                    // failure that the reader swallowed.
                    EXPECT_LT(failRead ? p.reader.reads : p.alloc.allocations, failRead ? p.reader.failAt : p.alloc.failAt);
                    break;
                }
                EXPECT_EQ(result, code) << (failRead ? "read " : "allocation ") << k;
                EXPECT_EQ(protection, nullptr);
                // Bounds the loop should the read never succeed.
                ASSERT_LT(k, 100);
            }
        }
    }
}

} // namespace asftest
