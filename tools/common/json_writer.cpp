/*
 * Builds JSON text in the writer's own buffer and hands it to the stream in blocks. Each write
 * asks room() for space, which drains the buffer when the text would not fit, so the returned
 * pointer must be used before the next call. escaped() copies runs of unchanged bytes whole and
 * breaks a run where a byte has to be rewritten.
 */
#include "json_writer.h"

#include "utf8_sequence.h"

void JsonWriter::drain() {
    if (used_ != 0) std::fwrite(buffer_.get(), 1, used_, out_);
    used_ = 0;
}

void JsonWriter::flush() {
    drain();
    std::fflush(out_);
}

void JsonWriter::append(std::string_view text) {
    // room() cannot give more than kCapacity bytes. What is already buffered goes out first, or
    // the long text would overtake it.
    if (text.size() > kCapacity) { // longer than the whole buffer: straight to the stream
        drain();
        std::fwrite(text.data(), 1, text.size(), out_);
        return;
    }
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
}

void JsonWriter::newlineAndIndent() {
    // close() pops its level before it comes here, so a closing bracket lines up with the line
    // that opened it.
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
            const size_t length = ::text::ValidUtf8SequenceLength(text.substr(i));
            if (length != 0) {
                // The loop's own ++i takes the last step, so a three-byte sequence adds 2 here and
                // stays in the run.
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
