#include "routing.h"

// Until the media probe is built every local file is taken as playable, which is also
// the answer for a file that cannot be examined.
bool ProbeMedia(const char *) { return true; }
