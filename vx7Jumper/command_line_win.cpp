#include <memory>
#include <new>
#include <string_view>

#include "command_line.h"
#include "routing.h"
#include "wide_bridge.h"

namespace {

// UTF-8 copy of a UTF-16 text, without exceptions: `bytes` is null when memory fails.
struct Utf8Copy {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
};

Utf8Copy Utf8Of(std::wstring_view wide) {
    Utf8Copy copy;
    const size_t size = text::ConvertUtf16ToUtf8(text::AsUtf16(wide), {});
    if (size == text::kUnconvertible) return copy;
    copy.bytes.reset(new (std::nothrow) char[size + 1]);
    if (!copy.bytes) return copy;
    text::ConvertUtf16ToUtf8(text::AsUtf16(wide), {copy.bytes.get(), size});
    copy.size = size;
    return copy;
}

} // namespace

void SplitCommandLine(const wchar_t *commandLine, int *count, char ***arguments) {
    *count = 0;
    *arguments = nullptr;

    wchar_t modulePath[520] = {};
    GetModuleFileNameW(nullptr, modulePath, 512);
    const Utf8Copy self = Utf8Of(modulePath);
    // Without element 0 the items would shift by one: keep none of them (the run then acts
    // as one without items) rather than misroute them.
    if (!self.bytes || !AppendArgument({self.bytes.get(), self.size}, count, arguments, kProcessArgumentHeap)) return;

    const Utf8Copy line = Utf8Of(commandLine ? commandLine : L"");
    if (line.bytes) SplitArgumentText({line.bytes.get(), line.size}, count, arguments, kProcessArgumentHeap);
}

void FreeArguments(int count, char **arguments) { FreeArgumentVector(count, arguments, kProcessArgumentHeap); }
