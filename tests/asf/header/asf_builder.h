// Builds ASF bytes for what no encoder writes: each helper returns one object (GUID, size,
// content) so a test reads like the file's layout.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "../test_bytes.h"
#include "asf_guids.h"

namespace asftest {

using asf::GuidBytes;

// Encodes plain text as UTF-16. The terminator counts towards the length: "Value" gives 12 bytes,
// and an empty text still gives 2.
inline Bytes Utf16(std::string_view text, bool terminate = true) { return Bytes().utf16(text, terminate); }

// One object; `size` overrides the size field (which otherwise is 24 + content).
inline Bytes Object(const GuidBytes &guid, const Bytes &content, std::optional<uint64_t> size = std::nullopt) {
    Bytes b;
    // The 24 bytes are the GUID and the size field themselves, so 13 bytes of content give a size
    // of 37. An override changes the field alone; all of the content is still written.
    b.guid(guid).u64(size.value_or(24 + content.size())).append(content);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.append(p);
    return b;
}

// The child count and the size both follow from the list, so a header agrees with its children
// unless a child carries an overridden size of its own.
inline Bytes HeaderObject(std::initializer_list<Bytes> children, uint8_t reserved2 = 2) {
    Bytes content;
    content.u32(static_cast<uint32_t>(children.size())).u8(1).u8(reserved2);
    for (const Bytes &c : children) content.append(c);
    return Object(asf::kHeaderObject, content);
}

// The defaults give a seekable file without the Broadcast flag (bit 0) and with packets of one
// fixed size. Designated initialisers let a test name just the fields it is about, in the order
// declared here.
struct FileProps {
    uint64_t fileSize = 0;
    uint64_t packets = 0;
    uint64_t playDuration = 0;
    uint64_t sendDuration = 0;
    // In milliseconds, while the two durations count 100-nanosecond units: 3000 here equals
    // 30,000,000 there.
    uint64_t preroll = 0;
    uint32_t flags = 2;
    uint32_t packetSize = 3200;
    uint32_t maxBitrate = 64000;
};

inline Bytes FileProperties(const FileProps &p = {}) {
    Bytes c;
    c.zeros(16).u64(p.fileSize).u64(0).u64(p.packets).u64(p.playDuration).u64(p.sendDuration).u64(p.preroll);
    // The packet size goes in twice, as the minimum and the maximum.
    c.u32(p.flags).u32(p.packetSize).u32(p.packetSize).u32(p.maxBitrate);
    return Object(asf::kFilePropertiesObject, c);
}

// `declaredSize` overrides the Type-Specific Data Length.
inline Bytes StreamProperties(const GuidBytes &type, uint16_t flags, const Bytes &typeSpecific = {},
                              uint64_t timeOffset = 0, std::optional<uint32_t> declaredSize = std::nullopt) {
    Bytes c;
    // The fixed part takes 54 bytes and the type-specific data follows it. `flags` is written
    // whole, so the caller combines the stream number in the low seven bits with the encrypted
    // flag in bit 15.
    c.guid(type).zeros(16).u64(timeOffset).u32(declaredSize.value_or(static_cast<uint32_t>(typeSpecific.size())));
    c.u32(0).u16(flags).u32(0).append(typeSpecific);
    return Object(asf::kStreamPropertiesObject, c);
}

inline Bytes WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, const Bytes &codecData = {},
                        std::optional<uint16_t> declaredCodecSize = std::nullopt) {
    Bytes b;
    // The derived fields describe 16-bit samples, 2 bytes for each channel: 44,100 Hz in stereo
    // gives 176,400 bytes per second and a block of 4 bytes.
    b.u16(tag).u16(channels).u32(rate).u32(rate * 2 * channels).u16(static_cast<uint16_t>(2 * channels)).u16(16);
    // This length field ends the 18 fixed bytes, so the codec data starts at offset 18. An
    // override makes the field disagree with the bytes that follow.
    b.u16(declaredCodecSize.value_or(static_cast<uint16_t>(codecData.size()))).append(codecData);
    return b;
}

