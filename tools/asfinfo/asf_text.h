// Text forms of ASF values: UTF-16LE strings, byte strings and GUIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-16LE bytes (stopping at a 0 unit or after maxBytes) to UTF-8; unpaired surrogates
// become U+FFFD.
std::string Utf16leToUtf8(const uint8_t *bytes, size_t maxBytes);

// Lowercase hex of the bytes.
std::string HexBytes(const uint8_t *bytes, size_t size);

// The standard text form of a GUID stored as its 16 file bytes.
std::string GuidText(const uint8_t *guid);
