// The extension atoms of a model entry, found as its conversion left them.
#include <cstdint>

#include "movie_entry_source.h"
#include "movie_internal.h"

namespace movie {

namespace {

constexpr uint32_t kVideoFixedPart = 86;
constexpr uint32_t kSoundFixedPartV0 = 36;
constexpr uint32_t kSoundFixedPartV1 = 52;

// Formats whose layout is known even where the handler's was not applied (an 'hdlr' after
// 'minf' leaves only the common header converted).
constexpr uint32_t kVideoFormats[] = {FourCC("avc1"), FourCC("avc2"), FourCC("avc3"), FourCC("avc4"),
                                      FourCC("hvc1"), FourCC("hev1"), FourCC("av01"), FourCC("vp08"),
                                      FourCC("vp09"), FourCC("mp4v"), FourCC("encv")};
constexpr uint32_t kSoundFormats[] = {FourCC("mp4a"), FourCC("Opus"), FourCC("fLaC"),
                                      FourCC("ac-3"), FourCC("ec-3"), FourCC("enca")};

template <size_t N>
constexpr bool Listed(const uint32_t (&codes)[N], uint32_t code) {
    for (uint32_t c : codes)
        if (c == code) return true;
    return false;
}

uint16_t U16At(std::span<const uint8_t> bytes, size_t at, bool native) {
    if (at + 2 > bytes.size()) return 0;
    return native ? LoadU16(bytes.data() + at) : media::ByteCursor(bytes.data() + at, 2).u16be();
}

} // namespace

EntryAtoms::EntryAtoms(const MovieSampleDescriptionEntry *entry)
    : bytes_(reinterpret_cast<const uint8_t *>(entry), entry->size), source_(EntrySourceOf(entry)) {
    uint32_t layout = source_.handlerType;
    nativeHeaders_ = layout == FourCC("vide") || layout == FourCC("soun");
    if (!nativeHeaders_) {
        // An entry of another handler (or of no known source) is read by its format.
        if (Listed(kVideoFormats, entry->dataFormat)) layout = FourCC("vide");
        else if (Listed(kSoundFormats, entry->dataFormat)) layout = FourCC("soun");
        if (!source_.known) nativeHeaders_ = true;
    }
    // The version word of a sound layout is native only where the layout was applied.
    const bool nativeFields = source_.handlerType == layout || !source_.known;
    if (layout == FourCC("vide")) start_ = kVideoFixedPart;
    else if (layout == FourCC("soun"))
        start_ = U16At(bytes_, 16, nativeFields) != 0 ? kSoundFixedPartV1 : kSoundFixedPartV0;
    if (start_ > bytes_.size()) start_ = 0;
}

std::optional<EntryAtom> EntryAtoms::find(uint32_t type) const {
    if (start_ == 0) return std::nullopt;
    if (!nativeHeaders_) return FindInFileOrder(bytes_.subspan(start_), type);
    size_t position = start_;
    while (bytes_.size() - position >= 8) {
        const uint8_t *p = bytes_.data() + position;
        const uint32_t size = LoadU32(p);
        // The conversion stopped at an atom that does not fit: so does the search.
        if (size < 8 || size > bytes_.size() - position) return std::nullopt;
        if (LoadU32(p + 4) == type) return EntryAtom{bytes_.subspan(position + 8, size - 8), type};
        position += size;
    }
    return std::nullopt;
}

std::optional<EntryAtom> FindInFileOrder(std::span<const uint8_t> payload, uint32_t type, size_t skip) {
    media::ByteCursor c(payload);
    if (!c.skip(skip)) return std::nullopt;
    while (c.remaining() >= 8) {
        const uint8_t *p = c.current();
        const uint32_t size = LoadBE32(p);
        if (size < 8 || size > c.remaining()) return std::nullopt;
        if (LoadBE32(p + 4) == type) return EntryAtom{c.rest().subspan(8, size - 8), type};
        c.skip(size);
    }
    return std::nullopt;
}

} // namespace movie
