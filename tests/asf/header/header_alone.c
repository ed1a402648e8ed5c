/* asfdemuxer.h compiles alone as C: this file includes nothing else. */
#include "asfdemuxer.h"

int AsfDemuxerHeaderCompilesAsC(void) { return (int)sizeof(ASFDemuxerRecord) + errBadData; }
