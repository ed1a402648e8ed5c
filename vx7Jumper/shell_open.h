// Every program that vx7 starts (the player, Windows Media Player, a former handler) is
// started through the shell with verb "open" and SEE_MASK_FLAG_NO_UI: vx7 shows nothing,
// not even the shell's error for a missing program. The result is not examined.
#pragma once

void ShellOpen(const wchar_t *file, const wchar_t *parameters, const wchar_t *directory);
