#include "command_line.h"
#include "routing.h"
#include "wide_text.h"

void SplitCommandLine(const wchar_t *commandLine, int *count, char ***arguments) {
    *count = 0;
    *arguments = nullptr;

    wchar_t modulePath[520] = {};
    GetModuleFileNameW(nullptr, modulePath, 512);
    Utf8Text self(NewUtf8FromWide(modulePath));
    // Without element 0 the items would shift by one: keep none of them (the run then acts
    // as one without items) rather than misroute them.
    if (!self || !AppendArgument(self.get(), count, arguments, kProcessArgumentHeap)) return;

    Utf8Text text(NewUtf8FromWide(commandLine ? commandLine : L""));
    if (text) SplitArgumentText(text.get(), count, arguments, kProcessArgumentHeap);
}

void FreeArguments(int count, char **arguments) { FreeArgumentVector(count, arguments, kProcessArgumentHeap); }
