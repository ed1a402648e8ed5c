/*
 * Writes JSON text to a FILE as the calls arrive, without building the document in memory. Keys
 * and values pass through prefix(), which works out the comma, newline and indentation from two
 * pieces of state: hasMembers_, a stack with one flag per open container, and afterKey_, set
 * between a key and its value. Begin and end calls therefore have to match. The string converters
 * at the end keep no state.
 */
#include "json_writer.h"

#include <cinttypes>

// Right after a key the value stays on the same line. Otherwise the second member of an outermost
// object gets a comma, a newline and two spaces, the first only the newline and spaces, and a
// top-level value nothing.
void JsonWriter::prefix() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasMembers_.empty()) return;
    if (hasMembers_.back()) std::fputc(',', out_);
    hasMembers_.back() = true;
    std::fputc('\n', out_);
    for (size_t i = 0; i < hasMembers_.size(); ++i) std::fputs("  ", out_);
}

void JsonWriter::key(std::string_view name) {
    prefix();
    quoted(name);
    std::fputs(": ", out_);
    afterKey_ = true;
}

void JsonWriter::open(char bracket) {
    prefix();
    std::fputc(bracket, out_);
    // Pushed after prefix(), so the bracket itself counts as a member of the parent container.
    hasMembers_.push_back(false);
}

void JsonWriter::close(char bracket) {
    // back() needs an open container. Popping before indenting lines the closing bracket up with
    // the line that opened it; an empty container stays together as {} or [].
    const bool had = hasMembers_.back();
    hasMembers_.pop_back();
    if (had) {
        std::fputc('\n', out_);
        for (size_t i = 0; i < hasMembers_.size(); ++i) std::fputs("  ", out_);
    }
    std::fputc(bracket, out_);
}

void JsonWriter::scalar(std::string_view text) {
    prefix();
    std::fwrite(text.data(), 1, text.size(), out_);
}

void JsonWriter::number(uint64_t v) {
    prefix();
    std::fprintf(out_, "%" PRIu64, v);
}

void JsonWriter::number(int64_t v) {
    prefix();
    std::fprintf(out_, "%" PRId64, v);
}

void JsonWriter::string(std::string_view utf8) {
    prefix();
    quoted(utf8);
}

void JsonWriter::quoted(std::string_view utf8) {
    std::fputc('"', out_);
    // unsigned char keeps UTF-8 bytes from 0x80 up out of the control-character test, so they go
    // out unchanged.
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': std::fputs("\\\"", out_); break;
        case '\\': std::fputs("\\\\", out_); break;
        case '\n': std::fputs("\\n", out_); break;
        case '\r': std::fputs("\\r", out_); break;
        case '\t': std::fputs("\\t", out_); break;
        default:
            if (c < 0x20) std::fprintf(out_, "\\u%04x", c);
            else std::fputc(c, out_);
        }
    }
    std::fputc('"', out_);
}

namespace {
// Picks the shortest form for the code point: 0x20AC gives E2 82 AC.
void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
} // namespace

std::string Utf16leToUtf8(const uint8_t *bytes, size_t maxBytes) {
    std::string out;
    const size_t units = maxBytes / 2;
    auto unit = [bytes](size_t i) { return static_cast<uint32_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit(i);
        if (u == 0) break;
        // The bound on i + 1 is tested before the next unit is read, so a high surrogate in the
        // last unit becomes U+FFFD without a read past maxBytes.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::string HexBytes(const uint8_t *bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string GuidText(const uint8_t *g) {
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}
