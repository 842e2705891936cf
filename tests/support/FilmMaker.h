// Films for tests, made by the ffmpeg program from its test pattern and a tone.
#pragma once

#include <string>

namespace testsupport {

// Makes folder/name, seconds long, 320x240 at 25 frames per second: MPEG-4 part 2 video and MP2
// audio (FLV: its own built-in codecs), so no optional encoder is needed; the container follows
// the name's extension. quality is ffmpeg's -q:v (2 best .. 31); picture is the test source
// (ffmpeg's "testsrc" with its running counter, or "smptebars", still colour bars whose frames
// compare). Empty path when ffmpeg is missing or fails.
std::string MakeFilm(const std::string& folder, const std::string& name, int seconds, const char* quality = "4",
                     const char* picture = "testsrc");

}  // namespace testsupport
