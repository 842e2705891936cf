// The one way the player and the remuxer open a demuxer input: plain paths and URLs as they are,
// "vxfilm://" URLs through the engine (a custom I/O context over CVxFilmFile).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

// Like avformat_open_input: 0 with *ps set, or a negative error code with *ps null. For a
// vxfilm:// URL the call blocks until the film's header is there (posting buffering
// notifications on the decoding path) and fails when the URL names no live sink, the sink's
// film has no session, or its stop flag is set while waiting. A context passed in *ps is
// used (and freed on failure, as the library does). A film read through the engine may not make
// the demuxer open any further file or URL (its protocol whitelist is empty unless the caller
// set one).
int media_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options);

// Closes an input opened by media_open_input, freeing the engine reader, its I/O context and
// buffer when it was a vxfilm:// input; *ps becomes null. Null or an already null *ps is fine.
void media_close_input(AVFormatContext** ps);
