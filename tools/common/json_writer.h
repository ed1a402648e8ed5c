// The tools' one JSON output layer: listings as one compact object per line, a whole file as
// an indented document. It writes into a memory buffer (numbers through fmt) and hands the
// text to the stream in large blocks, so that a listing of millions of lines costs no
// formatted-print call per field.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

enum class JsonLayout {
    Line,     // {"a":1,"b":[2,3]} and a newline after each top-level value
    Document, // indented by two spaces, "key": value, empty containers as [] and {}
};

class JsonWriter {
public:
    JsonWriter(FILE *out, JsonLayout layout) : out_(out), document_(layout == JsonLayout::Document) {}
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;
    ~JsonWriter() { flush(); }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // Starts a member of the current object; the next value or begin* is its value.
    // Names come from the tools' own code and are written as they are.
    void key(std::string_view name);

    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void number(T v) {
        prefix();
        if constexpr (std::is_signed_v<T>) append(fmt::format_int(static_cast<long long>(v)));
        else append(fmt::format_int(static_cast<unsigned long long>(v)));
        valueDone();
    }
    void boolean(bool v) { literal(v ? "true" : "false"); }
    void null() { literal("null"); }
    // UTF-8 text: \" \\ \n \r \t, other control characters as \u00xx, everything else as is.
    void string(std::string_view utf8);
    // Bytes of unknown encoding: \" \\, and every byte outside 0x20..0x7E as \u00xx
    // (its value as a code point).
    void byteString(std::string_view bytes);

    // key + value in one call.
    template <typename T>
    void member(std::string_view name, T v) {
        key(name);
        if constexpr (std::same_as<T, bool>) boolean(v);
        else number(v);
    }
    void memberString(std::string_view name, std::string_view utf8) {
        key(name);
        string(utf8);
    }

    // Hands what is buffered to the stream (also done at the end and every few kilobytes).
    void flush();

private:
    static constexpr size_t kFlushAt = 64 * 1024;

    void prefix();
    void open(char bracket);
    void close(char bracket);
    void literal(std::string_view text);
    void valueDone(); // a top-level value ends its line
    void newlineAndIndent();
    void escaped(std::string_view text, bool bytesOutsideAscii);
    void append(std::string_view text) { buffer_.append(text.data(), text.data() + text.size()); }
    void append(const fmt::format_int &n) { buffer_.append(n.data(), n.data() + n.size()); }

    FILE *out_;
    bool document_;
    fmt::memory_buffer buffer_;
    std::vector<bool> hasMembers_; // one per open object or array
    bool afterKey_ = false;
};
