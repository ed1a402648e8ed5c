#include "routing.h"

// Until former handlers are looked up, none is known.
bool LaunchPreviousHandler(const char *) { return false; }
