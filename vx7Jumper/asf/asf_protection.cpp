// The header's protection objects, which the demuxer's walk skips: found on demand by
// walking the Header Object again through the demuxer's ReadProc (and the Header Extension
// inside it), no further than the input the demuxer was given. The demuxer is only read,
// so opening a file and the probe's verdicts stay as they were.
#include <cstring>
#include <string_view>

#include "asf_guids.h"
#include "asf_internal.h"

namespace {

using media::ByteCursor;
using media::ClientBlock;
using media::ClientHeap;

constexpr uint32_t kMaxObjects = 64;
constexpr uint64_t kHeaderFixed = 30;          // object header, Number of Header Objects, two reserved bytes
constexpr uint64_t kHeaderExtensionFixed = 22; // two reserved fields, Header Extension Data Size

struct Place {
    uint32_t kind;
    uint64_t contentOffset;
    int64_t contentSize;
};

struct Found {
    explicit Found(const ASFDemuxerRecord *d) : demuxer(d) {}
    const ASFDemuxerRecord *demuxer;
    Place places[kMaxObjects] = {};
    uint32_t count = 0;
    void add(uint32_t kind, uint64_t offset, int64_t size) {
        if (count < kMaxObjects) places[count++] = {kind, offset, size};
    }
};

// A run's length, cut to what the input holds behind `offset`.
int64_t WithinInput(const ASFDemuxerRecord *demuxer, uint64_t offset, uint64_t length) {
    const uint64_t input = demuxer->inputSize;
    const uint64_t held = offset < input ? input - offset : 0;
    const uint64_t cut = length < held ? length : held;
    return cut > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(cut);
}

int VisitHeaderExtension(void *context, const uint8_t *guid, uint64_t contentOffset, int64_t contentSize, bool &) {
    auto &found = *static_cast<Found *>(context);
    if (asf::GuidEquals(guid, asf::kAdvancedContentEncryptionObject))
        found.add(kASFProtectionAdvancedContentEncryption, contentOffset, contentSize);
    return 0;
}

int VisitHeader(void *context, const uint8_t *guid, uint64_t contentOffset, int64_t contentSize, bool &) {
    auto &found = *static_cast<Found *>(context);
    if (asf::GuidEquals(guid, asf::kContentEncryptionObject)) {
        found.add(kASFProtectionContentEncryption, contentOffset, contentSize);
    } else if (asf::GuidEquals(guid, asf::kExtendedContentEncryptionObject)) {
        found.add(kASFProtectionExtendedContentEncryption, contentOffset, contentSize);
    } else if (asf::GuidEquals(guid, asf::kDigitalSignatureObject)) {
        found.add(kASFProtectionDigitalSignature, contentOffset, contentSize);
    } else if (asf::GuidEquals(guid, asf::kHeaderExtensionObject)) {
        if (contentSize < static_cast<int64_t>(kHeaderExtensionFixed)) return 0;
        const ASFDemuxerRecord *demuxer = found.demuxer;
        if (WithinInput(demuxer, contentOffset, kHeaderExtensionFixed) < static_cast<int64_t>(kHeaderExtensionFixed))
            return 0;
        uint8_t fixed[kHeaderExtensionFixed];
        if (int err = demuxer->readProc(demuxer->readRefcon, fixed, contentOffset, sizeof fixed); err != 0) return err;
        ByteCursor c(fixed, sizeof fixed);
        c.skip(18);
        const uint64_t runAt = contentOffset + kHeaderExtensionFixed;
        return asf::VisitObjects(demuxer, runAt, WithinInput(demuxer, runAt, c.u32le()), VisitHeaderExtension, context);
    }
    return 0;
}

int FindObjects(Found &found) {
    const ASFDemuxerRecord *demuxer = found.demuxer;
    if (WithinInput(demuxer, 0, kHeaderFixed) < static_cast<int64_t>(kHeaderFixed)) return 0;
    uint8_t fixed[kHeaderFixed];
    if (int err = demuxer->readProc(demuxer->readRefcon, fixed, 0, sizeof fixed); err != 0) return err;
    ByteCursor c(fixed, sizeof fixed);
    c.skip(16);
    const uint64_t size = c.u64le();
    if (size < kHeaderFixed) return 0;
    const int err = asf::VisitObjects(demuxer, kHeaderFixed, WithinInput(demuxer, kHeaderFixed, size - kHeaderFixed),
                                      VisitHeader, &found);
    return err == errEndOfInput ? 0 : err;
}

// --- Text: the file's ASCII (Content Encryption) and UTF-16LE (the extended object's
// header) as UTF-8, each stopping at a terminator; what is not text becomes U+FFFD. ---

size_t PutReplacement(uint8_t *out) {
    out[0] = 0xEF;
    out[1] = 0xBF;
    out[2] = 0xBD;
    return 3;
}

// At most 3 bytes out per byte in.
size_t AsciiToUtf8(std::span<const uint8_t> in, uint8_t *out) {
    size_t n = 0;
    for (uint8_t b : in) {
        if (b == 0) break;
        if (b < 0x80) out[n++] = b;
        else n += PutReplacement(out + n);
    }
    return n;
}

size_t PutCodePoint(uint32_t cp, uint8_t *out) {
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
        out[1] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
    out[1] = static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

// At most 3 bytes out per 2 bytes in (a pair of 4 bytes gives 4).
size_t Utf16ToUtf8(std::span<const uint8_t> in, uint8_t *out) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        uint32_t unit = in[i] | in[i + 1] << 8;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < in.size()) {
            const uint32_t low = in[i + 2] | in[i + 3] << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                n += PutCodePoint(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out + n);
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) n += PutReplacement(out + n);
        else n += PutCodePoint(unit, out + n);
    }
    return n;
}

