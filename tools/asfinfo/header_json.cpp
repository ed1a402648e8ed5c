/*
 * Writes the parsed header as one JSON object, with a single JsonWriter handed from helper to
 * helper. Each helper appends to whatever object or array is open, so the order of calls is the
 * order of the output, and a key must be followed by exactly one value, object or array.
 * PrintHeaderJson writes the file's own fields first, then walks the streams, descriptor tables
 * and exclusions, and ends with protection objects and metadata. The records are only read, never
 * changed or freed.
 */
#include "header_json.h"

#include <cstring>
#include <string>

#include "byte_cursor.h"
#include "asf_text.h"
#include "codec_names.h"
#include "four_cc.h"
#include "json_writer.h"
#include "metadata_json.h"

namespace {

// A Content Description string: a zero-filled copy that always ends in a 0 unit.
void StringOrNull(JsonWriter &json, const char *name, const uint16_t *text) {
    // A missing text prints null and an empty one prints "", so a reader of the output can tell
    // the two apart.
    json.key(name);
    if (!text) {
        json.null();
        return;
    }
    // Counts 16-bit units up to the terminator, which is the only thing that ends the scan.
    // Utf16leToUtf8 takes its limit in bytes, hence the doubling: "Rock" is 4 units and 8 bytes.
    size_t units = 0;
    while (text[units] != 0) ++units;
    json.string(Utf16leToUtf8(reinterpret_cast<const uint8_t *>(text), units * 2));
}

// Four-character codes in file byte order when all four are printable, else the number.
// The demuxer reads the code as a little-endian number, so its first file byte is the
// least significant; quotes and backslashes print escaped, as asfinfo always printed them.
void FourCharCode(JsonWriter &json, const char *name, uint32_t code) {
    json.key(name);
    const media::FourCCText text = media::FourCCAsText(code, media::CodeOrder::LeastSignificantFirst);
    // The member's JSON type depends on the code: a string for printable characters, a plain
    // decimal number otherwise, so a code of 0 prints as 0.
    if (text.printable) json.string(text.view());
    else json.number(code);
}

// The size is printed as the record states it, even when data is null and the hex text is empty.
// With data present the text has two digits per byte, so 22 bytes give 44 characters.
void CodecData(JsonWriter &json, const uint8_t *data, uint32_t size) {
    json.member("codecDataSize", size);
    json.memberString("codecData", data ? HexBytes(data, size) : std::string());
}

// Adds the format's members straight to the open stream object, not to a nested one. mediaKind
// decides which part of s.format is read, so the cases must stay matched to their kinds.
void PrintFormat(JsonWriter &json, const ASFDemuxerStreamRecord &s) {
    switch (s.mediaKind) {
    case kASFMediaAudio: {
        const ASFDemuxerAudioFormat &a = s.format.audio;
        json.member("formatTag", a.formatTag);
        json.member("channels", a.channels);
        json.member("samplesPerSecond", a.samplesPerSecond);
        json.member("averageBytesPerSecond", a.averageBytesPerSecond);
        json.member("blockAlign", a.blockAlign);
        json.member("bitsPerSample", a.bitsPerSample);
        CodecData(json, a.codecData, a.codecDataSize);
        break;
    }
    case kASFMediaVideo: {
        const ASFDemuxerVideoFormat &v = s.format.video;
        json.member("encodedWidth", v.encodedWidth);
        json.member("encodedHeight", v.encodedHeight);
        json.member("width", v.width);
        json.member("height", v.height);
        json.member("planes", v.planes);
        json.member("bitCount", v.bitCount);
        FourCharCode(json, "compression", v.compression);
        json.member("imageSize", v.imageSize);
        json.member("xPelsPerMeter", v.xPelsPerMeter);
        json.member("yPelsPerMeter", v.yPelsPerMeter);
        json.member("colorsUsed", v.colorsUsed);
        json.member("colorsImportant", v.colorsImportant);
        CodecData(json, v.codecData, v.codecDataSize);
        break;
    }
    case kASFMediaJFIF:
        json.member("imageWidth", s.format.image.imageWidth);
        json.member("imageHeight", s.format.image.imageHeight);
        break;
    // Other kinds add nothing here; their stream object still shows mediaKind and a null
    // codecName.
    default: break;
    }
}

void PrintStream(JsonWriter &json, const ASFDemuxerStreamRecord &s) {
    json.beginObject();
    json.member("streamNumber", s.streamNumber);
    json.memberString("streamType", GuidText(s.streamType));
    json.member("timeOffset", s.timeOffset);
    json.member("streamFlags", s.streamFlags);
    json.member("encrypted", s.encrypted != 0);
    json.member("typeSpecificSize", s.typeSpecificSize);
    json.member("mediaKind", s.mediaKind);
    json.key("codecName");
    if (const auto name = StreamCodecName(s)) json.string(*name);
    else json.null();
    PrintFormat(json, s);
    // The key is written first and then either an object or null, so the member is present for
    // every stream.
    json.key("extension");
    if (s.extension) {
        json.beginObject();
        json.member("streamNumber", s.extension->streamNumber);
        json.member("dataBitrate", s.extension->dataBitrate);
        json.member("averageTimePerFrame", s.extension->averageTimePerFrame);
        json.endObject();
    } else {
        json.null();
    }
    json.endObject();
}

// A BOOL, DWORD or WORD value, which the demuxer has put in host order.
template <typename T>
T HostValue(const uint8_t *p) {
    // Copied with memcpy because the value lies in a byte buffer that need not be aligned for T.
    // The caller must have checked that at least sizeof(T) bytes are there.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The value as its data type says; values whose length does not fit their type (left as
// stored by the demuxer) print as hex.
void PrintValue(JsonWriter &json, const ASFDemuxerDescriptorRecord &d) {
    // A case that can read its value writes it and returns; a case that finds the length too short
    // breaks out to the hex line at the end. Either way exactly one value follows the caller's
    // key.
    const uint8_t *p = d.data;
    const uint32_t n = d.dataSize;
    switch (d.dataType) {
    case 0: json.string(Utf16leToUtf8(p, n)); return;
    case 2: // BOOL: 32 bits, or 16 in metadata
        // Two bytes are read as a 16-bit flag, and four or more by their first 32 bits. Lengths 0,
        // 1 and 3 fit neither, so bytes 01 00 00 print as "010000".
        if (n == 2 || n >= 4) {
            json.boolean(n == 2 ? HostValue<uint16_t>(p) != 0 : HostValue<uint32_t>(p) != 0);
            return;
        }
        break;
    case 3:
        // A longer value is accepted too, and only its first four bytes count.
        if (n >= 4) {
            json.number(HostValue<uint32_t>(p));
            return;
        }
        break;
    case 4:
        if (n >= 8) {
            // HostValue would not do here, as the host order it relies on covers only the narrower
            // types. The eight bytes are read as little-endian instead: 10 27 followed by six
            // zeros gives 10000.
            json.number(media::ByteCursor(p, 8).u64le());
            return;
        }
        break;
    case 5:
        if (n >= 2) {
            json.number(HostValue<uint16_t>(p));
            return;
        }
        break;
    case 6:
        if (n >= 16) {
            json.string(GuidText(p));
            return;
        }
        break;
    default: break;
    }
    // Reached by types without a case, such as 1, and by values too short for their type: a type 3
    // value of two bytes 05 00 prints as "0500".
    json.string(HexBytes(p, n));
}

// `nameGap`: bytes between the name's end and the value (the Extended Content
// Description stores type and length there); names are read no further.
void PrintDescriptors(JsonWriter &json, const char *name, const ASFDemuxerDescriptorRecord *table, uint16_t count,
                      size_t nameGap) {
    json.key(name);
    json.beginArray();
    for (uint16_t i = 0; i < count; ++i) {
        const ASFDemuxerDescriptorRecord &d = table[i];
        // The name's length is worked out from the two pointers, so both must lie in one buffer,
        // with data at least nameGap bytes after name; the unsigned subtraction would wrap
        // otherwise. With the name at offset 100, data at 114 and a gap of 4, the name has 10
        // bytes: four letters and a terminator.
        const size_t nameBytes = static_cast<size_t>(d.data - d.name) - nameGap;
        json.beginObject();
        json.member("streamNumber", d.streamNumber);
        json.memberString("name", Utf16leToUtf8(d.name, nameBytes));
        json.member("dataType", d.dataType);
        json.member("dataSize", d.dataSize);
        json.key("value");
        PrintValue(json, d);
        json.endObject();
    }
    json.endArray();
}

// An unknown kind gives an empty string, not a null pointer, because the caller passes the result
// on as a string_view, which cannot be built from null.
const char *ProtectionObjectName(uint32_t kind) {
    switch (kind) {
    case kASFProtectionContentEncryption: return "Content Encryption";
    case kASFProtectionExtendedContentEncryption: return "Extended Content Encryption";
    case kASFProtectionAdvancedContentEncryption: return "Advanced Content Encryption";
    case kASFProtectionDigitalSignature: return "Digital Signature";
    default: return "";
    }
}

// The protection objects in file order; key ID and license URL only where the object gives them.
void PrintProtection(JsonWriter &json, const ASFDemuxerProtection &protection) {
    json.key("protection");
    json.beginArray();
    for (uint32_t i = 0; i < protection.count; ++i) {
        const ASFDemuxerProtectionObject &o = protection.objects[i];
        json.beginObject();
        json.memberString("object", ProtectionObjectName(o.kind));
        // A missing key ID or license URL leaves its member out altogether, where codecName and
        // extension print null. The test also keeps a null pointer from becoming a string_view.
        if (o.keyID) json.memberString("keyID", o.keyID);
        if (o.licenseURL) json.memberString("licenseURL", o.licenseURL);
        json.endObject();
    }
    json.endArray();
}

} // namespace

void PrintHeaderJson(const ASFDemuxerRecord *d, const MediaMetadata &metadata, const ASFDemuxerProtection &protection,
                     FILE *out) {
    JsonWriter json(out, JsonLayout::Document);
    json.beginObject();
    json.member("fileSize", d->fileSize);
    json.member("dataPacketsCount", d->dataPacketsCount);
    json.member("playDuration", d->playDuration);
    json.member("sendDuration", d->sendDuration);
    json.member("preroll", d->preroll);
    json.member("fileFlags", d->fileFlags);
    json.member("seekable", d->seekable != 0);
    json.member("minDataPacketSize", d->minDataPacketSize);
    json.member("maxDataPacketSize", d->maxDataPacketSize);
    json.member("maxBitrate", d->maxBitrate);
    json.member("firstPacketOffset", d->firstPacketOffset);
    json.member("simpleIndexOffset", d->simpleIndexOffset);
    json.member("simpleIndexInterval", d->simpleIndexInterval);
    json.member("simpleIndexCount", d->simpleIndexCount);
    json.member("indexObjectOffset", d->indexObjectOffset);
    StringOrNull(json, "title", d->title);
    StringOrNull(json, "author", d->author);
    StringOrNull(json, "copyright", d->copyright);
    StringOrNull(json, "description", d->description);
    StringOrNull(json, "rating", d->rating);
    json.key("streams");
    json.beginArray();
    for (const ASFDemuxerStreamRecord *s = d->streams; s; s = s->next) PrintStream(json, *s);
    json.endArray();
    // The gap of 4 is the 16-bit type and 16-bit length that stand between name and value in this
    // object. In the two metadata tables the value follows its name directly, so their gap is 0.
    PrintDescriptors(json, "contentDescriptors", d->contentDescriptors, d->contentDescriptorCount, 4);
    PrintDescriptors(json, "metadataDescriptors", d->metadataDescriptors, d->metadataDescriptorCount, 0);
    PrintDescriptors(json, "libraryDescriptors", d->libraryDescriptors, d->libraryDescriptorCount, 0);
    json.key("exclusions");
    json.beginArray();
    for (const ASFDemuxerExclusionRecord *e = d->exclusions; e; e = e->next) {
        json.beginObject();
        json.member("isBitrateExclusion", e->isBitrateExclusion != 0);
        json.memberString("exclusionType", GuidText(e->exclusionType));
        json.member("streamCount", e->streamCount);
        json.key("streamNumbers");
        json.beginArray();
        for (uint16_t i = 0; i < e->streamCount; ++i) json.number(e->streamNumbers[i]);
        json.endArray();
        json.endObject();
    }
    json.endArray();
    PrintProtection(json, protection);
    // Adds its members to the top-level object, so it has to run before that object is closed.
    PrintMetadataMembers(json, metadata);
    json.endObject();
}
