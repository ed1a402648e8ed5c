/*
 * Turns the text of a registration script into a tree of registry keys, then writes or removes
 * that tree through a table of callbacks, so no code here calls the registry itself. Text passes
 * through ExpandVariables, then ParseScript, where a parser with one token of lookahead pulls
 * tokens from a tokenizer. The resulting Script drives two recursive walks that share one growing
 * and shrinking path string. Parsing reports a ScriptError, while the walks return the callbacks'
 * status, with 0 for success. A failed write undoes itself by running the removal walk over the
 * same script.
 */
#include "registration_script.h"

#include <optional>

#include "ascii_case.h"

namespace rgs {

const char *ScriptErrorName(ScriptError error) {
    switch (error) {
    case ScriptError::None: return "none";
    case ScriptError::UnknownVariable: return "unknown variable";
    case ScriptError::UnterminatedQuote: return "unterminated quote";
    case ScriptError::UnbalancedBraces: return "unbalanced braces";
    case ScriptError::UnknownWord: return "unknown word";
    case ScriptError::UnexpectedToken: return "unexpected token";
    case ScriptError::TooDeep: return "nesting too deep";
    }
    return "?";
}

namespace {

constexpr bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

struct Token {
    // Into the script, or into the tokenizer's buffer for a quoted text whose doubled quotes
    // were made single; good until the next token is taken.
    std::u16string_view text;
    bool quoted = false;
    // Quoted text is never a keyword, so a key named val or NoRemove can be written in quotes.
    bool is(std::u16string_view word) const { return !quoted && text::EqualsIgnoringAsciiCase(text, word); }
};

// Splits the script into blank-separated words and quoted texts. Tokens are views, so that
// only names and texts the script keeps are copied.
class Tokenizer {
public:
    explicit Tokenizer(std::u16string_view text) : text_(text) {}

    // nullopt at the end of the text; error_ tells an unterminated quote.
    std::optional<Token> next() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return std::nullopt;
        Token token;
        if (text_[pos_] == u'\'') {
            token.quoted = true;
            const size_t start = ++pos_;
            bool unquoted = false; // a doubled quote was met: the text is in unquoted_
            while (true) {
                const size_t quote = text_.find(u'\'', pos_);
                if (quote == std::u16string_view::npos) {
                    pos_ = text_.size();
                    error_ = ScriptError::UnterminatedQuote;
                    return std::nullopt;
                }
                // Two quotes in a row stand for one in the text. For 'it''s' the first round
                // appends it' to the buffer and skips the second quote, and the next round finds
                // the closing quote and appends s, giving it's.
                if (quote + 1 < text_.size() && text_[quote + 1] == u'\'') {
                    if (!unquoted) unquoted_.clear();
                    unquoted_.append(text_.substr(pos_, quote + 1 - pos_)); // one of the two
                    unquoted = true;
                    pos_ = quote + 2;
                    continue;
                }
                if (unquoted) {
                    unquoted_.append(text_.substr(pos_, quote - pos_));
                    // This view points into a buffer that the next text with doubled quotes
                    // overwrites, so the parser copies a token's text before it advances.
                    token.text = unquoted_;
                } else {
                    token.text = text_.substr(start, quote - start);
                }
                pos_ = quote + 1;
                return token;
            }
        }
        // A bare word runs to the next blank, so braces and equals signs need blanks around them:
        // {a is one word and not a brace. A quote inside a word has no special meaning.
        const size_t start = pos_;
        while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
        token.text = text_.substr(start, pos_ - start);
        return token;
    }

    ScriptError error() const { return error_; }

private:
    std::u16string_view text_;
    size_t pos_ = 0;
    ScriptError error_ = ScriptError::None;
    std::u16string unquoted_;
};

class Parser {
public:
    // The first token is fetched here, so from the start current_ holds the token to be looked at,
    // or nothing at the end.
    explicit Parser(std::u16string_view text) : tokens_(text) { advance(); }

    ScriptError parse(Script &script) {
        while (current_) {
            RootBlock block{};
            if (!rootKey(block.root)) {
                fail(ScriptError::UnknownWord);
                return error_;
            }
            advance();
            if (!expectOpen()) return error_;
            if (!keyList(block.keys, 1)) return error_;
            script.roots.push_back(std::move(block));
        }
        // The loop also ends when the tokenizer stops at an unterminated quote between blocks,
        // which looks like the end of the text. Its own error tells the two apart.
        return tokens_.error();
    }

private:
    void advance() { current_ = tokens_.next(); }

    bool fail(ScriptError error) {
        // The first fault is kept, since those noted while unwinding would only follow from it.
        if (error_ == ScriptError::None) error_ = error;
        return false;
    }
    // At the end of the text: an open quote is the fault, else a missing brace.
    bool failAtEnd() {
        return fail(tokens_.error() != ScriptError::None ? tokens_.error() : ScriptError::UnbalancedBraces);
    }

