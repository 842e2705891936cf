// The video stage of the decoding core: the video thread decodes packets, drops frames that are
// already late, and converts each kept frame to RGB24 of its own size into the picture queue.
#pragma once

#include "player/VideoState.h"

// The video thread's body (started by the component open).
void video_thread(VideoState* is);

// Puts a decoded frame into the picture queue as RGB24 (waiting for a free slot); 0, or -1
// when the queue was aborted or the picture could not be made.
int queue_picture(VideoState* is, AVFrame* frame, double pts, int64_t pos, int serial);
