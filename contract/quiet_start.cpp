/*
 * Fills a zeroed SHELLEXECUTEINFOW for `execute`; as fMask lacks SEE_MASK_NOCLOSEPROCESS, no
 * process handle comes back to wait on or close.
 */
#include "quiet_start.h"

BOOL StartQuietlyWith(ShellExecuteExFunction execute, const wchar_t *file, const wchar_t *parameters,
                      const wchar_t *directory) noexcept {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = SW_HIDE;
    return execute(&info);
}
