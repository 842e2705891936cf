// HttpByteRange: the one byte range of an HTTP "Range" header over a resource of known size,
// as the local HTTP server answers it for films it serves through the engine.
#pragma once

// Reads "bytes=FIRST-[LAST]" or "bytes=-SUFFIX" (one range; anything after it is ignored) over
// size bytes. 1 with the first and last byte (0 <= first <= last < size); 0 when the header is
// absent or not a usable range (the whole resource is answered); -1 when the range starts at or
// past the end (416).
int ParseHttpByteRange(const char* header, long long size, long long* first, long long* last);
