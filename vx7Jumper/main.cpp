// vx7: started by the shell for each opened file of the player's types, by the browser
// control with a URL, and once by the installer. No window; always exits with 0.
#include "routing.h"

namespace {

constexpr RoutingDestinations kDestinations = {ProbeMedia, LaunchPreviousHandler, HandOffToPlayer,
                                               LaunchWindowsMediaPlayer, NotifyPlayerWithoutItem};

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    int count = 0;
    char **arguments = nullptr;
    SplitCommandLine(commandLine, &count, &arguments);
    RouteArguments(count, arguments, kDestinations);
    FreeArguments(count, arguments);
    return 0;
}
