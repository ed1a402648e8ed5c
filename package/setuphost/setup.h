// Installation and removal of a package, as the device's CAB installer does them.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace setuphost {

enum class Outcome {
    Done = 0,
    Usage = 1,
    BadPackage = 2,     // unreadable cabinet or malformed _setup.xml: nothing changed
    NoSetupLibrary = 3, // the setup library cannot be loaded: nothing changed
    Cancelled = 4,      // the setup library declined: nothing (more) changed
    NotInstalled = 5,   // removal of a package without a record
    Failures = 6,       // installed, but some folders, files, keys or values failed
};

// Install_Exit's failure counters, in its order: folders, files, keys, values, shortcuts.
enum Counter { kFailedFolders, kFailedFiles, kFailedKeys, kFailedValues, kFailedShortcuts, kCounterCount };
// Their names on the command line and in the host's report.
inline constexpr const wchar_t *kCounterNames[kCounterCount] = {L"folders", L"files", L"keys", L"values", L"shortcuts"};
// Failures are counted wide; Install_Exit takes WORDs, so each count is handed over
// saturated at 65,535 (a count that wrapped could read as no failure at all).
using FailureCount = std::uint64_t;
using FailureCounts = std::array<FailureCount, kCounterCount>;
using ForcedCounters = std::array<std::optional<FailureCount>, kCounterCount>;

constexpr WORD SaturatedCounter(FailureCount count) { return count < 0xFFFF ? static_cast<WORD>(count) : WORD{0xFFFF}; }

Outcome InstallPackage(const std::wstring &cabinet, const ForcedCounters &forced);
Outcome RemovePackage(const std::wstring &package);

} // namespace setuphost
