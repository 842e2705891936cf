// The demux stage of the decoding core: the read thread opens the input, picks and opens the
// streams, and feeds the packet queues within their bounds, carrying out seeks and pauses.
#pragma once

#include "player/VideoState.h"

// The read thread's body (started by stream_open).
void read_thread(VideoState* is);

// Opens the decoder (and for audio the output device; for video and subtitles their threads)
// of one stream: 0, or -1 with the stream left closed.
int stream_component_open(VideoState* is, int stream_index);
void stream_component_close(VideoState* is, int stream_index);