inline Bytes VideoFormat(uint32_t width, uint32_t height, const char (&fourcc)[5], const Bytes &codecData = {},
                         std::optional<uint16_t> formatDataSize = std::nullopt,
                         std::optional<uint32_t> headerSize = std::nullopt) {
    // Two fields carry this size, one in the 11 bytes in front and one opening the 40-byte bitmap
    // header, and each can be overridden alone. The codec data starts at offset 51, which is 11 +
    // 40.
    const auto size = static_cast<uint32_t>(40 + codecData.size());
    Bytes b;
    b.u32(width).u32(height).u8(2).u16(formatDataSize.value_or(static_cast<uint16_t>(size)));
    b.u32(headerSize.value_or(size)).u32(width).u32(height).u16(1).u16(24);
    // The array parameter takes a literal of four characters and its terminator; the loop leaves
    // the terminator out.
    for (int i = 0; i < 4; ++i) b.u8(static_cast<uint8_t>(fourcc[i]));
    b.u32(width * height * 3).u32(0).u32(0).u32(0).u32(0).append(codecData);
    return b;
}

inline Bytes HeaderExtension(std::initializer_list<Bytes> children, std::optional<uint32_t> dataSize = std::nullopt) {
    // The children are joined first because their total length is written ahead of them.
    Bytes inner;
    for (const Bytes &c : children) inner.append(c);
    Bytes content;
    content.zeros(16).u16(6).u32(dataSize.value_or(static_cast<uint32_t>(inner.size()))).append(inner);
    return Object(asf::kHeaderExtensionObject, content);
}

// The name is plain text that is encoded and terminated on writing, unlike the names in
// Descriptor, which are bytes as stored.
struct StreamName {
    uint16_t language;
    std::string name;
};

inline Bytes ExtendedStreamProperties(uint16_t streamNumber, uint32_t bitrate, uint64_t averageTimePerFrame,
                                      std::initializer_list<StreamName> names = {},
                                      std::initializer_list<Bytes> extensionSystemInfos = {},
                                      const Bytes &embedded = {}, std::optional<uint16_t> nameCount = std::nullopt) {
    // Both list counts end a fixed part of 64 bytes; the names, the extension systems and the
    // embedded object follow in that order. Nothing announces the embedded object: a reader can
    // tell it only from the bytes left inside this object's size.
    Bytes c;
    c.u64(0).u64(0).u32(bitrate).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    c.u16(streamNumber).u16(0).u64(averageTimePerFrame);
    c.u16(nameCount.value_or(static_cast<uint16_t>(names.size())));
    c.u16(static_cast<uint16_t>(extensionSystemInfos.size()));
    for (const StreamName &n : names) {
        const Bytes text = Utf16(n.name);
        // The length is in bytes and includes the terminator: "Main" is written as 10.
        c.u16(n.language).u16(static_cast<uint16_t>(text.size())).append(text);
    }
    for (const Bytes &info : extensionSystemInfos) {
        c.zeros(16).u16(0xFFFF).u32(static_cast<uint32_t>(info.size())).append(info);
    }
    c.append(embedded);
    return Object(asf::kExtendedStreamPropertiesObject, c);
}

// Five strings as stored (each with whatever terminator the test wants).
inline Bytes ContentDescription(const Bytes &title, const Bytes &author, const Bytes &copyright = {},
                                const Bytes &description = {}, const Bytes &rating = {}) {
    Bytes c;
    // The five lengths stand together ahead of the five strings, so both loops must use the same
    // order. A string left at its default gets length 0 and no bytes.
    for (const Bytes *s : {&title, &author, &copyright, &description, &rating}) c.u16(static_cast<uint16_t>(s->size()));
    for (const Bytes *s : {&title, &author, &copyright, &description, &rating}) c.append(*s);
    return Object(asf::kContentDescriptionObject, c);
}

