#include "folder_placeholder.h"

#include <array>

namespace {

struct PlaceholderName {
    std::wstring_view text; // as it follows "[["
    FolderPlaceholder placeholder;
};

constexpr std::array<PlaceholderName, 4> kPlaceholders = {{
    {L"PICTURES]]", FolderPlaceholder::Pictures},
    {L"MUSIC]]", FolderPlaceholder::Music},
    {L"VIDEO]]", FolderPlaceholder::Video},
    {L"INSTALLDIR]]", FolderPlaceholder::InstallDir},
}};

constexpr std::wstring_view kOpen = L"[[";
constexpr std::wstring_view kClose = L"]]";

} // namespace

std::wstring ExpandFolderPlaceholderWith(std::wstring_view value, FolderLookup folderOf) {
    size_t open = value.find(kOpen);
    if (open == std::wstring_view::npos) return std::wstring(value);
    size_t close = value.find(kClose, open + kOpen.size());
    if (close == std::wstring_view::npos) return std::wstring(value);

    std::wstring_view name = value.substr(open + kOpen.size());
    std::wstring folder;
    for (const PlaceholderName &known : kPlaceholders) {
        if (name.starts_with(known.text)) {
            folder = folderOf(known.placeholder);
            break;
        }
    }
    if (name.starts_with(L"DOCS") || folder.empty()) folder = folderOf(FolderPlaceholder::Documents);

    std::wstring expanded(value.substr(0, open));
    expanded.append(folder).append(value.substr(close + kClose.size()));
    return expanded;
}
