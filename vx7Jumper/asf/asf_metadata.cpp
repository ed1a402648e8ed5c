// An ASF file's tags, chapters and pictures. Tags come from what the header walk kept (the
// Content Description strings and the three descriptor tables); chapters from the Marker
// Object, which the walk skips; pictures from WM/Picture values, whose image bytes are
// placed in the file through the content offset of the object that holds them. Both are
// found by walking the Header Object again through the demuxer's ReadProc; the demuxer
// itself is only read.
#include <algorithm>
#include <cstring>

#include "ascii_case.h"
#include "asf_guids.h"
#include "asf_internal.h"
#include "mediametadata.h"
#include "metadata_builder.h"

namespace {

using media::ByteCursor;
using metadata::AppendUtf16;
using metadata::ByteOrder;
using metadata::MetadataBuilder;
using metadata::TextBuffer;

// The places of the objects that tags come from: the last of each kind, which is the one
// the demuxer kept.
enum Source { kContentDescription, kExtendedContent, kMetadata, kLibrary, kSourceCount };

struct ObjectPlace {
    bool found = false;
    uint64_t contentOffset = 0;
    int64_t contentSize = 0;
};

struct HeaderPlaces {
    const ASFDemuxerRecord *demuxer;
    uint64_t headerEnd = 0; // behind the Header Object, by its size field
    ObjectPlace sources[kSourceCount] = {};
    ObjectPlace marker = {};
};

constexpr size_t kHeaderExtensionFixed = 22;

int VisitHeaderExtensionObject(void *context, const uint8_t *guid, uint64_t contentOffset, int64_t contentSize,
                               bool &) {
    auto &places = *static_cast<HeaderPlaces *>(context);
    if (asf::GuidEquals(guid, asf::kMetadataObject)) places.sources[kMetadata] = {true, contentOffset, contentSize};
    if (asf::GuidEquals(guid, asf::kMetadataLibraryObject))
        places.sources[kLibrary] = {true, contentOffset, contentSize};
    return 0;
}

int VisitHeaderObject(void *context, const uint8_t *guid, uint64_t contentOffset, int64_t contentSize, bool &) {
    auto &places = *static_cast<HeaderPlaces *>(context);
    if (asf::GuidEquals(guid, asf::kContentDescriptionObject)) {
        places.sources[kContentDescription] = {true, contentOffset, contentSize};
    } else if (asf::GuidEquals(guid, asf::kExtendedContentDescriptionObject)) {
        places.sources[kExtendedContent] = {true, contentOffset, contentSize};
    } else if (asf::GuidEquals(guid, asf::kMarkerObject)) {
        places.marker = {true, contentOffset, contentSize};
    } else if (asf::GuidEquals(guid, asf::kHeaderExtensionObject)) {
        // The demuxer has walked this run already: it is well formed as far as it goes.
        const ASFDemuxerRecord *demuxer = places.demuxer;
        const uint64_t inputSize = demuxer->inputSize;
        if (contentSize < static_cast<int64_t>(kHeaderExtensionFixed) || contentOffset > inputSize ||
            inputSize - contentOffset < kHeaderExtensionFixed)
            return 0;
        uint8_t fixed[kHeaderExtensionFixed];
        if (int err = demuxer->readProc(demuxer->readRefcon, fixed, contentOffset, sizeof fixed); err != 0) return err;
        ByteCursor c(fixed, sizeof fixed);
        c.skip(18);
        // Within the object and the input, however much the extension claims.
        const uint64_t dataAt = contentOffset + kHeaderExtensionFixed;
        uint64_t dataSize = c.u32le();
        dataSize = std::min({dataSize, static_cast<uint64_t>(contentSize) - kHeaderExtensionFixed, inputSize - dataAt});
        return asf::VisitObjects(demuxer, dataAt, static_cast<int64_t>(dataSize), VisitHeaderExtensionObject, context);
    }
    return 0;
}

// Finds the objects inside the Header Object, which ASFDemuxerNew found at offset 0. Only
// what lies inside the input (the size the demuxer was given) is read: a Header Object cut
// short gives the objects before the cut, and so every failed read is the reader's own,
// passed back whatever its value.
int FindHeaderObjects(HeaderPlaces &places) {
    const ASFDemuxerRecord *demuxer = places.demuxer;
    constexpr uint32_t kFixed = 30; // object header, Number of Header Objects, two reserved bytes
    if (demuxer->inputSize < kFixed) return 0;
    uint8_t fixed[kFixed];
    if (int err = demuxer->readProc(demuxer->readRefcon, fixed, 0, sizeof fixed); err != 0) return err;
    ByteCursor c(fixed, sizeof fixed);
    c.skip(16);
    const uint64_t size = c.u64le();
    places.headerEnd = size;
    if (size < kFixed || size > static_cast<uint64_t>(INT64_MAX)) return 0;
    const uint64_t walked = std::min(size, demuxer->inputSize);
    return asf::VisitObjects(demuxer, kFixed, static_cast<int64_t>(walked - kFixed), VisitHeaderObject, &places);
}

// --- Tags ---

// The names under which ffprobe shows the common items; matched without regard to case.
struct CommonName {
    std::string_view stored;
    std::string_view common;
};
constexpr CommonName kCommonNames[] = {
    {"Author", "artist"},
    {"Description", "comment"},
    {"WM/AlbumArtist", "album_artist"},
    {"WM/AlbumTitle", "album"},
    {"WM/Composer", "composer"},
    {"WM/EncodedBy", "encoded_by"},
    {"WM/EncodingSettings", "encoder"},
    {"WM/Genre", "genre"},
    {"WM/Language", "language"},
    {"WM/MediaStationCallSign", "service_provider"},
    {"WM/MediaStationName", "service_name"},
    {"WM/OriginalFilename", "filename"},
    {"WM/PartOfSet", "disc"},
    {"WM/Publisher", "publisher"},
    {"WM/Tool", "encoder"},
    {"WM/TrackNumber", "track"},
};

// Items that keep their own names and also give a common one, unless the file gives that
// one itself: the year as the date, the 0-based WM/Track as the track (+1), the tool's
// name as the encoder.
enum Derived { kYear, kZeroBasedTrack, kToolName, kDerivedCount };
struct DerivedName {
    std::string_view stored;
    std::string_view common;
};
constexpr DerivedName kDerivedNames[kDerivedCount] = {
    {"WM/Year", "date"},
    {"WM/Track", "track"},
    {"WM/ToolName", "encoder"},
};

constexpr std::string_view kPictureName = "WM/Picture";

std::string_view CommonNameOf(std::string_view name) {
    for (const CommonName &row : kCommonNames)
        if (text::EqualsIgnoringAsciiCase(row.stored, name)) return row.common;
    return name;
}

template <typename T>
T HostValue(const uint8_t *data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

int AppendGuid(TextBuffer &out, const uint8_t *g) {
    // The standard text form: the first three groups little-endian, the rest in order.
    constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[36];
    size_t n = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[n++] = '-';
        text[n++] = kDigits[g[kOrder[i]] >> 4];
        text[n++] = kDigits[g[kOrder[i]] & 15];
    }
    return out.append(text, n);
}

// A value as text: strings converted, numbers and booleans in decimal, GUIDs in their text
// form. Byte arrays, unknown types and values shorter than their type are not text: `out`
// stays empty.
int ValueText(const ASFDemuxerDescriptorRecord &d, TextBuffer &out) {
    const uint8_t *p = d.data;
    const uint32_t n = d.dataSize;
    switch (d.dataType) {
    case 0: return AppendUtf16(out, {p, n}, ByteOrder::LittleEndian);
    case 2: // BOOL: 32 bits, or 16 in the Metadata Objects; in host order
        if (n == 2) return metadata::AppendAscii(out, HostValue<uint16_t>(p) ? "1" : "0");
        if (n >= 4) return metadata::AppendAscii(out, HostValue<uint32_t>(p) ? "1" : "0");
        return 0;
    case 3: return n >= 4 ? metadata::AppendUnsigned(out, HostValue<uint32_t>(p)) : 0;
    case 4: return n >= 8 ? metadata::AppendUnsigned(out, ByteCursor(p, 8).u64le()) : 0;
    case 5: return n >= 2 ? metadata::AppendUnsigned(out, HostValue<uint16_t>(p)) : 0;
    case 6: return n >= 16 ? AppendGuid(out, p) : 0;
    default: return 0;
    }
}

// Decimal digits as a number; false for anything else (or more than fits).
bool ParseDecimal(std::string_view text, uint64_t &value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

struct TagReader {
    const ASFDemuxerRecord *demuxer;
    const HeaderPlaces &places;
    MetadataBuilder &builder;
    TextBuffer name;
    TextBuffer value;
    TextBuffer derived[kDerivedCount];

    TagReader(const ASFDemuxerRecord *d, const HeaderPlaces &p, MetadataBuilder &b, const media::ClientHeap &heap)
        : demuxer(d), places(p), builder(b), name(heap),
          value(heap), derived{TextBuffer(heap), TextBuffer(heap), TextBuffer(heap)} {
        // No text is converted past what a tag may hold: what would pass it is left out.
        for (TextBuffer *buffer : {&name, &value, &derived[0], &derived[1], &derived[2]})
            buffer->setLimit(b.textLimit());
    }

    int addContentDescription() {
        struct Field {
            const uint16_t *text;
            std::string_view name;
        };
        const Field fields[] = {{demuxer->title, "title"},
                                {demuxer->author, "artist"},
                                {demuxer->copyright, "copyright"},
                                {demuxer->description, "comment"},
                                {demuxer->rating, "rating"}};
        for (const Field &field : fields) {
            if (!field.text) continue;
            // The demuxer's copies always end in a 0 unit.
            size_t units = 0;
            while (field.text[units] != 0) ++units;
            value.clear();
            const auto *bytes = reinterpret_cast<const uint8_t *>(field.text);
            if (int err = AppendUtf16(value, {bytes, units * 2}, ByteOrder::LittleEndian); err != 0) return err;
            if (value.empty() || value.overflowed()) continue;
            if (int err = builder.addTag(field.name, value.view()); err != 0) return err;
        }
        return 0;
    }

    // `nameGap`: bytes between a name's end and its value (the Extended Content
    // Description keeps the value's type and length there).
    int addDescriptors(Source source, const ASFDemuxerDescriptorRecord *table, uint16_t count, const uint8_t *base,
                       size_t nameGap) {
        for (uint16_t i = 0; i < count; ++i) {
            const ASFDemuxerDescriptorRecord &d = table[i];
            if (d.streamNumber != 0 || !d.name || !d.data || d.data < d.name + nameGap) continue;
            name.clear();
            const size_t nameBytes = static_cast<size_t>(d.data - d.name) - nameGap;
            if (int err = AppendUtf16(name, {d.name, nameBytes}, ByteOrder::LittleEndian); err != 0) return err;
            if (name.empty() || name.overflowed()) continue;
            if (text::EqualsIgnoringAsciiCase(name.view(), kPictureName)) {
                if (int err = addPicture(source, d, base); err != 0) return err;
                continue;
            }
            value.clear();
            if (int err = ValueText(d, value); err != 0) return err;
            if (value.empty() || value.overflowed()) continue;
            for (int k = 0; k < kDerivedCount; ++k) {
                if (!text::EqualsIgnoringAsciiCase(name.view(), kDerivedNames[k].stored)) continue;
                derived[k].clear();
                if (int err = derived[k].append(value.data(), value.size()); err != 0) return err;
            }
            if (int err = builder.addTag(CommonNameOf(name.view()), value.view()); err != 0) return err;
        }
        return 0;
    }

    // A WM/Picture value: Picture Type (byte), Data Length (32 bits), MIME type and
    // Description (UTF-16, each ending in a 0 unit), then the image bytes. A value that does
    // not hold all of them, or image bytes past the end of the input, give no picture.
    int addPicture(Source source, const ASFDemuxerDescriptorRecord &d, const uint8_t *base) {
        const ObjectPlace &place = places.sources[source];
        if (d.dataType != 1 || !place.found || !base || d.data < base) return 0;
        const uint64_t valueAt = static_cast<uint64_t>(d.data - base);
        if (place.contentSize < 0 || valueAt + d.dataSize > static_cast<uint64_t>(place.contentSize)) return 0;
        ByteCursor c(d.data, d.dataSize);
        c.skip(1);
        const uint32_t imageSize = c.u32le();
        const size_t mimeAt = c.position();
        if (!SkipTerminatedUtf16(c)) return 0;
        const size_t mimeBytes = c.position() - mimeAt;
        if (!SkipTerminatedUtf16(c) || imageSize == 0 || imageSize > c.remaining()) return 0;
        const uint64_t imageAt = place.contentOffset + valueAt + c.position();
        if (imageAt < place.contentOffset || imageAt > demuxer->inputSize || imageSize > demuxer->inputSize - imageAt)
            return 0;
        value.clear();
        if (int err = AppendUtf16(value, {d.data + mimeAt, mimeBytes}, ByteOrder::LittleEndian); err != 0) return err;
        if (value.overflowed()) return 0;
        return builder.addPicture(value.view(), imageAt, imageSize);
    }

    static bool SkipTerminatedUtf16(ByteCursor &c) {
        while (c.remaining() >= 2) {
            if (c.u16le() == 0) return true;
        }
        return false;
    }

    int addDerived() {
        for (int k = 0; k < kDerivedCount; ++k) {
            const std::string_view common = kDerivedNames[k].common;
            if (derived[k].empty() || builder.hasTag(common)) continue;
            if (k == kZeroBasedTrack) {
                uint64_t track = 0;
                if (!ParseDecimal(derived[k].view(), track)) continue;
                value.clear();
                if (int err = metadata::AppendUnsigned(value, track + 1); err != 0) return err;
                if (int err = builder.addTag(common, value.view()); err != 0) return err;
            } else if (int err = builder.addTag(common, derived[k].view()); err != 0) {
                return err;
            }
        }
        return 0;
    }

    int addSource(Source source) {
        switch (source) {
        case kContentDescription: return addContentDescription();
        case kExtendedContent:
            return addDescriptors(source, demuxer->contentDescriptors, demuxer->contentDescriptorCount,
                                  demuxer->contentDescriptorData, 4);
        case kMetadata:
            return addDescriptors(source, demuxer->metadataDescriptors, demuxer->metadataDescriptorCount,
                                  demuxer->metadataDescriptorData, 0);
        case kLibrary:
            return addDescriptors(source, demuxer->libraryDescriptors, demuxer->libraryDescriptorCount,
                                  demuxer->libraryDescriptorData, 0);
        default: return 0;
        }
    }
};

// Tags in the order of their objects in the file, so that an item given again later wins,
// as it does for a player that reads the header from the start.
int AddTagsAndPictures(const ASFDemuxerRecord *demuxer, const HeaderPlaces &places, MetadataBuilder &builder) {
    Source order[kSourceCount] = {kContentDescription, kExtendedContent, kMetadata, kLibrary};
    std::sort(order, order + kSourceCount, [&](Source a, Source b) {
        const uint64_t x = places.sources[a].contentOffset, y = places.sources[b].contentOffset;
        return x != y ? x < y : a < b;
    });
    TagReader reader(demuxer, places, builder, asf::HeapOf(demuxer));
    for (Source source : order) {
        if (int err = reader.addSource(source); err != 0) return err;
    }
    return reader.addDerived();
}

// --- Chapters ---

// A presentation time (100-nanosecond units, preroll included) as milliseconds from the
// start of the presentation; false for times no file can mean.
bool PresentationMs(uint64_t time, uint64_t prerollMs, int64_t &ms) {
    constexpr uint64_t kLargestPreroll = static_cast<uint64_t>(INT64_MAX) / 10000 / 2;
    if (time > static_cast<uint64_t>(INT64_MAX) / 2 || prerollMs > kLargestPreroll) return false;
    const int64_t units = static_cast<int64_t>(time) - static_cast<int64_t>(prerollMs) * 10000;
    // Rounded down, also before the start.
    ms = units >= 0 ? units / 10000 : -((-units + 9999) / 10000);
    return true;
}

// The Marker Object: Reserved (16 bytes), Markers Count (32 bits), Reserved (16 bits), Name
// Length and Name; then each marker: Offset (64 bits), Presentation Time (64 bits), Entry
// Length (16 bits), and in that many bytes Send Time, Flags, Marker Description Length (in
// 16-bit units, each 32 bits) and the Description. Markers behind the content (a count that
// lies) are left out, and so is one whose description runs past its entry.
int AddChapters(const ASFDemuxerRecord *demuxer, const HeaderPlaces &places, MetadataBuilder &builder) {
    const ObjectPlace &marker = places.marker;
    const uint64_t headerEnd = places.headerEnd;
    if (!marker.found || marker.contentSize < 0) return 0;
    const uint64_t size = static_cast<uint64_t>(marker.contentSize);
    if (marker.contentOffset > headerEnd || size > headerEnd - marker.contentOffset) return 0;
    if (marker.contentOffset > demuxer->inputSize || size > demuxer->inputSize - marker.contentOffset) return 0;
    const auto narrowed = media::NarrowSize(size);
    if (!narrowed) return 0;
    const media::ClientHeap heap = asf::HeapOf(demuxer);
    media::ClientBlock<uint8_t> content(heap);
    if (*narrowed != 0) {
        if (int err = content.allocate(false, *narrowed); err != 0) return err;
        if (int err = demuxer->readProc(demuxer->readRefcon, content.get(), marker.contentOffset, *narrowed); err != 0)
            return err;
    }
    ByteCursor c(content.get(), *narrowed);
    c.skip(16);
    const uint32_t count = c.u32le();
    c.skip(2);
    c.skip(c.u16le());
    TextBuffer title(heap);
    title.setLimit(builder.textLimit());
    for (uint32_t i = 0; i < count && c.ok(); ++i) {
        c.skip(8); // Offset
        const uint64_t time = c.u64le();
        ByteCursor entry = c.sub(c.u16le());
        if (!c.ok()) break;
        entry.skip(8); // Send Time, Flags
        const uint64_t descriptionBytes = uint64_t{entry.u32le()} * 2;
        if (!entry.ok() || descriptionBytes > entry.remaining()) continue;
        int64_t start = 0;
        if (!PresentationMs(time, demuxer->preroll, start)) continue;
        title.clear();
        if (int err =
                AppendUtf16(title, entry.rest().first(static_cast<size_t>(descriptionBytes)), ByteOrder::LittleEndian);
            err != 0)
            return err;
        if (title.overflowed()) continue;
        if (int err = builder.addChapter(start, title.view()); err != 0) return err;
    }
    return 0;
}

// The Play Duration less the preroll, in milliseconds; 0 when the file does not know it.
int64_t DurationMs(const ASFDemuxerRecord *demuxer) {
    if (demuxer->playDuration == 0 || demuxer->preroll > UINT64_MAX / 10000) return 0;
    // The demuxer keeps the duration less the preroll, in 64-bit arithmetic that may have
    // wrapped: adding the preroll back gives the stored value whole.
    const uint64_t prerollUnits = demuxer->preroll * 10000;
    const uint64_t stored = demuxer->playDuration + prerollUnits;
    if (stored < prerollUnits) return 0;
    return static_cast<int64_t>(demuxer->playDuration / 10000);
}

} // namespace

extern "C" int ASFDemuxerMetadataRead(ASFDemuxerRecord *demuxer, MediaMetadata **metadata) {
    *metadata = nullptr;
    HeaderPlaces places{demuxer};
    if (int err = FindHeaderObjects(places); err != 0) return err;
    MetadataBuilder builder(asf::HeapOf(demuxer), demuxer->inputSize);
    if (int err = AddTagsAndPictures(demuxer, places, builder); err != 0) return err;
    if (int err = AddChapters(demuxer, places, builder); err != 0) return err;
    return builder.finish(DurationMs(demuxer), metadata);
}
