/*
 * Answers by a linear scan that stops at the first matching class.
 */
#include "file_type_table.h"

#include "ascii_case.h"

bool IsTableClass(std::u16string_view className) {
    for (const FileTypeRow &row : FileTypeTable)
        if (text::EqualsIgnoringAsciiCase(className, row.className)) return true;
    return false;
}
