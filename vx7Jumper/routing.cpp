/*
 * Picks a destination for each command-line item by tests in a fixed order: URL, probe, former
 * handler, extension. The first that settles it ends the search, and the callbacks in `to` do the
 * actual opening.
 */
#include "routing.h"

#include <array>

#include "ascii_case.h"

namespace {

constexpr std::array<std::string_view, 5> kWindowsMediaPlayerExtensions = {".jpg", ".png", ".wmv", ".wma", ".asf"};

} // namespace

bool IsUrl(std::string_view item) { return item.find("://") != std::string_view::npos; }

std::string_view ExtensionOf(std::string_view item) {
    // For `a.b/c` this gives `.b/c`, which matches no known extension.
    size_t dot = item.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : item.substr(dot);
}

bool IsWindowsMediaPlayerExtension(std::string_view extension) {
    for (std::string_view known : kWindowsMediaPlayerExtensions)
        if (text::EqualsIgnoringAsciiCase(extension, known)) return true;
    return false;
}

void RouteItem(const char *item, const RoutingDestinations &to) {
    // The URL test comes first, so a URL is never probed as a file.
    if (IsUrl(item) || to.probeMedia(item)) {
        to.handOffToPlayer(item);
        return;
    }
    if (to.launchPreviousHandler(item)) return;
    if (IsWindowsMediaPlayerExtension(ExtensionOf(item))) to.launchWindowsMediaPlayer(item);
    else to.handOffToPlayer(item);
}

int RouteArguments(int count, char **arguments, const RoutingDestinations &to) {
    int items = 0;
    for (int i = 1; i < count; ++i) {
        const char *argument = arguments[i];
        // An empty argument is no option: its first character is NUL, so it is counted and routed.
        if (argument[0] == '-') continue;
        ++items;
        RouteItem(argument, to);
    }
    if (items == 0) to.notifyPlayerWithoutItem();
    return items;
}
