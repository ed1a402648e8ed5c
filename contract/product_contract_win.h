// The product's contract as Win32 calls take it: each text of product_contract.h as a
// terminated wchar_t constant with the same name, made from the one definition.
#pragma once

#include "product_contract.h"
#include "wide_bridge.h"

namespace contract::win {

using contract::kRegistryStringChars;
using contract::NamesPlayerClass;

// The `contract::` in each initializer is needed: inside this namespace the bare name would
// already mean the pointer being declared. These are pointers, not arrays, so sizeof gives a
// pointer's size and never the text's length.
inline constexpr const wchar_t *kProductKey = text::kWide<contract::kProductKey>;
inline constexpr const wchar_t *kInstallDirValue = text::kWide<contract::kInstallDirValue>;
inline constexpr const wchar_t *kRootPathValue = text::kWide<contract::kRootPathValue>;
inline constexpr const wchar_t *kVersionValue = text::kWide<contract::kVersionValue>;
inline constexpr const wchar_t *kPlayerMainTitle = text::kWide<contract::kPlayerMainTitle>;
inline constexpr const wchar_t *kPlayerAlternateTitle = text::kWide<contract::kPlayerAlternateTitle>;
inline constexpr const wchar_t *kPlayerUtilityClass = text::kWide<contract::kPlayerUtilityClass>;
inline constexpr const wchar_t *kOpenFilesMessage = text::kWide<contract::kOpenFilesMessage>;
inline constexpr const wchar_t *kOpenFilesQueue = text::kWide<contract::kOpenFilesQueue>;
inline constexpr const wchar_t *kPlayerExecutable = text::kWide<contract::kPlayerExecutable>;
inline constexpr const wchar_t *kPlayerFolder = text::kWide<contract::kPlayerFolder>;
// NamesPlayerClass compares with this mark by exact units: "vx7mp3file" passes, "VX7JPGFILE" does
// not, although the registry itself ignores case in key names.
inline constexpr const wchar_t *kPlayerClassMark = text::kWide<contract::kPlayerClassMark>;
// This record belongs to a table row's `extension` and the next one to its `secondExtension`, so
// the two are not interchangeable.
inline constexpr const wchar_t *kFormerClass = text::kWide<contract::kFormerClass>;
inline constexpr const wchar_t *kFormerSecondClass = text::kWide<contract::kFormerSecondClass>;

} // namespace contract::win