// One shape serves both descriptor layouts. Nothing checks that the value suits its type, so a
// test may pair them freely.
struct Descriptor {
    uint16_t streamNumber; // metadata only
    Bytes name;            // as stored
    uint16_t type;
    Bytes value;
};

inline Bytes ExtendedContentDescription(std::initializer_list<Descriptor> descriptors) {
    Bytes c;
    c.u16(static_cast<uint16_t>(descriptors.size()));
    for (const Descriptor &d : descriptors) {
        // Here the name comes before the type and the value's length, and that length has 16 bits;
        // Metadata puts all the fixed fields first and gives the value 32 bits.
        c.u16(static_cast<uint16_t>(d.name.size())).append(d.name);
        c.u16(d.type).u16(static_cast<uint16_t>(d.value.size())).append(d.value);
    }
    return Object(asf::kExtendedContentDescriptionObject, c);
}

// The Metadata and Metadata Library objects share this layout, so the GUID passed in decides which
// one is built.
inline Bytes Metadata(const GuidBytes &guid, std::initializer_list<Descriptor> descriptors) {
    Bytes c;
    c.u16(static_cast<uint16_t>(descriptors.size()));
    for (const Descriptor &d : descriptors) {
        c.u16(0).u16(d.streamNumber).u16(static_cast<uint16_t>(d.name.size())).u16(d.type);
        c.u32(static_cast<uint32_t>(d.value.size())).append(d.name).append(d.value);
    }
    return Object(guid, c);
}

struct Marker {
    uint64_t presentationTime; // 100-nanosecond units, preroll included
    Bytes description;         // as stored
    std::optional<uint32_t> descriptionUnits = std::nullopt; // overrides the stored length
};

// `count` overrides the Markers Count.
inline Bytes MarkerObject(std::initializer_list<Marker> markers, std::string_view name = {},
                          std::optional<uint32_t> count = std::nullopt) {
    // An empty name is left out altogether, with length 0, rather than written as a lone
    // terminator.
    const Bytes nameBytes = name.empty() ? Bytes{} : Utf16(name);
    Bytes c;
    c.guid(asf::kReserved4).u32(count.value_or(static_cast<uint32_t>(markers.size()))).u16(0);
    c.u16(static_cast<uint16_t>(nameBytes.size())).append(nameBytes);
    for (const Marker &m : markers) {
        // The entry length counts what follows it: three 32-bit fields, hence the 12, and the
        // description. A description of 10 bytes gives 22.
        c.u64(0).u64(m.presentationTime).u16(12 + m.description.size());
        // This length counts UTF-16 units, not bytes, so those 10 bytes are written as 5.
        c.u32(0).u32(0).u32(m.descriptionUnits.value_or(static_cast<uint32_t>(m.description.size() / 2)));
        c.append(m.description);
    }
    return Object(asf::kMarkerObject, c);
}

// A WM/Picture value; `declaredSize` overrides its Data Length.
inline Bytes PictureValue(std::string_view mime, const Bytes &image, std::optional<uint32_t> declaredSize = std::nullopt,
                          uint8_t type = 3, std::string_view description = "") {
    Bytes b;
    b.u8(type).u32(declaredSize.value_or(static_cast<uint32_t>(image.size())));
    // Neither string has a length field, so a reader finds the image by their terminators; an
    // empty description still takes 2 bytes.
    b.append(Utf16(mime)).append(Utf16(description)).append(image);
    return b;
}

// Serves the bitrate and the advanced exclusion, which are built alike here. An empty list gives
// an object with a count of 0.
inline Bytes Exclusion(const GuidBytes &objectGuid, const GuidBytes &type, std::initializer_list<uint16_t> numbers) {
    Bytes c;
    c.guid(type).u16(static_cast<uint16_t>(numbers.size()));
    for (uint16_t n : numbers) c.u16(n);
    return Object(objectGuid, c);
}

