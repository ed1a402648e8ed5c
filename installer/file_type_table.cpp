/*
 * Looks a class name up by scanning the table's rows.
 */
#include "file_type_table.h"

#include "wide_ascii.h"

bool IsTableClass(std::wstring_view className) {
    for (const FileTypeRow &row : FileTypeTable)
        if (EqualsIgnoringAsciiCase(className, row.className)) return true;
    // An empty name ends here too.
    return false;
}
