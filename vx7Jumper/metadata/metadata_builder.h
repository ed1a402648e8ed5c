// What both containers' metadata readers share: a builder that collects tags, chapters and
// pictures through the caller's heap and packs them into the one MediaMetadata block, and
// the text converters that turn what files store into UTF-8. Internal: not installed.
// Nothing here throws or allocates through operator new: every byte comes from the
// caller's AllocProc, and every early return releases what was taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "client_block.h"
#include "mediametadata_records.h"

namespace metadata {

// Sizes past 32 bits cannot be allocated; they answer as an allocator out of memory does.
inline constexpr int kErrTooLarge = kProbeErrNoMemory;

// Limits that no honest file reaches: an item that would pass one is left out and the rest
// kept. The packed block also holds no more than half the input's length plus
// kPackedSlackBytes, so that what a file claims over and over (a key named by every item,
// a chapter sample that the tables repeat, text that grows as it is converted) costs no
// more memory than the file's own bytes. Chapters take at most half of it.
inline constexpr uint32_t kMaxTags = 4096;
inline constexpr uint32_t kMaxChapters = 65536;
inline constexpr uint32_t kMaxPictures = 1024;
inline constexpr size_t kMaxTagValueBytes = 1u << 20;    // a value as UTF-8
inline constexpr uint32_t kMaxPictureBytes = 128u << 20; // a picture's image bytes
inline constexpr uint64_t kMaxPackedBytes = 16u << 20;   // the whole block
inline constexpr uint64_t kPackedSlackBytes = 64u << 10;
// The input's length when the reader does not know it: the fixed limits alone apply.
inline constexpr uint64_t kUnknownInput = UINT64_MAX;

// A growable run of bytes in one block of the caller's heap (at least doubling, so that
// appending costs amortised constant time; a large append grows it to just what it needs).
// With a limit, the block never grows past it: what would pass it is not appended and the
// buffer says it overflowed (not an error: the text it holds is then left out). Move-only;
// the block is released with the buffer.
class HeapBuffer {
public:
    explicit HeapBuffer(const media::ClientHeap &heap) : heap_(heap), block_(heap) {}
    HeapBuffer(const HeapBuffer &) = delete;
    HeapBuffer &operator=(const HeapBuffer &) = delete;

    // Room for `extra` more bytes; the allocator's error, or kErrTooLarge past 32 bits.
    // Past the limit: nothing, 0, and the buffer has overflowed.
    int reserve(size_t extra);
    int append(const void *bytes, size_t size);
    int push(uint8_t byte) { return append(&byte, 1); }

    void setLimit(size_t limit) { limit_ = limit; }
    // Whether an append since the last clear would have passed the limit.
    bool overflowed() const { return overflowed_; }

    uint8_t *data() const { return block_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const uint8_t> bytes() const { return {block_.get(), size_}; }
    std::string_view view() const { return {reinterpret_cast<const char *>(block_.get()), size_}; }
    // Forgets the contents and keeps the block for reuse.
    void clear() {
        size_ = 0;
        overflowed_ = false;
    }
    // Forgets the contents and releases the block.
    void release() {
        block_.reset();
        size_ = capacity_ = 0;
        overflowed_ = false;
    }

private:
    media::ClientHeap heap_;
    media::ClientBlock<uint8_t> block_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    static constexpr size_t kNoLimit = SIZE_MAX;
    size_t limit_ = kNoLimit;
    bool overflowed_ = false;
};

// UTF-8 text in the making: every converter below appends to one of these.
using TextBuffer = HeapBuffer;

// Text stops at its first NUL (a C string cannot carry one) in every converter.

// The length of AppendUtf8's result for `utf8`, without making it.
size_t RepairedUtf8Length(std::string_view utf8);

// UTF-8 as stored, repaired: each byte that begins no valid sequence (a stray continuation
// byte, an overlong form, a surrogate, a code point past U+10FFFF, a sequence cut short)
// becomes U+FFFD, so that the result is always valid UTF-8.
int AppendUtf8(TextBuffer &out, std::string_view utf8);

enum class ByteOrder { LittleEndian, BigEndian };
// UTF-16 in `order`, or in the order that a leading byte-order mark names (the mark is
// dropped). A lone surrogate becomes U+FFFD; an odd last byte is left out.
int AppendUtf16(TextBuffer &out, std::span<const uint8_t> bytes, ByteOrder order);

// One byte a character: Mac OS Roman, and ISO-8859-1.
int AppendMacRoman(TextBuffer &out, std::span<const uint8_t> bytes);
int AppendLatin1(TextBuffer &out, std::span<const uint8_t> bytes);

// ASCII text of our own (separators, names), appended as it is.
int AppendAscii(TextBuffer &out, std::string_view ascii);
// Numbers as decimal text.
int AppendUnsigned(TextBuffer &out, uint64_t value);
int AppendSigned(TextBuffer &out, int64_t value);

// Collects tags, chapters and pictures through the caller's heap, then packs them into one
// MediaMetadata block (header, the three arrays, then every string), released by
// MediaMetadataDispose with one FreeProc call. Everything not yet packed is released by the
// destructor, on every path. Every add* copies what it is given; the views may be reused.
// An item that passes a limit above is left out (0): only the allocator's errors fail.
class MetadataBuilder {
public:
    // `inputSize`: the length of the input the items come from (it bounds the block).
    explicit MetadataBuilder(const media::ClientHeap &heap, uint64_t inputSize = kUnknownInput);
    ~MetadataBuilder() = default;
    MetadataBuilder(const MetadataBuilder &) = delete;
    MetadataBuilder &operator=(const MetadataBuilder &) = delete;

