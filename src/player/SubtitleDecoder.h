// The subtitle stage of the decoding core: the subtitle thread decodes bitmap subtitles into the
// subpicture queue (palettes turned to studio-range YCbCr); the display frees them in time.
#pragma once

#include <cstdint>

#include "player/VideoState.h"

void subtitle_thread(VideoState* is);

// RGBA palette entries (0xAARRGGBB) to AYCbCr of ITU-R BT.601 studio range, alpha kept.
void ConvertPaletteToYcbcr(uint32_t* palette, int count);
