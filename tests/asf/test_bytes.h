// Little-endian bytes written field by field, for the crafted headers and packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "asf_guids.h"

namespace asftest {

struct Bytes : std::vector<uint8_t> {
    Bytes() = default;
    Bytes(std::initializer_list<uint8_t> init) : std::vector<uint8_t>(init) {}

    // Each writes the low bytes of `v`.
    Bytes &u8(uint64_t v) { return le(v, 1); }
    Bytes &u16(uint64_t v) { return le(v, 2); }
    Bytes &u32(uint64_t v) { return le(v, 4); }
    Bytes &u64(uint64_t v) { return le(v, 8); }
    // A packet's length-type field: type 0 absent, 1 one byte, 2 two bytes, 3 four bytes.
    Bytes &var(unsigned type, uint32_t v) { return type == 0 ? *this : le(v, type == 3 ? 4 : static_cast<int>(type)); }
    Bytes &guid(const asf::GuidBytes &g) { return append(g); }
    Bytes &append(std::span<const uint8_t> b) {
        insert(end(), b.begin(), b.end());
        return *this;
    }
    Bytes &fill(size_t n, uint8_t b) {
        insert(end(), n, b);
        return *this;
    }
    Bytes &zeros(size_t n) { return fill(n, 0); }
    // ASCII text as UTF-16LE, with a terminating 0 unit when asked.
    Bytes &utf16(std::string_view text, bool terminate = true) {
        for (char c : text) u16(static_cast<uint8_t>(c));
        if (terminate) u16(0);
        return *this;
    }

private:
    Bytes &le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
};

} // namespace asftest
