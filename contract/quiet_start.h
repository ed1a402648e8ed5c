// The one way vx7, the installer and the control start a program: through the shell with
// verb "open", hidden, and with SEE_MASK_FLAG_NO_UI, so that a missing program raises no
// error dialog (setup must not stop in one, vx7 and the control show nothing). A null
// `parameters` passes none; an empty one passes an empty text: both stay as callers give
// them. The result is the shell's.
#pragma once

#include <windows.h>

#include <shellapi.h>

using ShellExecuteExFunction = BOOL(WINAPI *)(SHELLEXECUTEINFOW *info);

// Through `execute`, for a caller that loads shell32 itself.
BOOL StartQuietlyWith(ShellExecuteExFunction execute, const wchar_t *file, const wchar_t *parameters,
                      const wchar_t *directory) noexcept;

// Through shell32's ShellExecuteExW, imported by the caller.
inline BOOL StartQuietly(const wchar_t *file, const wchar_t *parameters, const wchar_t *directory) noexcept {
    return StartQuietlyWith(ShellExecuteExW, file, parameters, directory);
}
