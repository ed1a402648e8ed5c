// The nine file types that the player takes over, and the records written for each.
// Portable: the table and the loop guard are tested natively; text is UTF-16 (char16_t).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "product_contract.h"

struct VerbEntry {
    const char16_t *verb;   // key under Shell; null: the entry is skipped
    const char16_t *subkey; // key under the verb
    const char16_t *value;  // its default value, before placeholder expansion
};

struct FileTypeRow {
    const char16_t *extension;       // with its dot
    const char16_t *secondExtension; // or null
    const char16_t *contentType;
    const char16_t *className; // always begins with "vx7"
    const char16_t *description;
    uint32_t editFlags;
    const char16_t *perceivedType; // or null: not written
    std::array<VerbEntry, 3> verbs;
};

inline constexpr uint32_t kOpenIsSafe = 0x10000; // the shell's FTA_OpenIsSafe
inline constexpr char16_t kVx7Command[] = u"\"[[INSTALLDIR]]\\vx7.exe\" \"%1\"";

constexpr std::array<VerbEntry, 3> Verbs(const char16_t *saveFolder) {
    return {{{u"DRMOpen", u"Command", kVx7Command},
             {u"Open", u"Command", kVx7Command},
             {u"Save", u"Save Location", saveFolder}}};
}

// Registration and restoration walk it from the first row to the last.
inline constexpr std::array<FileTypeRow, 9> FileTypeTable = {{
    {u".mp3", u".mp3-drm", u"audio/mp3", u"vx7mp3file", u"MP3 File", kOpenIsSafe, u"audio", Verbs(u"[[MUSIC]]")},
    {u".m4a", nullptr, u"audio/mp4", u"vx7m4afile", u"MP4 Audio", kOpenIsSafe, u"audio", Verbs(u"[[MUSIC]]")},
    {u".aa", nullptr, u"audio/audible", u"vx7aafile", u"Audible File", kOpenIsSafe, u"audio", Verbs(u"[[MUSIC]]")},
    {u".mp4", nullptr, u"video/mp4", u"vx7mp4file", u"MP4 Video", kOpenIsSafe, u"video", Verbs(u"[[VIDEO]]")},
    {u".flv", nullptr, u"video/flv", u"vx7flvfile", u"Flash Video", kOpenIsSafe, u"video", Verbs(u"[[VIDEO]]")},
    {u".mov", nullptr, u"video/quicktime", u"vx7movfile", u"QuickTime Movie", kOpenIsSafe, u"video",
     Verbs(u"[[VIDEO]]")},
    {u".xspf", nullptr, u"application/xspf", u"vx7xspffile", u"XSPF Playlist", kOpenIsSafe, nullptr,
     Verbs(u"[[DOCS]]")},
    {u".jpg", u".jpeg", u"image/jpeg", u"vx7jpgfile", u"JPEG Image", kOpenIsSafe, u"image", Verbs(u"[[PICTURES]]")},
    {u".png", nullptr, u"image/png", u"vx7pngfile", u"PNG Image", kOpenIsSafe, u"image", Verbs(u"[[PICTURES]]")},
}};

// True when `className` is one of the table's classes, ignoring case. Such a class is never
// recorded as the former class: the former handler would be vx7 itself.
bool IsTableClass(std::u16string_view className);
