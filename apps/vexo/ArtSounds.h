// The client's sound cues, made as tones at build time: "loaded_complete" (a download finished),
// "pull_sound" and "video_loaded" (the category page's pull to load more, and its new posters).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexo::art {

struct Cue {
  std::string name;                              // the file is <name>.wav
  std::vector<std::pair<double, double>> notes;  // (frequency in Hz, seconds)
  double decay;                                  // per second
  double level;                                  // peak, 0..1
};

const std::vector<Cue>& cues();

// A RIFF/WAVE file of 16-bit mono PCM samples.
std::string wavBytes(const std::vector<int16_t>& samples, int rate);

// Writes every cue into folder; the names written go to written. False when one fails.
bool writeCues(const std::string& folder, std::vector<std::string>& written);

}  // namespace vexo::art
