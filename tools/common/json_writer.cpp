#include "json_writer.h"

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when its first byte
// does not begin one (overlong forms, surrogates and values past U+10FFFF included).
size_t ValidSequence(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

} // namespace

void JsonWriter::drain() {
    if (used_ != 0) std::fwrite(buffer_.get(), 1, used_, out_);
    used_ = 0;
}

void JsonWriter::flush() {
    drain();
    std::fflush(out_);
}

void JsonWriter::append(std::string_view text) {
    if (text.size() > kCapacity) { // longer than the whole buffer: straight to the stream
        drain();
        std::fwrite(text.data(), 1, text.size(), out_);
        return;
    }
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
}

void JsonWriter::newlineAndIndent() {
    const size_t width = 2 * hasMembers_.size();
    char *p = room(width + 1);
    *p = '\n';
    std::memset(p + 1, ' ', width);
    used_ += width + 1;
}

void JsonWriter::string(std::string_view utf8) {
    prefix();
    escaped(utf8, false);
    valueDone();
}

void JsonWriter::textKey(std::string_view utf8) {
    prefix();
    escaped(utf8, false);
    put(':');
    if (document_) put(' ');
    afterKey_ = true;
}

void JsonWriter::byteString(std::string_view bytes) {
    prefix();
    escaped(bytes, true);
    valueDone();
}

void JsonWriter::escaped(std::string_view text, bool bytesOutsideAscii) {
    put('"');
    size_t plain = 0; // start of the run of bytes that go out as they are
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 && !bytesOutsideAscii) {
            // Valid UTF-8 goes out as it is; a byte that begins no valid sequence as U+FFFD.
            const size_t length = ValidSequence(text.substr(i));
            if (length != 0) {
                i += length - 1;
                continue;
            }
            append(text.substr(plain, i - plain));
            plain = i + 1;
            append("\xEF\xBF\xBD");
            continue;
        }
        const bool escape = c < 0x20 || c == '"' || c == '\\' || (bytesOutsideAscii && c >= 0x7F);
        if (!escape) continue;
        append(text.substr(plain, i - plain));
        plain = i + 1;
        const bool shortForm = !bytesOutsideAscii && (c == '\n' || c == '\r' || c == '\t');
        if (c == '"' || c == '\\') {
            put('\\');
            put(static_cast<char>(c));
        } else if (shortForm) {
            append(c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
        } else {
            char *p = room(6);
            used_ = static_cast<size_t>(fmt::format_to(p, FMT_COMPILE("\\u{:04x}"), c) - buffer_.get());
        }
    }
    append(text.substr(plain));
    put('"');
}
