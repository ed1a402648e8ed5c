#include "command_template.h"

#include "ascii_case.h"

namespace {

constexpr std::wstring_view kItemMarker = L"%1";

} // namespace

bool SplitCommandTemplate(std::wstring_view commandTemplate, CommandTemplateParts *parts) {
    size_t executableEnd = 0; // one past the executable
    size_t remainderStart = 0;
    if (!commandTemplate.empty() && commandTemplate.front() == L'"') {
        size_t closing = commandTemplate.find(L'"', 1);
        if (closing == std::wstring_view::npos) return false;
        // The executable ends at its closing quote even when no blank follows it.
        executableEnd = closing + 1;
        remainderStart = closing + 1;
    } else {
        size_t blank = commandTemplate.find(L' ');
        if (blank == std::wstring_view::npos) return false;
        executableEnd = blank;
        remainderStart = blank;
    }
    std::wstring_view remainder = commandTemplate.substr(remainderStart);
    size_t marker = remainder.find(kItemMarker);
    if (marker == std::wstring_view::npos) return false;
    size_t blanks = remainder.find_first_not_of(L' ');
    if (blanks > marker) blanks = marker; // "%1" itself is never a blank

    parts->executable = commandTemplate.substr(0, executableEnd);
    parts->beforeItem = remainder.substr(blanks, marker - blanks);
    parts->afterItem = remainder.substr(marker + kItemMarker.size());
    return true;
}

std::wstring FillCommandTemplate(const CommandTemplateParts &parts, std::wstring_view item) {
    std::wstring parameters;
    parameters.reserve(parts.beforeItem.size() + item.size() + parts.afterItem.size());
    parameters.append(parts.beforeItem).append(item).append(parts.afterItem);
    return parameters;
}

bool ExecutableIsVx7(std::wstring_view executable) {
    if (executable.size() >= 2 && executable.front() == L'"' && executable.back() == L'"')
        executable = executable.substr(1, executable.size() - 2);
    size_t separator = executable.find_last_of(L"\\/");
    std::wstring_view fileName = separator == std::wstring_view::npos ? executable : executable.substr(separator + 1);
    // The file system drops trailing dots and blanks, and the shell adds ".exe" to a name
    // without it: "vx7", "vx7.exe." and "VX7.EXE " all start vx7.exe.
    const size_t kept = fileName.find_last_not_of(L". ");
    fileName = kept == std::wstring_view::npos ? std::wstring_view() : fileName.substr(0, kept + 1);
    constexpr std::wstring_view kProgramExtension = L".exe";
    if (fileName.size() >= kProgramExtension.size() &&
        text::EqualsIgnoringAsciiCase(fileName.substr(fileName.size() - kProgramExtension.size()), kProgramExtension))
        fileName.remove_suffix(kProgramExtension.size());
    return text::EqualsIgnoringAsciiCase(fileName, L"vx7");
}
