/*
 * Builds an argument vector one string at a time: the splitter finds where each argument begins
 * and ends, and the append copies it and grows the array. A zero count with a null array is a
 * valid start. One heap must serve a vector from first append to release.
 */
#include "command_line.h"

#include <cstdlib>
#include <cstring>

const ArgumentHeap kProcessArgumentHeap = {std::malloc, std::realloc, std::free};

namespace {

constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

bool AppendArgument(std::string_view text, int *count, char ***arguments, const ArgumentHeap &heap) {
    char *copy = static_cast<char *>(heap.allocate(text.size() + 1));
    if (!copy) return false;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';

    // The old array stays valid if this fails, so only the new copy has to be given back.
    auto **grown = static_cast<char **>(heap.resize(*arguments, sizeof(char *) * (static_cast<size_t>(*count) + 1)));
    if (!grown) {
        heap.release(copy);
        return false;
    }
    grown[*count] = copy;
    *arguments = grown;
    ++*count;
    return true;
}

void SplitArgumentText(std::string_view text, int *count, char ***arguments, const ArgumentHeap &heap) {
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

    size_t pos = 0;
    while (true) {
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        if (pos == text.size()) break;

        size_t begin, end;
        if (text[pos] == '"') {
            begin = pos + 1;
            end = text.find('"', begin);
            if (end == std::string_view::npos) end = text.size();
            // Resuming right behind the closing quote makes "a b"c two arguments, a b and c, and
            // "" an empty one.
            pos = end < text.size() ? end + 1 : end;
        } else {
            begin = pos;
            end = begin;
            while (end < text.size() && !IsSpace(text[end])) ++end;
            pos = end;
        }
        // A failed append leaves the count alone, so later arguments move down one index.
        AppendArgument(text.substr(begin, end - begin), count, arguments, heap);
    }
}

void FreeArgumentVector(int count, char **arguments, const ArgumentHeap &heap) {
    if (!arguments) return;
    for (int i = 0; i < count; ++i) heap.release(arguments[i]);
    heap.release(arguments);
}