struct Span {
    size_t at = 0;
    size_t size = 0;
    bool given = false;
};

// Part of `text` from `at` (at most its size). The library has no C++ runtime, so nothing
// here may reach a standard function that throws.
std::string_view Sub(std::string_view text, size_t at, size_t n = std::string_view::npos) {
    if (at > text.size()) at = text.size();
    const size_t left = text.size() - at;
    return std::string_view(text.data() + at, n < left ? n : left);
}

// The value of an element of the extended object's header: its text (<KID>value</KID>)
// or its VALUE attribute (<KID VALUE="value" ...>), as the header's versions write it.
Span FindElement(std::string_view text, std::string_view name) {
    for (size_t from = 0;;) {
        const size_t open = text.find('<', from);
        if (open == std::string_view::npos) return {};
        from = open + 1;
        if (Sub(text, from, name.size()) != name) continue;
        const size_t after = from + name.size();
        if (after >= text.size()) return {};
        const char next = text[after];
        const size_t close = text.find('>', after);
        if (close == std::string_view::npos) return {};
        if (next == '>') {
            const size_t end = text.find('<', close + 1);
            if (end == std::string_view::npos) return {};
            return {close + 1, end - close - 1, true};
        }
        if (next != ' ' && next != '\t' && next != '\r' && next != '\n') continue;
        const std::string_view tag = Sub(text, after, close - after);
        constexpr std::string_view kValue = "VALUE=\"";
        const size_t value = tag.find(kValue);
        if (value == std::string_view::npos) return {};
        const size_t start = after + value + kValue.size();
        const size_t end = text.find('"', start);
        if (end == std::string_view::npos || end > close) return {};
        return {start, end - start, true};
    }
}

// What one object gives: its key ID and license URL as UTF-8 inside `text`.
struct Texts {
    ClientBlock<uint8_t> text;
    Span keyID;
    Span licenseURL;
};

// Reads the part of an object's content that lies inside the input into `content`.
int ReadContent(const ASFDemuxerRecord *demuxer, const Place &place, ClientBlock<uint8_t> &content, uint32_t &size) {
    size = 0;
    if (place.contentSize <= 0) return 0;
    const int64_t held = WithinInput(demuxer, place.contentOffset, static_cast<uint64_t>(place.contentSize));
    const auto narrowed = media::NarrowSize(held);
    if (!narrowed || *narrowed == 0) return 0;
    size = *narrowed;
    if (int err = content.allocate(false, size); err != 0) return err;
    return demuxer->readProc(demuxer->readRefcon, content.get(), place.contentOffset, size);
}

// Content Encryption: Secret Data, Protection Type, Key ID and License URL, each behind
// its 32-bit length. Fields behind one that runs past the content are absent.
int ReadContentEncryption(std::span<const uint8_t> content, Texts &t) {
    ByteCursor c(content);
    c.skip(c.u32le()); // Secret Data
    c.skip(c.u32le()); // Protection Type
    const auto key = c.bytes(c.u32le());
    const auto url = key ? c.bytes(c.u32le()) : std::nullopt;
    const size_t room = 3 * ((key ? key->size() : 0) + (url ? url->size() : 0));
    if (room == 0 || room > UINT32_MAX) return 0;
    if (int err = t.text.allocate(false, static_cast<uint32_t>(room)); err != 0) return err;
    size_t n = 0;
    if (key) {
        t.keyID = {n, AsciiToUtf8(*key, t.text.get() + n), true};
        n += t.keyID.size;
    }
    if (url) t.licenseURL = {n, AsciiToUtf8(*url, t.text.get() + n), true};
    return 0;
}