    bool isBrace(std::u16string_view brace) const { return current_ && !current_->quoted && current_->text == brace; }

    bool rootKey(RootKey &root) const {
        if (current_->quoted) return false;
        for (const auto &entry : cecompat::kRootNames) {
            if (text::EqualsIgnoringAsciiCase(current_->text, entry.shortName) ||
                text::EqualsIgnoringAsciiCase(current_->text, entry.longName)) {
                root = entry.root;
                return true;
            }
        }
        return false;
    }

    bool expectOpen() {
        if (!current_) return failAtEnd();
        if (!isBrace(u"{")) return fail(isBrace(u"}") ? ScriptError::UnbalancedBraces : ScriptError::UnexpectedToken);
        advance();
        return true;
    }

    // Keys up to the closing brace, which is consumed.
    bool keyList(std::vector<Key> &keys, int depth) {
        if (depth > kMaxDepth) return fail(ScriptError::TooDeep);
        while (true) {
            if (!current_) return failAtEnd();
            if (isBrace(u"}")) {
                advance();
                return true;
            }
            Key key;
            if (!keyEntry(key, depth)) return false;
            keys.push_back(std::move(key));
        }
    }

    // = s 'text'
    bool stringAssignment(std::u16string &text) {
        if (!current_) return failAtEnd();
        if (!current_->is(u"=")) return fail(ScriptError::UnexpectedToken);
        advance();
        if (!current_) return failAtEnd();
        if (!current_->is(u"s")) return fail(ScriptError::UnknownWord);
        advance();
        if (!current_) return failAtEnd();
        // After s comes any token, even a bare keyword, except an unquoted brace, which would mean
        // that the text is missing.
        if (!current_->quoted && (current_->text == u"{" || current_->text == u"}")) {
            return fail(ScriptError::UnexpectedToken);
        }
        text = current_->text;
        advance();
        return true;
    }

    bool name(std::u16string &out) {
        if (!current_) return failAtEnd();
        // Bare words with a meaning in the grammar are refused as names, while quoted ones pass.
        // This catches a missing name: in val = s 'x' the equals sign stands where the name should
        // be.
        if (!current_->quoted) {
            if (current_->text == u"}") return fail(ScriptError::UnbalancedBraces);
            if (current_->text == u"{" || current_->text == u"=" || current_->is(u"val") || current_->is(u"NoRemove") ||
                current_->is(u"ForceRemove")) {
                return fail(ScriptError::UnexpectedToken);
            }
            if (current_->is(u"Delete")) return fail(ScriptError::UnknownWord);
        }
        out = current_->text;
        advance();
        return true;
    }

    bool keyEntry(Key &key, int depth) {
        // One mark is allowed. In NoRemove ForceRemove X the second word reaches name() and is
        // refused there, so a parsed key does not carry both.
        if (current_->is(u"NoRemove")) {
            key.noRemove = true;
            advance();
        } else if (current_->is(u"ForceRemove")) {
            key.forceRemove = true;
            advance();
        }
        if (!name(key.name)) return false;
        if (current_ && current_->is(u"=")) {
            key.hasDefault = true;
            if (!stringAssignment(key.defaultText)) return false;
        }
        // A key without a block is complete here, and the token at hand is left for the caller,
        // which takes it as the next key or as its own closing brace.
        if (!isBrace(u"{")) return true;
        advance();
        // A key at kMaxDepth may stand but may not open a block. This bounds the recursion here
        // and, for parsed scripts, in WriteKey and RemoveKey.
        if (depth + 1 > kMaxDepth) return fail(ScriptError::TooDeep);
        while (true) {
            if (!current_) return failAtEnd();
            if (isBrace(u"}")) {
                advance();
                return true;
            }
            if (current_->is(u"val")) {
                advance();
                NamedValue value;
                if (!name(value.name) || !stringAssignment(value.text)) return false;
                key.values.push_back(std::move(value));
                continue;
            }
            Key subkey;
            if (!keyEntry(subkey, depth + 1)) return false;
            key.subkeys.push_back(std::move(subkey));
        }
    }

