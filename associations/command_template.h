// A former handler's open command, as the registry holds it: an executable (quoted or
// not), then words in which "%1" stands for the opened file. Portable: UTF-16 (char16_t).
#pragma once

#include <string>
#include <string_view>

struct CommandTemplateParts {
    std::u16string_view executable; // what to start, with its double quotes when quoted
    std::u16string_view beforeItem; // parameters up to "%1", blanks in front dropped
    std::u16string_view afterItem;  // parameters after "%1"
};

// Splits `commandTemplate`. False, with `parts` untouched, for a quoted executable with no
// closing quote, an unquoted one with no blank after it, or no "%1" after the executable.
bool SplitCommandTemplate(std::u16string_view commandTemplate, CommandTemplateParts *parts);

// The parameters: the words around "%1" with `item` in its place, unchanged (quotes come
// only from the template).
std::u16string FillCommandTemplate(const CommandTemplateParts &parts, std::u16string_view item);

// True when the executable's file name is vx7.exe (ignoring case), also spelled without
// ".exe" or with trailing dots and blanks: starting it on the file would hand the file
// straight back to the same route.
bool ExecutableIsVx7(std::u16string_view executable);