// Extended Content Encryption: a 32-bit Data Size and the data, a UTF-16LE header in XML.
int ReadExtendedContentEncryption(std::span<const uint8_t> content, Texts &t) {
    ByteCursor c(content);
    const uint32_t declared = c.u32le();
    const size_t size = declared < c.remaining() ? declared : c.remaining();
    const auto data = c.bytes(size);
    if (!data || data->size() < 2) return 0;
    const uint64_t room = uint64_t{data->size()} / 2 * 3 + 4;
    if (room > UINT32_MAX) return 0;
    if (int err = t.text.allocate(false, static_cast<uint32_t>(room)); err != 0) return err;
    const size_t n = Utf16ToUtf8(*data, t.text.get());
    const std::string_view xml(reinterpret_cast<const char *>(t.text.get()), n);
    t.keyID = FindElement(xml, "KID");
    t.licenseURL = FindElement(xml, "LA_URL");
    if (!t.licenseURL.given) t.licenseURL = FindElement(xml, "LAURL");
    return 0;
}

constexpr size_t AlignUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

const char *CopyText(const Texts &t, const Span &s, char *&cursor) {
    if (!s.given) return nullptr;
    char *at = cursor;
    if (s.size) std::memcpy(at, t.text.get() + s.at, s.size);
    at[s.size] = '\0';
    cursor += s.size + 1;
    return at;
}

} // namespace

extern "C" int ASFDemuxerProtectionRead(ASFDemuxerRecord *demuxer, ASFDemuxerProtection **protection) {
    *protection = nullptr;
    const ClientHeap heap = asf::HeapOf(demuxer);
    Found found(demuxer);
    if (int err = FindObjects(found); err != 0) return err;

    Texts texts[kMaxObjects];
    uint64_t textBytes = 0;
    for (uint32_t i = 0; i < found.count; ++i) {
        const Place &place = found.places[i];
        Texts &t = texts[i];
        t.text = ClientBlock<uint8_t>(heap);
        if (place.kind != kASFProtectionContentEncryption && place.kind != kASFProtectionExtendedContentEncryption)
            continue;
        ClientBlock<uint8_t> content(heap);
        uint32_t size = 0;
        if (int err = ReadContent(demuxer, place, content, size); err != 0) return err;
        const std::span<const uint8_t> bytes(content.get(), size);
        const int err = place.kind == kASFProtectionContentEncryption ? ReadContentEncryption(bytes, t)
                                                                       : ReadExtendedContentEncryption(bytes, t);
        if (err != 0) return err;
        // An empty text gives nothing.
        t.keyID.given = t.keyID.given && t.keyID.size != 0;
        t.licenseURL.given = t.licenseURL.given && t.licenseURL.size != 0;
        if (t.keyID.given) textBytes += t.keyID.size + 1;
        if (t.licenseURL.given) textBytes += t.licenseURL.size + 1;
    }

    const size_t objectsAt = AlignUp(sizeof(ASFDemuxerProtection), alignof(ASFDemuxerProtectionObject));
    const uint64_t textAt = objectsAt + uint64_t{found.count} * sizeof(ASFDemuxerProtectionObject);
    const auto total = media::NarrowSize(textAt + textBytes);
    if (!total) return errBadData;
    void *block = nullptr;
    if (int err = heap.allocate(true, *total, &block); err != 0) return err;
    auto *base = static_cast<uint8_t *>(block);
    auto *result = reinterpret_cast<ASFDemuxerProtection *>(base);
    auto *objects = reinterpret_cast<ASFDemuxerProtectionObject *>(base + objectsAt);
    char *cursor = reinterpret_cast<char *>(base + textAt);
    for (uint32_t i = 0; i < found.count; ++i) {
        const Place &place = found.places[i];
        ASFDemuxerProtectionObject &o = objects[i];
        o.kind = place.kind;
        o.contentOffset = place.contentOffset;
        o.contentSize = place.contentSize > 0 ? static_cast<uint64_t>(place.contentSize) : 0;
        o.keyID = CopyText(texts[i], texts[i].keyID, cursor);
        o.licenseURL = CopyText(texts[i], texts[i].licenseURL, cursor);
    }
    result->count = found.count;
    result->objects = found.count ? objects : nullptr;
    result->freeProc = demuxer->freeProc;
    result->allocRefcon = demuxer->allocRefcon;
    *protection = result;
    return 0;
}

extern "C" void ASFDemuxerProtectionDispose(ASFDemuxerProtection *protection) {
    if (protection) protection->freeProc(protection->allocRefcon, protection);
}
