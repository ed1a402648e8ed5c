// The message that carries one item to the player through "vx7.openFiles.queue".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The queue's writing-end options and limits.
inline constexpr uint32_t kQueueMaxMessages = 3;
inline constexpr uint32_t kQueueMaxMessageBytes = 1024;
// An item fits when its UTF-8 text and the two terminating zero bytes fit in one message.
inline constexpr size_t kQueueMaxItemBytes = kQueueMaxMessageBytes - 2;

// Size of the message for `item`: its UTF-8 length + 2.
constexpr size_t QueueMessageSize(std::string_view item) { return item.size() + 2; }

// Writes the message into `out` (QueueMessageSize(item) bytes): the item with every
// backslash turned into a forward slash, then two zero bytes.
void BuildQueueMessage(std::string_view item, uint8_t *out);
