#include "routing.h"

// Test build of vx7: the probe hands every file elsewhere, so that each item takes the
// road to its former handler, then Windows Media Player or the player.
bool ProbeMedia(const char *) { return false; }
