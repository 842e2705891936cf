// media_probe: opens an input the way the player does (vxfilm:// through the engine) and
// prints its container, duration and streams; the command-line peer's --probe uses it.
#pragma once

#include <cstdio>

// 0 after printing, or the negative error code of the open or the stream probe (with a line
// on standard error).
int media_probe(const char* url, FILE* out);
