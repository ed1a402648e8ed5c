// The tools' one JSON output layer: listings as one compact object per line, a whole file as
// an indented document. It writes into a buffer of its own (integers through fmt's compiled
// formatting) and hands the text to the stream in large blocks, so that a listing of
// hundreds of thousands of lines costs no formatted-print call per field.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/compile.h>

enum class JsonLayout {
    Line,     // {"a":1,"b":[2,3]} and a newline after each top-level value
    Document, // indented by two spaces, "key": value, empty containers as [] and {}
};

class JsonWriter {
public:
    JsonWriter(FILE *out, JsonLayout layout)
        : out_(out), document_(layout == JsonLayout::Document), buffer_(new char[kCapacity]) {}
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;
    ~JsonWriter() { flush(); }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // A member whose name comes from a file: escaped and repaired as string() writes text.
    void textKey(std::string_view utf8);

    // Starts a member of the current object; the next value or begin* is its value.
    // Names come from the tools' own code and are written as they are.
    void key(std::string_view name) {
        prefix();
        char *p = room(name.size() + 4);
        *p++ = '"';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = '"';
        *p++ = ':';
        if (document_) *p++ = ' ';
        used_ = static_cast<size_t>(p - buffer_.get());
        afterKey_ = true;
    }

    template <std::integral T>
    requires(!std::same_as<T, bool>) void number(T v) {
        prefix();
        char *p = room(24);
        if constexpr (std::is_signed_v<T>) p = fmt::format_to(p, FMT_COMPILE("{}"), static_cast<long long>(v));
        else p = fmt::format_to(p, FMT_COMPILE("{}"), static_cast<unsigned long long>(v));
        used_ = static_cast<size_t>(p - buffer_.get());
        valueDone();
    }
    void boolean(bool v) { literal(v ? "true" : "false"); }
    void null() { literal("null"); }
    // UTF-8 text: \" \\ \n \r \t, other control characters as \u00xx, everything else as is,
    // but for bytes that begin no valid UTF-8 sequence: each of those becomes U+FFFD.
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

    // Hands what is buffered to the stream (also done at the end and whenever it is full).
    void flush();

private:
    static constexpr size_t kCapacity = 64 * 1024;

    // Room for `n` more bytes (n at most kCapacity), making it by handing the buffer on.
    char *room(size_t n) {
        if (kCapacity - used_ < n) drain();
        return buffer_.get() + used_;
    }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void append(std::string_view text);
    void drain();

    // The separator and, in documents, the line break and indentation before a value.
    void prefix() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (hasMembers_.empty()) return;
        if (hasMembers_.back()) put(',');
        hasMembers_.back() = 1;
        if (document_) newlineAndIndent();
    }
    void open(char bracket) {
        prefix();
        put(bracket);
        hasMembers_.push_back(0);
    }
    void close(char bracket) {
        const bool had = hasMembers_.back() != 0;
        hasMembers_.pop_back();
        if (had && document_) newlineAndIndent();
        put(bracket);
        valueDone();
    }
    void literal(std::string_view text) {
        prefix();
        append(text);
        valueDone();
    }
    // A top-level value ends its line.
    void valueDone() {
        if (hasMembers_.empty()) put('\n');
    }
    void newlineAndIndent();
    void escaped(std::string_view text, bool bytesOutsideAscii);

    FILE *out_;
    bool document_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    std::vector<uint8_t> hasMembers_; // one per open object or array
    bool afterKey_ = false;
};
