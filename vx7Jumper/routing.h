// vx7: routes each file or URL of its command line to the player, the type's former
// handler or Windows Media Player. The loop and the per-item rules are portable; the
// destinations are Win32 operations (declared below for _WIN32 builds).
#pragma once

#include <cstdint>
#include <string_view>

// Where an item can go. The program entry fills this with the Win32 operations;
// tests fill it with recorders.
struct RoutingDestinations {
    bool (*probeMedia)(const char *item);            // true: the player should get it
    bool (*launchPreviousHandler)(const char *item); // true: the former handler was started
    void (*handOffToPlayer)(const char *item);
    void (*launchWindowsMediaPlayer)(const char *item);
    void (*notifyPlayerWithoutItem)(); // nothing to route at all
};

// True for an item that holds "://" anywhere.
bool IsUrl(std::string_view item);

// The text from the item's last "." to its end (a folder's dot counts too); empty when
// there is no dot.
std::string_view ExtensionOf(std::string_view item);

// ".jpg", ".png", ".wmv", ".wma", ".asf", ignoring ASCII case.
bool IsWindowsMediaPlayerExtension(std::string_view extension);

// Routes one item (not an option) to exactly one destination.
void RouteItem(const char *item, const RoutingDestinations &to);

// Routes arguments[1..count-1] in order (options, beginning with "-", are skipped); with
// no item at all, calls notifyPlayerWithoutItem. Returns the number of items.
int RouteArguments(int count, char **arguments, const RoutingDestinations &to);

#ifdef _WIN32
#include <windows.h>

void SplitCommandLine(const wchar_t *commandLine, int *count, char ***arguments);
void FreeArguments(int count, char **arguments);
// The player gets the file unless the probe finds content it lacks (also when the file
// cannot be opened or read).
bool ProbeMedia(const char *item);
// The probe's reader over an open file: `position` is where the handle is believed to be.
struct ProbeFile {
    HANDLE handle;
    uint64_t position;
};
int ProbeRead(void *readRefcon, void *buffer, uint64_t offset, uint32_t size); // 0 or -49
int ProbeAlloc(void *allocRefcon, int zeroFill, uint32_t size, void **block);  // 0 or -1
void ProbeFree(void *allocRefcon, void *block);
bool LaunchPreviousHandler(const char *item);
void HandOffToPlayer(const char *item);
void LaunchPlayer(const char *item); // null: no item
void LaunchWindowsMediaPlayer(const char *item);
// No item on the command line: "ZemOpenFiles" to the utility window, or start the player.
void NotifyPlayerWithoutItem();
#endif
