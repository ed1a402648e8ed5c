// Splits arbitrary text as vx7's command line: no crash, every argument a piece of the
// input, nothing leaked (LeakSanitizer).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    int count = 0;
    char **arguments = nullptr;
    SplitArgumentText(text, &count, &arguments, kProcessArgumentHeap);
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        size_t length = std::strlen(arguments[i]);
        if (text.find(std::string_view(arguments[i], length)) == std::string_view::npos) std::abort();
        total += length;
    }
    if (total > size) std::abort();
    FreeArgumentVector(count, arguments, kProcessArgumentHeap);
    return 0;
}