    // Names and values are UTF-8, repaired as AppendUtf8 repairs them. A tag without a name
    // is left out (0). A name given again, ASCII case aside, replaces the earlier tag: the
    // last one given (its name as spelt there, and its value) takes the place of the first.
    int addTag(std::string_view name, std::string_view value);
    // Chapters keep the order they were added.
    int addChapter(int64_t startMs, std::string_view title);
    // Where a picture's image bytes lie in the input; the caller has checked them.
    int addPicture(std::string_view mime, uint64_t offset, uint32_t size);

    bool hasChapters() const { return chapters_.size() != 0; }
    // The longest text a reader needs to convert for an item: what passes it would be left
    // out anyway (a limit for the reader's own buffers, see HeapBuffer::setLimit).
    size_t textLimit() const {
        return static_cast<size_t>(packedBound_ < kMaxTagValueBytes ? packedBound_ : kMaxTagValueBytes);
    }
    // Whether one more chapter (with a title of `titleBytes`) would be kept; a reader stops
    // looking for chapters once none would.
    bool roomForChapter(size_t titleBytes = 0) const;
    // Whether a tag whose name and value take these lengths (as repaired UTF-8) would be
    // kept; a reader asks before it converts text that the file names again and again.
    bool roomForTag(size_t nameBytes, size_t valueBytes) const;
    // Items left out for a limit so far.
    uint32_t leftOut() const { return leftOut_; }
    // Whether a tag of that name (ASCII case aside) has been added.
    bool hasTag(std::string_view name) const;
    uint32_t tagCount() const { return static_cast<uint32_t>(tags_.size() / sizeof(TagEntry)); }

    // Packs everything into one block: 0 and the metadata, or the allocator's error and
    // none. Each chapter ends where the next one in time begins (chapters listed out of
    // order keep their places), the last at `durationMs`, but none before its own start.
    // The builder is empty afterwards, either way.
    int finish(int64_t durationMs, MediaMetadata **out);

private:
    // A string of the pool: where it starts and its length (without its NUL).
    struct PoolString {
        uint32_t at;
        uint32_t length;
    };
    struct TagEntry {
        PoolString name;
        PoolString value;
    };
    struct ChapterEntry {
        int64_t start;
        PoolString title;
    };
    struct PictureEntry {
        uint64_t offset;
        PoolString mime;
        uint32_t size;
    };

    static constexpr uint32_t kDropped = 0xFFFFFFFF;

    // Adds repaired text to the pool (without a NUL: packing adds it).
    int addString(std::string_view utf8, PoolString &where);
    // Takes `bytes` of the packed block for an item, or false (and the item is left out)
    // when that would pass the block's bound.
    bool charge(uint64_t bytes);
    uint32_t chapterCount() const { return static_cast<uint32_t>(chapters_.size() / sizeof(ChapterEntry)); }
    uint32_t pictureCount() const { return static_cast<uint32_t>(pictures_.size() / sizeof(PictureEntry)); }
    template <typename Entry>
    int addEntry(HeapBuffer &table, const Entry &entry) {
        return table.append(&entry, sizeof entry);
    }
    std::string_view poolText(PoolString s) const {
        return {reinterpret_cast<const char *>(pool_.data()) + s.at, s.length};
    }
    // Marks each tag that a later one of the same name replaces; the later one takes the
    // earlier one's place. Returns the tags kept.
    int resolveRepeatedNames(HeapBuffer &keep, uint32_t &kept);
    // The chapters' indices in the order of their starts.
    int sortChaptersByStart(HeapBuffer &order) const;
    void reset();

    media::ClientHeap heap_;
    uint64_t packedBound_;      // what the packed block may hold
    uint64_t packedBytes_ = 0;  // what the items kept so far take of it (at most)
    uint64_t chapterBytes_ = 0; // what the chapters take of it
    uint32_t leftOut_ = 0;
    HeapBuffer pool_;
    HeapBuffer tags_;
    HeapBuffer chapters_;
    HeapBuffer pictures_;
};

} // namespace metadata
