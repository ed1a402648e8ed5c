// The tools' one AllocProc/FreeProc pair, on the C heap.
#pragma once

#include <cstdint>

// A zero-size request still gets a distinct block; no memory answers kProbeErrNoMemory (-1).
int HeapAllocProc(void *allocRefcon, int zeroFill, uint32_t size, void **block);
void HeapFreeProc(void *allocRefcon, void *block);
