// Wiping secrets: passwords and keys are overwritten with zeros when their
// owner is done with them, at exit and from the break handler.
#pragma once

#include <stddef.h>

// Overwrites `size` bytes with zeros in a way the compiler cannot drop:
// plain volatile stores, so it is also async-signal-safe.
void WipeMemory(void* data, size_t size);
