#include "json_writer.h"

void JsonWriter::flush() {
    if (buffer_.size() != 0) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
    std::fflush(out_);
}

void JsonWriter::newlineAndIndent() {
    buffer_.push_back('\n');
    for (size_t i = 0; i < hasMembers_.size(); ++i) append("  ");
}

void JsonWriter::prefix() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasMembers_.empty()) return;
    if (hasMembers_.back()) buffer_.push_back(',');
    hasMembers_.back() = true;
    if (document_) newlineAndIndent();
}

void JsonWriter::valueDone() {
    if (!hasMembers_.empty()) return;
    buffer_.push_back('\n');
    if (buffer_.size() >= kFlushAt) {
        std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
        buffer_.clear();
    }
}

void JsonWriter::key(std::string_view name) {
    prefix();
    buffer_.push_back('"');
    append(name);
    append(document_ ? "\": " : "\":");
    afterKey_ = true;
}

void JsonWriter::open(char bracket) {
    prefix();
    buffer_.push_back(bracket);
    hasMembers_.push_back(false);
}

void JsonWriter::close(char bracket) {
    const bool had = hasMembers_.back();
    hasMembers_.pop_back();
    if (had && document_) newlineAndIndent();
    buffer_.push_back(bracket);
    valueDone();
}

void JsonWriter::literal(std::string_view text) {
    prefix();
    append(text);
    valueDone();
}

void JsonWriter::string(std::string_view utf8) {
    prefix();
    escaped(utf8, false);
    valueDone();
}

void JsonWriter::byteString(std::string_view bytes) {
    prefix();
    escaped(bytes, true);
    valueDone();
}

void JsonWriter::escaped(std::string_view text, bool bytesOutsideAscii) {
    buffer_.push_back('"');
    size_t plain = 0; // start of the run of bytes that go out as they are
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool escape = c < 0x20 || c == '"' || c == '\\' || (bytesOutsideAscii && c >= 0x7F);
        if (!escape) continue;
        append(text.substr(plain, i - plain));
        plain = i + 1;
        const bool shortForm = !bytesOutsideAscii && (c == '\n' || c == '\r' || c == '\t');
        if (c == '"' || c == '\\') {
            buffer_.push_back('\\');
            buffer_.push_back(static_cast<char>(c));
        } else if (shortForm) {
            append(c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
        } else {
            fmt::format_to(fmt::appender(buffer_), "\\u{:04x}", c);
        }
    }
    append(text.substr(plain));
    buffer_.push_back('"');
}
