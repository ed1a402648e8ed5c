// Messages that the queue tests and queue_peer.exe agree on: message `index` of writer
// `stream` starts with its stream and index (u32 little-endian each), then bytes that vary
// with position (zeros and 0xFF included). Every fourth message has the largest size the
// queue allows, the others sizes spread between 8 bytes and that.
#ifndef VX7_TESTS_QUEUE_MESSAGES_H
#define VX7_TESTS_QUEUE_MESSAGES_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace queuetest {

constexpr uint32_t kHeaderBytes = 8;

inline uint8_t BodyByte(uint32_t stream, uint32_t index, uint32_t position) {
    return static_cast<uint8_t>(stream * 17u + index * 31u + position * 7u + (position >> 8));
}

// maxMessage must be at least kHeaderBytes.
inline std::vector<uint8_t> MakeMessage(uint32_t stream, uint32_t index, uint32_t maxMessage) {
    const uint32_t span = maxMessage - kHeaderBytes + 1;
    const uint32_t length = index % 4 == 1 ? maxMessage : kHeaderBytes + (stream * 131u + index * 37u) % span;
    std::vector<uint8_t> bytes(length);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(stream >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>(index >> (8 * i));
    }
    for (uint32_t j = kHeaderBytes; j < length; ++j) { bytes[j] = BodyByte(stream, index, j); }
    return bytes;
}

struct MessageId {
    uint32_t stream;
    uint32_t index;
};

// The stream and index a message claims, when its bytes are exactly that message's.
inline std::optional<MessageId> Identify(std::span<const uint8_t> bytes, uint32_t maxMessage) {
    if (bytes.size() < kHeaderBytes) { return std::nullopt; }
    MessageId id{0, 0};
    for (int i = 0; i < 4; ++i) {
        id.stream |= uint32_t{bytes[i]} << (8 * i);
        id.index |= uint32_t{bytes[4 + i]} << (8 * i);
    }
    const std::vector<uint8_t> expected = MakeMessage(id.stream, id.index, maxMessage);
    if (expected.size() != bytes.size() || !std::equal(expected.begin(), expected.end(), bytes.begin())) {
        return std::nullopt;
    }
    return id;
}

} // namespace queuetest

#endif // VX7_TESTS_QUEUE_MESSAGES_H
