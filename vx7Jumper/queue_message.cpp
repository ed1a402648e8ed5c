/*
 * Flattens an item bytewise; UTF-8 multibyte sequences never contain a backslash byte.
 */
#include "queue_message.h"

void BuildQueueMessage(std::string_view item, uint8_t *out) {
    for (char c : item) *out++ = static_cast<uint8_t>(c == '\\' ? '/' : c);
    out[0] = 0;
    out[1] = 0;
}
