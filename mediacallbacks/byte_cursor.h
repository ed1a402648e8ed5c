// Bounded reading of bytes already in memory. Every parser reads through this one
// type: a read past the end fails (and keeps failing) instead of touching memory
// outside the view, so a handler that forgets a check still stays in bounds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace media {

class ByteCursor {
public:
    constexpr ByteCursor() = default;
    constexpr explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    ByteCursor(const void *data, size_t size) : bytes_(static_cast<const uint8_t *>(data), size) {}

    constexpr size_t position() const { return pos_; }
    constexpr size_t size() const { return bytes_.size(); }
    constexpr size_t remaining() const { return bytes_.size() - pos_; }
    constexpr bool ok() const { return ok_; }
    constexpr const uint8_t *current() const { return bytes_.data() + pos_; }
    constexpr std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

    // Moves on by n bytes; fails (and stays put) when fewer remain.
    constexpr bool skip(size_t n) {
        if (!take(n)) return false;
        pos_ += n;
        return true;
    }
    // Moves to an absolute position inside the view.
    constexpr bool seek(size_t position) {
        if (!ok_ || position > bytes_.size()) return fail();
        pos_ = position;
        return true;
    }
    // A cursor over the next n bytes; this one moves behind them.
    constexpr ByteCursor sub(size_t n) {
        if (!take(n)) return ByteCursor::failed();
        ByteCursor child(bytes_.subspan(pos_, n));
        pos_ += n;
        return child;
    }
    constexpr std::optional<std::span<const uint8_t>> bytes(size_t n) {
        if (!take(n)) return std::nullopt;
        auto view = bytes_.subspan(pos_, n);
        pos_ += n;
        return view;
    }

    uint8_t u8() { return static_cast<uint8_t>(read<1, false>()); }
    uint16_t u16le() { return static_cast<uint16_t>(read<2, false>()); }
    uint32_t u32le() { return static_cast<uint32_t>(read<4, false>()); }
    uint64_t u64le() { return read<8, false>(); }
    uint16_t u16be() { return static_cast<uint16_t>(read<2, true>()); }
    uint32_t u24be() { return static_cast<uint32_t>(read<3, true>()); }
    uint32_t u32be() { return static_cast<uint32_t>(read<4, true>()); }
    uint64_t u64be() { return read<8, true>(); }

private:
    static constexpr ByteCursor failed() {
        ByteCursor c;
        c.ok_ = false;
        return c;
    }
    constexpr bool fail() {
        ok_ = false;
        return false;
    }
    constexpr bool take(size_t n) {
        if (!ok_ || n > remaining()) return fail();
        return true;
    }
    // Values of a failed read are 0.
    template <size_t N, bool BigEndian>
    uint64_t read() {
        if (!take(N)) return 0;
        const uint8_t *p = bytes_.data() + pos_;
        pos_ += N;
        return load<N, BigEndian>(p);
    }
    // Whole-word widths are one unaligned load (plus a byte swap when the orders differ)
    // rather than a load, shift and or per byte.
    template <size_t N, bool BigEndian>
    static uint64_t load(const uint8_t *p) {
        if constexpr (N == 2 || N == 4 || N == 8) {
            using Word = std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>;
            Word w;
            std::memcpy(&w, p, N);
            if constexpr ((std::endian::native == std::endian::big) != BigEndian) {
                if constexpr (N == 2) w = __builtin_bswap16(w);
                else if constexpr (N == 4) w = __builtin_bswap32(w);
                else w = __builtin_bswap64(w);
            }
            return w;
        } else {
            uint64_t v = 0;
            for (size_t i = 0; i < N; ++i) {
                size_t shift = BigEndian ? (N - 1 - i) * 8 : i * 8;
                v |= static_cast<uint64_t>(p[i]) << shift;
            }
            return v;
        }
    }

    std::span<const uint8_t> bytes_{};
    size_t pos_ = 0;
    bool ok_ = true;
};

// Sizes from a file are 64-bit while AllocProc takes 32 bits: narrowing happens here only.
constexpr std::optional<uint32_t> NarrowSize(uint64_t size) {
    if (size > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(size);
}
constexpr std::optional<uint32_t> NarrowSize(int64_t size) {
    if (size < 0) return std::nullopt;
    return NarrowSize(static_cast<uint64_t>(size));
}

// count * width + extra, or nullopt when it does not fit in 32 bits.
constexpr std::optional<uint32_t> CheckedTableSize(uint64_t count, uint64_t width, uint64_t extra = 0) {
    if (width != 0 && count > (0xFFFFFFFFull - extra) / width) return std::nullopt;
    return static_cast<uint32_t>(count * width + extra);
}

} // namespace media
