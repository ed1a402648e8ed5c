// A small streaming JSON writer for asfinfo: indentation, commas and string escaping.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    explicit JsonWriter(FILE *out) : out_(out) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // Starts a member of the current object; the next value or begin* is its value.
    void key(std::string_view name);

    void number(uint64_t v);
    void number(int64_t v);
    void number(uint32_t v) { number(static_cast<uint64_t>(v)); }
    void number(int32_t v) { number(static_cast<int64_t>(v)); }
    void number(uint16_t v) { number(static_cast<uint64_t>(v)); }
    void number(uint8_t v) { number(static_cast<uint64_t>(v)); }
    void boolean(bool v) { scalar(v ? "true" : "false"); }
    void null() { scalar("null"); }
    void string(std::string_view utf8);

    // key + value in one call.
    template <typename T>
    void member(std::string_view name, T v) {
        key(name);
        number(v);
    }
    void memberBool(std::string_view name, bool v) {
        key(name);
        boolean(v);
    }
    void memberString(std::string_view name, std::string_view v) {
        key(name);
        string(v);
    }

    // Ends the document with a newline.
    void finish() { std::fputc('\n', out_); }

private:
    void prefix();
    void open(char bracket);
    void close(char bracket);
    void scalar(std::string_view text);
    void quoted(std::string_view utf8);

    FILE *out_;
    std::vector<bool> hasMembers_; // one per open object or array
    bool afterKey_ = false;
};

// UTF-16LE bytes (stopping at a 0 unit or after maxBytes) to UTF-8; unpaired surrogates
// become U+FFFD.
std::string Utf16leToUtf8(const uint8_t *bytes, size_t maxBytes);

// Lowercase hex of the bytes.
std::string HexBytes(const uint8_t *bytes, size_t size);

// The standard text form of a GUID stored as its 16 file bytes.
std::string GuidText(const uint8_t *guid);