    Tokenizer tokens_;
    std::optional<Token> current_;
    ScriptError error_ = ScriptError::None;
};

// The path of the key at hand below its root, in one buffer for a whole walk: a key's name
// is appended on the way down and cut off again on the way back up.
class PathPart {
public:
    // The old length is noted before anything is appended, and the destructor cuts back to it on
    // every way out. Software with Classes added becomes Software\Classes, then 8 characters
    // again. The separator is left out directly below the root.
    PathPart(std::u16string &path, std::u16string_view name) : path_(path), parentLength_(path.size()) {
        if (!path.empty()) path.push_back(u'\\');
        path.append(name);
    }
    ~PathPart() { path_.resize(parentLength_); }
    PathPart(const PathPart &) = delete;
    PathPart &operator=(const PathPart &) = delete;

private:
    std::u16string &path_;
    size_t parentLength_;
};

long RemoveKey(const Key &key, RootKey root, std::u16string &path, const RegistryOperations &reg) {
    const PathPart part(path, key.name);
    // A ForceRemove key goes with its whole contents, whatever else has been put there, so its
    // subkeys in the script need no visit.
    if (key.forceRemove && !key.noRemove) return reg.deleteTree(reg.context, root, path);
    if (!reg.keyExists(reg.context, root, path)) return 0;
    long first = 0;
    auto note = [&first](long status) {
        // Removal carries on after a failure to clear as much as it can, and the first failure is
        // what gets returned.
        if (first == 0) first = status;
    };
    // Children go before their parent, because deleteKeyIfLeaf leaves a key alone while it still
    // has subkeys.
    for (const auto &subkey : key.subkeys) note(RemoveKey(subkey, root, path, reg));
    for (const auto &value : key.values) note(reg.deleteValue(reg.context, root, path, value.name));
    if (!key.noRemove) note(reg.deleteKeyIfLeaf(reg.context, root, path));
    return first;
}

long WriteKey(const Key &key, RootKey root, std::u16string &path, const RegistryOperations &reg) {
    const PathPart part(path, key.name);
    long status = 0;
    // ForceRemove also applies on writing: the old tree is deleted first, so the key holds nothing
    // from an earlier registration. From here on each step runs only if the ones before it
    // succeeded.
    if (key.forceRemove) status = reg.deleteTree(reg.context, root, path);
    if (status == 0) status = reg.createKey(reg.context, root, path);
    if (status == 0 && key.hasDefault) status = reg.setString(reg.context, root, path, u"", key.defaultText);
    for (size_t i = 0; status == 0 && i < key.values.size(); ++i) {
        status = reg.setString(reg.context, root, path, key.values[i].name, key.values[i].text);
    }
    for (size_t i = 0; status == 0 && i < key.subkeys.size(); ++i) {
        status = WriteKey(key.subkeys[i], root, path, reg);
    }
    return status;
}

} // namespace

ScriptError ExpandVariables(std::u16string_view text, std::span<const Replacement> replacements,
                            std::u16string &expanded) {
    expanded.clear();
    expanded.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t percent = text.find(u'%', pos);
        if (percent == std::u16string_view::npos) {
            expanded.append(text.substr(pos));
            break;
        }
        expanded.append(text.substr(pos, percent - pos));
        const size_t close = text.find(u'%', percent + 1);
        // A percent sign with no partner is an error and not plain text. A literal one is written
        // twice, so 100%% comes out as 100%.
        if (close == std::u16string_view::npos) return ScriptError::UnknownVariable;
        const std::u16string_view name = text.substr(percent + 1, close - percent - 1);
        pos = close + 1;
        if (name.empty()) {
            expanded.push_back(u'%');
            continue;
        }
        const Replacement *found = nullptr;
        for (const auto &replacement : replacements) {
            if (text::EqualsIgnoringAsciiCase(replacement.name, name)) {
                found = &replacement;
                break;
            }
        }
        if (found == nullptr) return ScriptError::UnknownVariable;
        // Scanning goes on after the closing percent sign of the script, so a percent sign inside
        // an inserted value is copied as it is and not expanded again.
        expanded.append(found->value);
    }
    return ScriptError::None;
}

ScriptError ParseScript(std::u16string_view text, Script &script) {
    script.roots.clear();
    Parser parser(text);
    const ScriptError error = parser.parse(script);
    // A failed parse leaves no roots, so the blocks read before the fault cannot be registered by
    // mistake.
    if (error != ScriptError::None) script.roots.clear();
    return error;
}

long RegisterScript(const Script &script, const RegistryOperations &registry) {
    std::u16string path;
    for (const auto &block : script.roots) {
        for (const auto &key : block.keys) {
            const long status = WriteKey(key, block.root, path, registry);
            if (status != 0) {
                // The whole script is removed and not just the part written. Keys that were never
                // reached are absent and count as done, unless they stood there before. The status
                // of the removal is dropped in favour of the failure that caused it.
                UnregisterScript(script, registry);
                return status;
            }
        }
    }
    return 0;
}

long UnregisterScript(const Script &script, const RegistryOperations &registry) {
    long first = 0;
    std::u16string path;
    for (const auto &block : script.roots) {
        for (const auto &key : block.keys) {
            const long status = RemoveKey(key, block.root, path, registry);
            // One failing key does not stop the others, and the first failure is reported at the
            // end.
            if (first == 0) first = status;
        }
    }
    return first;
}

} // namespace rgs
