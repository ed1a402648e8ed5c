// The metadata builder and the text converters. Everything lives in blocks of the caller's
// heap: growing buffers while items are added, one packed block at the end.
#include "metadata_builder.h"

#include <algorithm>
#include <cstring>

#include "ascii_case.h"
#include "byte_cursor.h"
#include "utf8_sequence.h"

namespace metadata {

namespace {

// Turns text as media files store it into UTF-8, gathers tags, chapters and pictures, and packs
// them into one block. The converters append to a HeapBuffer, which grows by moving to a larger
// block. The builder keeps all strings in one pool and records them in its tables by offset and
// length, so the pool can move while items are added. finish() settles repeated tag names and the
// chapters' time order, measures the result, allocates it once and copies everything across. After
// that the result depends on nothing in the builder, which is emptied.
constexpr uint32_t kReplacement = 0xFFFD;

// Mac OS Roman 0x80..0xFF; the lower half is ASCII.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Appends one code point (valid by construction) as UTF-8.
int AppendCodePoint(TextBuffer &out, uint32_t code) {
    // Four bytes is the longest form. U+20AC, for example, takes the three-byte branch and gives
    // E2 82 AC.
    uint8_t bytes[4];
    size_t n = 0;
    if (code < 0x80) {
        bytes[n++] = static_cast<uint8_t>(code);
    } else if (code < 0x800) {
        bytes[n++] = static_cast<uint8_t>(0xC0 | code >> 6);
        bytes[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes[n++] = static_cast<uint8_t>(0xE0 | code >> 12);
        bytes[n++] = static_cast<uint8_t>(0x80 | (code >> 6 & 0x3F));
        bytes[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    } else {
        bytes[n++] = static_cast<uint8_t>(0xF0 | code >> 18);
        bytes[n++] = static_cast<uint8_t>(0x80 | (code >> 12 & 0x3F));
        bytes[n++] = static_cast<uint8_t>(0x80 | (code >> 6 & 0x3F));
        bytes[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    }
    return out.append(bytes, n);
}

// Returns a view into the same bytes without copying, and the whole text when it holds no NUL.
std::string_view UpToNul(std::string_view text) {
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Where a block of the packed layout starts: every array is 8-byte aligned.
constexpr uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

} // namespace

int HeapBuffer::reserve(size_t extra) {
    if (extra <= capacity_ - size_) return 0;
    const uint64_t needed = uint64_t{size_} + extra;
    if (limit_ != kNoLimit && needed > limit_) {
        overflowed_ = true;
        return 0;
    }
    if (needed > 0xFFFFFFFFu) return kErrTooLarge;
    uint64_t capacity = std::max<uint64_t>({needed, uint64_t{capacity_} * 2, 64});
    capacity = std::min<uint64_t>({capacity, limit_, 0xFFFFFFFFu});
    media::ClientBlock<uint8_t> grown(heap_);
    if (int err = grown.allocate(false, static_cast<uint32_t>(capacity)); err != 0) return err;
    if (size_ != 0) std::memcpy(grown.get(), block_.get(), size_);
    block_ = std::move(grown);
    capacity_ = static_cast<size_t>(capacity);
    return 0;
}

int HeapBuffer::append(const void *bytes, size_t size) {
    if (size == 0 || overflowed_) return 0;
    if (int err = reserve(size); err != 0) return err;
    if (overflowed_) return 0;
    std::memcpy(block_.get() + size_, bytes, size);
    size_ += size;
    return 0;
}

int AppendUtf8(TextBuffer &out, std::string_view utf8) {
    const std::string_view text = UpToNul(utf8);
    // Valid runs are copied whole; only the bytes that need it are replaced.
    size_t runStart = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = ::text::ValidUtf8SequenceLength({text.data() + at, text.size() - at});
        if (length != 0) {
            at += length;
            continue;
        }
        if (int err = out.append(text.data() + runStart, at - runStart); err != 0) return err;
        if (int err = AppendCodePoint(out, kReplacement); err != 0) return err;
        runStart = ++at;
    }
    return out.append(text.data() + runStart, text.size() - runStart);
}

int AppendUtf16(TextBuffer &out, std::span<const uint8_t> bytes, ByteOrder order) {
    // The division drops an odd last byte, which keeps unitAt inside the span.
    size_t units = bytes.size() / 2;
    auto unitAt = [&](size_t i) -> uint32_t {
        const uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
        return order == ByteOrder::LittleEndian ? uint32_t(a) | uint32_t(b) << 8 : uint32_t(a) << 8 | b;
    };
    size_t i = 0;
    if (units != 0) {
        // The first two bytes are read as big-endian whatever `order` says, so FE FF gives 0xFEFF
        // and FF FE gives 0xFFFE. Only this first unit can change the order; a later 0xFEFF is
        // converted as ordinary text.
        const uint32_t first = uint32_t(bytes[0]) << 8 | bytes[1];
        if (first == 0xFEFF || first == 0xFFFE) {
            order = first == 0xFEFF ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
            i = 1;
        }
    }
    for (; i < units; ++i) {
        uint32_t code = unitAt(i);
        if (code == 0) break;
        if (code >= 0xD800 && code <= 0xDFFF) {
            // The bound on i + 1 is tested before unitAt reads the next unit, so a high surrogate
            // at the very end counts as lone.
            const bool paired = code <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF;
            if (paired) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // then consumes the low half.
                code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
                ++i;
            } else {
                // Only this unit is consumed; the next one is decoded on its own, so a character
                // after a lone surrogate survives.
                code = kReplacement;
            }
        }
        if (int err = AppendCodePoint(out, code); err != 0) return err;
    }
    return 0;
}

// Bytes from 0x80 up index the table at byte - 0x80, so 0x80 reads entry 0, U+00C4.
int AppendMacRoman(TextBuffer &out, std::span<const uint8_t> bytes) {
    for (uint8_t byte : bytes) {
        if (byte == 0) break;
        if (int err = AppendCodePoint(out, byte < 0x80 ? byte : kMacRomanHigh[byte - 0x80]); err != 0) return err;
    }
    return 0;
}

// Each ISO-8859-1 byte equals its code point, so no table is needed: E9 becomes the UTF-8 bytes C3
// A9.
int AppendLatin1(TextBuffer &out, std::span<const uint8_t> bytes) {
    for (uint8_t byte : bytes) {
        if (byte == 0) break;
        if (int err = AppendCodePoint(out, byte); err != 0) return err;
    }
    return 0;
}

int AppendAscii(TextBuffer &out, std::string_view ascii) { return out.append(ascii.data(), ascii.size()); }

int AppendUnsigned(TextBuffer &out, uint64_t value) {
    // The largest uint64_t has 20 digits, so the array fits every value without a terminator.
    char digits[20];
    size_t n = 0;
    // Fills the array from its end because the lowest digit comes first: 305 occupies the last
    // three places. Testing after the body makes 0 print as "0".
    do {
        digits[sizeof digits - ++n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return out.append(digits + sizeof digits - n, n);
}

int AppendSigned(TextBuffer &out, int64_t value) {
    if (value >= 0) return AppendUnsigned(out, static_cast<uint64_t>(value));
    if (int err = out.push('-'); err != 0) return err;
    // The magnitude of INT64_MIN does not fit in int64_t; it does in uint64_t.
    return AppendUnsigned(out, 0 - static_cast<uint64_t>(value));
}

namespace {

// What the packed block may hold for an input of `inputSize` bytes.
uint64_t PackedBound(uint64_t inputSize) {
    if (inputSize == kUnknownInput) return kMaxPackedBytes;
    const uint64_t bound = inputSize / 2 + kPackedSlackBytes;
    return bound < kMaxPackedBytes ? bound : kMaxPackedBytes;
}

} // namespace

// Up to the first NUL, a byte that begins no valid sequence becoming the three bytes of
// U+FFFD.
size_t RepairedUtf8Length(std::string_view utf8) {
    const std::string_view text = UpToNul(utf8);
    size_t length = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t valid = ::text::ValidUtf8SequenceLength({text.data() + at, text.size() - at});
        length += valid != 0 ? valid : 3;
        at += valid != 0 ? valid : 1;
    }
    return length;
}

MetadataBuilder::MetadataBuilder(const media::ClientHeap &heap, uint64_t inputSize)
    : heap_(heap), packedBound_(PackedBound(inputSize)), pool_(heap), tags_(heap), chapters_(heap), pictures_(heap) {
    // What is charged never passes the bound: neither do the blocks that hold it.
    for (HeapBuffer *buffer : {&pool_, &tags_, &chapters_, &pictures_})
        buffer->setLimit(static_cast<size_t>(packedBound_));
}

bool MetadataBuilder::charge(uint64_t bytes) {
    if (bytes > packedBound_ - packedBytes_) {
        ++leftOut_;
        return false;
    }
    packedBytes_ += bytes;
    return true;
}

bool MetadataBuilder::roomForTag(size_t nameBytes, size_t valueBytes) const {
    return tagCount() < kMaxTags && valueBytes <= kMaxTagValueBytes &&
           sizeof(MediaTag) + uint64_t{nameBytes} + valueBytes + 2 <= packedBound_ - packedBytes_;
}

bool MetadataBuilder::roomForChapter(size_t titleBytes) const {
    // Chapters take at most half the block, so that a chapter list cannot crowd out the tags.
    const uint64_t cost = sizeof(MediaChapter) + uint64_t{titleBytes} + 1;
    return chapterCount() < kMaxChapters && cost <= packedBound_ / 2 - std::min(chapterBytes_, packedBound_ / 2) &&
           cost <= packedBound_ - packedBytes_;
}

// Records an offset instead of a pointer because later additions can move the pool. reserve()
// keeps the pool within 32 bits, so both casts are exact.
int MetadataBuilder::addString(std::string_view utf8, PoolString &where) {
    const size_t at = pool_.size();
    if (int err = AppendUtf8(pool_, utf8); err != 0) return err;
    where = {static_cast<uint32_t>(at), static_cast<uint32_t>(pool_.size() - at)};
    // Strings are packed with their NUL at the end; the pool keeps none.
    return 0;
}

int MetadataBuilder::addTag(std::string_view name, std::string_view value) {
    if (UpToNul(name).empty()) return 0;
    const size_t nameBytes = RepairedUtf8Length(name), valueBytes = RepairedUtf8Length(value);
    if (tagCount() >= kMaxTags || valueBytes > kMaxTagValueBytes) {
        ++leftOut_;
        return 0;
    }
    if (!charge(sizeof(MediaTag) + uint64_t{nameBytes} + valueBytes + 2)) return 0;
    TagEntry entry{};
    if (int err = addString(name, entry.name); err != 0) return err;
    if (int err = addString(value, entry.value); err != 0) return err;
    return addEntry(tags_, entry);
}

// Scans every tag, comparing with names as the pool holds them: cut at the first NUL and already
// repaired.
bool MetadataBuilder::hasTag(std::string_view name) const {
    const auto *tags = reinterpret_cast<const TagEntry *>(tags_.data());
    for (uint32_t i = 0; i < tagCount(); ++i)
        if (text::EqualsIgnoringAsciiCase(poolText(tags[i].name), name)) return true;
    return false;
}

int MetadataBuilder::addChapter(int64_t startMs, std::string_view title) {
    const size_t titleBytes = RepairedUtf8Length(title);
    if (!roomForChapter(titleBytes)) {
        ++leftOut_;
        return 0;
    }
    charge(sizeof(MediaChapter) + uint64_t{titleBytes} + 1);
    chapterBytes_ += sizeof(MediaChapter) + uint64_t{titleBytes} + 1;
    ChapterEntry entry{};
    entry.start = startMs;
    if (int err = addString(title, entry.title); err != 0) return err;
    return addEntry(chapters_, entry);
}

int MetadataBuilder::addPicture(std::string_view mime, uint64_t offset, uint32_t size) {
    if (pictureCount() >= kMaxPictures || size > kMaxPictureBytes) {
        ++leftOut_;
        return 0;
    }
    if (!charge(sizeof(MediaPicture) + uint64_t{RepairedUtf8Length(mime)} + 1)) return 0;
    PictureEntry entry{};
    entry.offset = offset;
    entry.size = size;
    if (int err = addString(mime, entry.mime); err != 0) return err;
    return addEntry(pictures_, entry);
}

// With the names "Title", "artist" and "TITLE", the result is keep = {2, 1, kDropped} and kept =
// 2: the third tag takes the first one's place.
int MetadataBuilder::resolveRepeatedNames(HeapBuffer &keep, uint32_t &kept) {
    // keep[i]: the tag whose name and value go in tag i's place, or kDropped.
    const uint32_t count = tagCount();
    kept = count;
    // Fewer than two tags cannot repeat, but finish() reads a slot for every tag, so the identity
    // entry is still written.
    if (count < 2) {
        for (uint32_t i = 0; i < count; ++i)
            if (int err = keep.append(&i, sizeof i); err != 0) return err;
        return 0;
    }
    HeapBuffer order(heap_);
    if (int err = order.reserve(size_t{count} * sizeof(uint32_t)); err != 0) return err;
    if (int err = keep.reserve(size_t{count} * sizeof(uint32_t)); err != 0) return err;
    for (uint32_t i = 0; i < count; ++i) {
        // The results go unchecked because both buffers reserved room for all the indices above.
        order.append(&i, sizeof i);
        keep.append(&i, sizeof i);
    }
    const auto *tags = reinterpret_cast<const TagEntry *>(tags_.data());
    auto *sorted = reinterpret_cast<uint32_t *>(order.data());
    auto *slots = reinterpret_cast<uint32_t *>(keep.data());
    auto folded = [](unsigned char c) { return text::AsciiLower(c); };
    // Orders by folded name, then length, then index. Names equal apart from ASCII case must end
    // up next to each other, or the grouping loop below would miss repeats.
    auto less = [&](uint32_t a, uint32_t b) {
        const std::string_view x = poolText(tags[a].name), y = poolText(tags[b].name);
        const size_t n = std::min(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            const unsigned char cx = folded(static_cast<unsigned char>(x[i]));
            const unsigned char cy = folded(static_cast<unsigned char>(y[i]));
            if (cx != cy) return cx < cy;
        }
        if (x.size() != y.size()) return x.size() < y.size();
        // Within one name the tags stay in the order they were added, which lets the grouping take
        // the first and last of a run as the earliest and latest.
        return a < b;
    };
    std::sort(sorted, sorted + count, less);
    for (uint32_t i = 0; i < count;) {
        uint32_t j = i + 1;
        while (j < count && text::EqualsIgnoringAsciiCase(poolText(tags[sorted[i]].name),
                                                           poolText(tags[sorted[j]].name)))
            ++j;
        // sorted[i] is the first appearance, sorted[j - 1] the last.
        slots[sorted[i]] = sorted[j - 1];
        // For a name given once, j is i + 1, so this loop does nothing and `kept` is unchanged.
        for (uint32_t k = i + 1; k < j; ++k) slots[sorted[k]] = kDropped;
        kept -= j - i - 1;
        i = j;
    }
    return 0;
}

// Gives indices instead of moving chapters, because the output keeps the order of addition. With
// no chapters `order` stays empty.
int MetadataBuilder::sortChaptersByStart(HeapBuffer &order) const {
    const auto count = static_cast<uint32_t>(chapters_.size() / sizeof(ChapterEntry));
    if (count == 0) return 0;
    if (int err = order.reserve(size_t{count} * sizeof(uint32_t)); err != 0) return err;
    for (uint32_t i = 0; i < count; ++i) order.append(&i, sizeof i);
    const auto *chapters = reinterpret_cast<const ChapterEntry *>(chapters_.data());
    auto *indices = reinterpret_cast<uint32_t *>(order.data());
    // The index breaks ties, so that the sort is stable without a buffer of its own.
    std::sort(indices, indices + count, [&](uint32_t a, uint32_t b) {
        // Starts of 5000, 0 and 5000 give the order 1, 0, 2.
        return chapters[a].start != chapters[b].start ? chapters[a].start < chapters[b].start : a < b;
    });
    return 0;
}

// finish() calls this on each way out, after which new items can be added from scratch.
void MetadataBuilder::reset() {
    pool_.release();
    tags_.release();
    chapters_.release();
    pictures_.release();
}

int MetadataBuilder::finish(int64_t durationMs, MediaMetadata **out) {
    *out = nullptr;
    HeapBuffer keep(heap_);
    uint32_t keptTags = 0;
    if (int err = resolveRepeatedNames(keep, keptTags); err != 0) {
        reset();
        return err;
    }
    // These pointers look straight into the builder's buffers, so nothing may be added to them
    // until the copying is done.
    const auto *tags = reinterpret_cast<const TagEntry *>(tags_.data());
    const auto *slots = reinterpret_cast<const uint32_t *>(keep.data());
    const auto *chapters = reinterpret_cast<const ChapterEntry *>(chapters_.data());
    const auto *pictures = reinterpret_cast<const PictureEntry *>(pictures_.data());
    const uint32_t tagCount = this->tagCount();
    const auto chapterCount = static_cast<uint32_t>(chapters_.size() / sizeof(ChapterEntry));
    const auto pictureCount = static_cast<uint32_t>(pictures_.size() / sizeof(PictureEntry));
    HeapBuffer byStart(heap_);
    if (int err = sortChaptersByStart(byStart); err != 0) {
        reset();
        return err;
    }

    // Layout: header, tags, chapters, pictures (each 8-byte aligned), then the strings.
    uint64_t stringBytes = 0;
    // Measures exactly the strings that the copy loops below write, in the same selection; the two
    // must change together or the block would be overrun. The 2 covers the NULs of name and value.
    for (uint32_t i = 0; i < tagCount; ++i) {
        if (slots[i] == kDropped) continue;
        stringBytes += uint64_t{tags[slots[i]].name.length} + tags[slots[i]].value.length + 2;
    }
    for (uint32_t i = 0; i < chapterCount; ++i) stringBytes += uint64_t{chapters[i].title.length} + 1;
    for (uint32_t i = 0; i < pictureCount; ++i) stringBytes += uint64_t{pictures[i].mime.length} + 1;
    const uint64_t tagsAt = Align8(sizeof(MediaMetadata));
    const uint64_t chaptersAt = Align8(tagsAt + uint64_t{keptTags} * sizeof(MediaTag));
    const uint64_t picturesAt = Align8(chaptersAt + uint64_t{chapterCount} * sizeof(MediaChapter));
    // Strings need no alignment, so they begin right after the last picture.
    const uint64_t stringsAt = picturesAt + uint64_t{pictureCount} * sizeof(MediaPicture);
    const auto total = media::NarrowSize(stringsAt + stringBytes);
    if (!total) {
        reset();
        return kErrTooLarge;
    }
    void *block = nullptr;
    if (int err = heap_.allocate(true, *total, &block); err != 0) {
        reset();
        return err;
    }
    auto *base = static_cast<uint8_t *>(block);
    auto *metadata = static_cast<MediaMetadata *>(block);
    auto *tagOut = reinterpret_cast<MediaTag *>(base + tagsAt);
    auto *chapterOut = reinterpret_cast<MediaChapter *>(base + chaptersAt);
    auto *pictureOut = reinterpret_cast<MediaPicture *>(base + picturesAt);
    char *strings = reinterpret_cast<char *>(base + stringsAt);
    // Writes at a cursor that runs through the string area and returns where the text starts. The
    // cursor has no bounds check of its own and relies on the sum above.
    auto copy = [&](PoolString s) {
        const char *text = strings;
        // An empty string may have no pool behind it at all.
        if (s.length != 0) std::memcpy(strings, pool_.data() + s.at, s.length);
        strings += s.length;
        *strings++ = '\0';
        return text;
    };

    uint32_t t = 0;
    // `t` counts only the tags written, so dropped ones leave no gap in the output.
    for (uint32_t i = 0; i < tagCount; ++i) {
        if (slots[i] == kDropped) continue;
        tagOut[t].name = copy(tags[slots[i]].name);
        tagOut[t].value = copy(tags[slots[i]].value);
        ++t;
    }
    // All starts have to be in place before the ends are worked out, since the loop below reads a
    // neighbour's start from the output.
    for (uint32_t i = 0; i < chapterCount; ++i) {
        chapterOut[i].start = chapters[i].start;
        chapterOut[i].title = copy(chapters[i].title);
    }
    // Ends follow the chapters in time, whatever order the file lists them in: each ends
    // where the one after it in time begins (the earlier-listed first among equal starts).
    const auto *timeOrder = reinterpret_cast<const uint32_t *>(byStart.data());
    for (uint32_t k = 0; k < chapterCount; ++k) {
        MediaChapter &chapter = chapterOut[timeOrder[k]];
        // Starts of 5000, 0 and 9000 with a duration of 8000 give ends of 9000, 5000 and 9000: the
        // last chapter is held at its own start because the duration falls before it.
        const int64_t next = k + 1 < chapterCount ? chapterOut[timeOrder[k + 1]].start : durationMs;
        chapter.end = next > chapter.start ? next : chapter.start;
    }
    for (uint32_t i = 0; i < pictureCount; ++i) {
        pictureOut[i].mime = copy(pictures[i].mime);
        // Only the position and size are passed on; the image bytes are not copied into the block.
        pictureOut[i].offset = pictures[i].offset;
        pictureOut[i].size = pictures[i].size;
    }
    metadata->tagCount = keptTags;
    metadata->chapterCount = chapterCount;
    metadata->pictureCount = pictureCount;
    // An empty array would otherwise point at whatever comes next in the block, so it is given as
    // null.
    metadata->tags = keptTags ? tagOut : nullptr;
    metadata->chapters = chapterCount ? chapterOut : nullptr;
    metadata->pictures = pictureCount ? pictureOut : nullptr;
    // The block carries its own release callback, so MediaMetadataDispose needs neither the
    // builder nor the heap.
    metadata->freeProc = heap_.freeProc;
    metadata->allocRefcon = heap_.allocRefcon;
    reset();
    *out = metadata;
    return 0;
}

} // namespace metadata

// The arrays and strings lie in the same block, so this one call ends the life of every pointer
// taken from the metadata. A null argument is ignored.
extern "C" void MediaMetadataDispose(MediaMetadata *metadata) {
    if (!metadata) return;
    metadata->freeProc(metadata->allocRefcon, metadata);
}
