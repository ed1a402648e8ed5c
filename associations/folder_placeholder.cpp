/*
 * Finds the first bracketed placeholder in a value, asks the caller's lookup for its folder and
 * joins that folder with the text on both sides.
 */
#include "folder_placeholder.h"

#include <array>

namespace {

// The closing brackets belong to the text, so a longer name such as "MUSICAL]]" does not match
// "MUSIC]]".
struct PlaceholderName {
    std::u16string_view text; // as it follows "[["
    FolderPlaceholder placeholder;
};

constexpr std::array<PlaceholderName, 4> kPlaceholders = {{
    {u"PICTURES]]", FolderPlaceholder::Pictures},
    {u"MUSIC]]", FolderPlaceholder::Music},
    {u"VIDEO]]", FolderPlaceholder::Video},
    {u"INSTALLDIR]]", FolderPlaceholder::InstallDir},
}};

constexpr std::u16string_view kOpen = u"[[";
constexpr std::u16string_view kClose = u"]]";

} // namespace

std::u16string ExpandFolderPlaceholderWith(std::u16string_view value, FolderLookup folderOf) {
    size_t open = value.find(kOpen);
    if (open == std::u16string_view::npos) return std::u16string(value);
    size_t close = value.find(kClose, open + kOpen.size());
    if (close == std::u16string_view::npos) return std::u16string(value);

    // Runs to the end of the value, past the brackets that the table's texts include.
    std::u16string_view name = value.substr(open + kOpen.size());
    std::u16string folder;
    for (const PlaceholderName &known : kPlaceholders) {
        if (name.starts_with(known.text)) {
            folder = folderOf(known.placeholder);
            break;
        }
    }
    // An unknown name left the folder empty, so it takes this path too.
    if (name.starts_with(u"DOCS") || folder.empty()) folder = folderOf(FolderPlaceholder::Documents);

    // In `"[[INSTALLDIR]]\vx7.exe"`, open is 1 and close is 13: the opening quote stays in front,
    // and the rest resumes at 15 with the backslash.
    const std::u16string_view before = value.substr(0, open), after = value.substr(close + kClose.size());
    std::u16string expanded;
    expanded.reserve(before.size() + folder.size() + after.size()); // one block, not one per part
    expanded.append(before).append(folder).append(after);
    return expanded;
}
