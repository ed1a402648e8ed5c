// What vx7 relies on in the player, which lies outside this program.
#pragma once

inline constexpr wchar_t kPlayerMainTitle[] = L"Quillo Play";
inline constexpr wchar_t kPlayerAlternateTitle[] = L"Quillo Sorvane";
inline constexpr wchar_t kPlayerUtilityClass[] = L"lumivale-utils";
inline constexpr wchar_t kOpenFilesMessage[] = L"ZemOpenFiles";
inline constexpr wchar_t kOpenFilesQueue[] = L"vx7.openFiles.queue";
// Relative to the folder of vx7.exe.
inline constexpr wchar_t kPlayerExecutable[] = L"bin\\quillo.exe";
inline constexpr wchar_t kPlayerFolder[] = L"bin";
