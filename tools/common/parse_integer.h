// A whole decimal number of a command line's option, as the tools take them.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <type_traits>

// The number `text` spells, all of it; none for anything else, a value out of range
// included, and a sign before an unsigned one.
template <typename T>
std::optional<T> ParseInteger(const char *text) {
    if (!text || !*text) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    T value;
    if constexpr (std::is_signed_v<T>) value = std::strtoll(text, &end, 10);
    else {
        if (*text == '-') return std::nullopt;
        value = std::strtoull(text, &end, 10);
    }
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}
