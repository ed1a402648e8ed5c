// The nine file types that the player takes over, and the records written for each.
// Portable: the table and the loop guard are tested natively.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "product_contract.h"

struct VerbEntry {
    const wchar_t *verb;   // key under Shell; null: the entry is skipped
    const wchar_t *subkey; // key under the verb
    const wchar_t *value;  // its default value, before placeholder expansion
};

struct FileTypeRow {
    const wchar_t *extension;       // with its dot
    const wchar_t *secondExtension; // or null
    const wchar_t *contentType;
    const wchar_t *className; // always begins with "vx7"
    const wchar_t *description;
    uint32_t editFlags;
    const wchar_t *perceivedType; // or null: not written
    std::array<VerbEntry, 3> verbs;
};

inline constexpr uint32_t kOpenIsSafe = 0x10000; // the shell's FTA_OpenIsSafe
inline constexpr wchar_t kVx7Command[] = L"\"[[INSTALLDIR]]\\vx7.exe\" \"%1\"";

constexpr std::array<VerbEntry, 3> Verbs(const wchar_t *saveFolder) {
    return {{{L"DRMOpen", L"Command", kVx7Command}, {L"Open", L"Command", kVx7Command},
             {L"Save", L"Save Location", saveFolder}}};
}

// Registration and restoration walk it from the first row to the last.
inline constexpr std::array<FileTypeRow, 9> FileTypeTable = {{
    {L".mp3", L".mp3-drm", L"audio/mp3", L"vx7mp3file", L"MP3 File", kOpenIsSafe, L"audio", Verbs(L"[[MUSIC]]")},
    {L".m4a", nullptr, L"audio/mp4", L"vx7m4afile", L"MP4 Audio", kOpenIsSafe, L"audio", Verbs(L"[[MUSIC]]")},
    {L".aa", nullptr, L"audio/audible", L"vx7aafile", L"Audible File", kOpenIsSafe, L"audio", Verbs(L"[[MUSIC]]")},
    {L".mp4", nullptr, L"video/mp4", L"vx7mp4file", L"MP4 Video", kOpenIsSafe, L"video", Verbs(L"[[VIDEO]]")},
    {L".flv", nullptr, L"video/flv", L"vx7flvfile", L"Flash Video", kOpenIsSafe, L"video", Verbs(L"[[VIDEO]]")},
    {L".mov", nullptr, L"video/quicktime", L"vx7movfile", L"QuickTime Movie", kOpenIsSafe, L"video",
     Verbs(L"[[VIDEO]]")},
    {L".xspf", nullptr, L"application/xspf", L"vx7xspffile", L"XSPF Playlist", kOpenIsSafe, nullptr,
     Verbs(L"[[DOCS]]")},
    {L".jpg", L".jpeg", L"image/jpeg", L"vx7jpgfile", L"JPEG Image", kOpenIsSafe, L"image", Verbs(L"[[PICTURES]]")},
    {L".png", nullptr, L"image/png", L"vx7pngfile", L"PNG Image", kOpenIsSafe, L"image", Verbs(L"[[PICTURES]]")},
}};

// True when `className` is one of the table's classes, ignoring case. Such a class is never
// recorded as the former class: the former handler would be vx7 itself.
bool IsTableClass(std::wstring_view className);
