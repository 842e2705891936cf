// Opening the decoder of one stream of an opened input with the core's options (frame threads
// chosen by FFmpeg, low resolution within the codec's bound, error concealment).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "player/VideoState.h"

// The opened decoder, or null (no decoder for the codec, or it refuses to open).
AVCodecContext* OpenStreamDecoder(const AVStream* st, const CoreOptions& opts);
