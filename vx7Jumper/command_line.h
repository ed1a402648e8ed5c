// Splitting vx7's command line (already in UTF-8) into owned argument strings.
// Portable: the Win32 side only converts text and supplies element 0.
#pragma once

#include <cstddef>
#include <string_view>

// Where the argument vector's blocks come from; tests inject failures here.
struct ArgumentHeap {
    void *(*allocate)(size_t size);
    void *(*resize)(void *block, size_t size);
    void (*release)(void *block);
};

// The C runtime's heap.
extern const ArgumentHeap kProcessArgumentHeap;

// Appends a NUL-terminated copy of `text` as the last argument. Returns false, and
// leaves the vector as it was, when memory for it cannot be had.
bool AppendArgument(std::string_view text, int *count, char ***arguments, const ArgumentHeap &heap);

// Appends every argument of `text` (which ends at its end or its first NUL): white
// space (the C space class) separates arguments; a double quote opens a quoted
// argument that runs to the next double quote or the end of the text and ends
// there; elsewhere a double quote is an ordinary byte; there is no escape. An
// argument that cannot be built for want of memory is skipped.
void SplitArgumentText(std::string_view text, int *count, char ***arguments, const ArgumentHeap &heap);

// Releases the first `count` strings, then the array.
void FreeArgumentVector(int count, char **arguments, const ArgumentHeap &heap);
