// Extraction of a cabinet file through the system's own cabinet library (FDI).
#pragma once

#include <string>
#include <vector>

namespace setuphost {

// Extracts every file of `cabinet` under `destination` (a folder with a trailing
// backslash), creating the folders that the stored names need. Names that would leave
// the destination (rooted, with a drive, "..") are refused. Gives false with a reason
// when the cabinet cannot be read or a file cannot be written; `names` gets the stored
// names of the files written.
bool ExtractCabinet(const std::wstring &cabinet, const std::wstring &destination, std::vector<std::wstring> &names,
                    std::wstring &problem);

} // namespace setuphost
