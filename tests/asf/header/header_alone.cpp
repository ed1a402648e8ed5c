// asfdemuxer.h compiles alone as C++: this file includes nothing else.
#include "asfdemuxer.h"

int AsfDemuxerHeaderCompilesAsCxx() { return static_cast<int>(sizeof(ASFDemuxerRecord)) + errBadData; }
