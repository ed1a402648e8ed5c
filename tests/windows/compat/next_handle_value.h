// Leak checks for the compat tests.
#ifndef VX7_TESTS_NEXT_HANDLE_VALUE_H
#define VX7_TESTS_NEXT_HANDLE_VALUE_H

#include <windows.h>

// Handle values are given out lowest free first (Windows and Wine alike): while nothing
// leaks, the next new handle takes the same value as before.
inline HANDLE NextHandleValue() {
    const HANDLE probe = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::CloseHandle(probe);
    return probe;
}

#endif // VX7_TESTS_NEXT_HANDLE_VALUE_H