inline Bytes DataObject(uint64_t packets = 0, std::optional<uint64_t> size = std::nullopt) {
    Bytes c;
    // `packets` sets only the field; no packet is written. The content is 26 bytes, so a first
    // packet would start 50 bytes into the object.
    c.zeros(16).u64(packets).u16(0x0101);
    return Object(asf::kDataObject, c, size);
}

inline Bytes SimpleIndex(uint64_t interval, uint32_t count) {
    Bytes c;
    c.zeros(16).u64(interval).u32(1).u32(count);
    // Entries of 6 bytes follow a fixed part of 32, and entry i points at packet i. Three entries
    // make an object of 24 + 32 + 18 = 74 bytes.
    for (uint32_t i = 0; i < count; ++i) c.u32(i).u16(1);
    return Object(asf::kSimpleIndexObject, c);
}

// A GUID that no table knows.
inline constexpr GuidBytes kUnknownObject = asf::GuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
inline constexpr GuidBytes kMutexLanguage = asf::GuidFromText("D6E22A00-35DA-11D1-9034-00A0C90349BE");

// Everything ffmpeg does not write, in one header.
inline Bytes RichCraftedFile() {
    Bytes guidValue;
    guidValue.guid(asf::kVideoMedia);
    // Stream 2 gets its Stream Properties only from inside its extended properties; the header
    // itself lists stream 1 alone.
    const Bytes embedded = StreamProperties(asf::kVideoMedia, 2, VideoFormat(32, 24, "WMV2", Bytes{1, 2, 3, 4}));
    // Flags of 0x8001 make stream 1 encrypted. Type 2 values take 4 bytes in the extended content
    // description and 2 in the metadata objects, so both widths occur.
    const Bytes header = HeaderObject({
        FileProperties({.fileSize = 0, .packets = 1, .playDuration = 40'000'000, .preroll = 1000}),
        StreamProperties(asf::kAudioMedia, 0x8001, WaveFormat(0x161, 2, 44100, Bytes{0, 1, 2, 3, 4, 5})),
        Object(kUnknownObject, Bytes().zeros(13)),
        ContentDescription(Utf16(""), Utf16("Author"), Utf16("Copyright"), Utf16("Description", false),
                           Utf16("Rating")),
        ExtendedContentDescription({{0, Utf16("WM/IsVBR"), 2, Bytes{1, 0, 0, 0}},
                                    {0, Utf16("WM/Track"), 3, Bytes{7, 0, 0, 0}},
                                    {0, Utf16("WM/AlbumTitle"), 0, Utf16("Album")}}),
        Exclusion(asf::kBitrateMutualExclusionObject, asf::kMutexBitrate, {1, 2}),
        HeaderExtension({
            ExtendedStreamProperties(1, 128000, 0, {{0, "Main"}}, {Bytes{5, 6}}),
            ExtendedStreamProperties(2, 256000, 400000, {}, {}, embedded),
            Metadata(asf::kMetadataObject,
                     {{2, Utf16("AspectRatioX"), 3, Bytes{1, 0, 0, 0}}, {1, Utf16("IsVBR"), 2, Bytes{1, 0}}}),
            Metadata(asf::kMetadataLibraryObject,
                     {{1, Utf16("WM/Picture"), 1, Bytes{1, 2, 3}}, {2, Utf16("WM/Count"), 5, Bytes{3, 0}}}),
            Exclusion(asf::kAdvancedMutualExclusionObject, kMutexLanguage, {1, 2}),
        }),
    });
    // Both index kinds follow the Data Object, so a reader has to go on past it to meet them.
    return Concat({header, DataObject(), SimpleIndex(10'000'000, 3), Object(asf::kIndexObject, Bytes().zeros(30))});
}

} // namespace asftest
