// Whether an MP4 segment's audio suits the system queue player: AAC main, AC-3 and MPEG-1
// audio (layers 1 to 3 at 32, 44.1 or 48 kHz) do not; anything else, or no audio, does.
#pragma once

// 1 suits, 0 not; 1 as well when the file cannot be read or described.
int AudioCodecSuitQT(const char* mp4Path);
