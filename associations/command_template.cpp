/*
 * Cuts a command line at the first "%1" behind its executable, puts a file's text in that place,
 * and tells whether the executable is vx7. The split copies nothing: its three parts are views
 * into the caller's template, which must outlive them until the parameters have been built as a
 * string of their own.
 */
#include "command_template.h"

#include "ascii_case.h"

namespace {

constexpr std::u16string_view kItemMarker = u"%1";

} // namespace

// With `"C:\a.exe" /p "%1" /q` the executable is `"C:\a.exe"`, beforeItem is `/p "` and afterItem
// is `" /q`, so the quotes around the item survive in the two parts.
bool SplitCommandTemplate(std::u16string_view commandTemplate, CommandTemplateParts *parts) {
    size_t executableEnd = 0; // one past the executable
    size_t remainderStart = 0;
    if (!commandTemplate.empty() && commandTemplate.front() == u'"') {
        size_t closing = commandTemplate.find(u'"', 1);
        if (closing == std::u16string_view::npos) return false;
        // The executable ends at its closing quote even when no blank follows it.
        executableEnd = closing + 1;
        remainderStart = closing + 1;
    } else {
        size_t blank = commandTemplate.find(u' ');
        if (blank == std::u16string_view::npos) return false;
        executableEnd = blank;
        remainderStart = blank;
    }
    std::u16string_view remainder = commandTemplate.substr(remainderStart);
    // The search starts behind the executable, so a "%1" inside its path does not count.
    size_t marker = remainder.find(kItemMarker);
    if (marker == std::u16string_view::npos) return false;
    size_t blanks = remainder.find_first_not_of(u' ');
    if (blanks > marker) blanks = marker; // "%1" itself is never a blank

    parts->executable = commandTemplate.substr(0, executableEnd);
    parts->beforeItem = remainder.substr(blanks, marker - blanks);
    parts->afterItem = remainder.substr(marker + kItemMarker.size());
    return true;
}

std::u16string FillCommandTemplate(const CommandTemplateParts &parts, std::u16string_view item) {
    std::u16string parameters;
    parameters.reserve(parts.beforeItem.size() + item.size() + parts.afterItem.size());
    // A further "%1" in afterItem, or one in the item itself, stays as literal text.
    parameters.append(parts.beforeItem).append(item).append(parts.afterItem);
    return parameters;
}

bool ExecutableIsVx7(std::u16string_view executable) {
    // A lone quote is both front and back; without the length test, size() - 2 would wrap.
    if (executable.size() >= 2 && executable.front() == u'"' && executable.back() == u'"')
        executable = executable.substr(1, executable.size() - 2);
    size_t separator = executable.find_last_of(u"\\/");
    std::u16string_view fileName =
        separator == std::u16string_view::npos ? executable : executable.substr(separator + 1);
    // The file system drops trailing dots and blanks, and the shell adds ".exe" to a name
    // without it: "vx7", "vx7.exe." and "VX7.EXE " all start vx7.exe.
    const size_t kept = fileName.find_last_not_of(u". ");
    fileName = kept == std::u16string_view::npos ? std::u16string_view() : fileName.substr(0, kept + 1);
    constexpr std::u16string_view kProgramExtension = u".exe";
    // Trimming comes first, so that "vx7.exe." ends in the extension here. One extension is
    // removed at most: "vx7.exe.exe" leaves "vx7.exe", which is no match.
    if (fileName.size() >= kProgramExtension.size() &&
        text::EqualsIgnoringAsciiCase(fileName.substr(fileName.size() - kProgramExtension.size()), kProgramExtension))
        fileName.remove_suffix(kProgramExtension.size());
    return text::EqualsIgnoringAsciiCase(fileName, u"vx7");
}
