// AudioRecorder: the audio tap for headless runs and tests: keeps what each pull of the audio
// device delivered (when, the film time of each stretch, the samples) and finds tones in it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "player/VideoState.h"

class AudioRecorder {
 public:
  struct Pull {
    double time;
    int len;
    int hw_buf_size;
    int bytes_per_sec;
    int channels;
    std::vector<AudioTapRecord::Segment> segments;
    std::vector<int16_t> samples;  // interleaved
  };

  // The tap to give the player (records on the audio thread).
  AudioTap Tap();

  std::vector<Pull> Pulls() const;
  size_t PullCount() const;
  void Clear();

  // When each sample of a pull is heard, by the core's own model of the device: the pull's first
  // byte one device buffer after the pull.
  static double HeardAt(const Pull& pull, int byte_offset);
  // The heard times of tone onsets: the first sample above threshold (of full scale 32767)
  // after at least gap seconds below it.
  static std::vector<double> ToneOnsets(const std::vector<Pull>& pulls, int threshold, double gap);
  // The same onsets as seconds of sound handed to the device before them: the device's own clock,
  // whenever its pulls came.
  static std::vector<double> ToneOnsetsInSoundPlayed(const std::vector<Pull>& pulls, int threshold, double gap);
  // The film time heard at time t (NAN when the device played silence then or had not begun).
  static double FilmTimeHeardAt(const std::vector<Pull>& pulls, double t);

 private:
  mutable std::mutex m_;
  std::vector<Pull> pulls_;
};
