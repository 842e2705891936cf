// The recording audio tap.
#include "player/AudioRecorder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The returned tap holds this, so the recorder must outlive every player that uses it.
AudioTap AudioRecorder::Tap() {
  return [this](const AudioTapRecord& r) {
    Pull p{r.time, r.len, r.hw_buf_size, r.bytes_per_sec, r.channels, r.segments, {}};
    // The samples are copied because r.data points into the device's own buffer. The copy is made
    // before the lock is taken, so readers hold up the audio thread only for the push.
    p.samples.resize(static_cast<size_t>(r.len) / 2);
    std::memcpy(p.samples.data(), r.data, p.samples.size() * 2);
    std::lock_guard<std::mutex> g(m_);
    pulls_.push_back(std::move(p));
  };
}

// Returns a copy, so the caller can analyse it while the audio thread goes on adding pulls.
std::vector<AudioRecorder::Pull> AudioRecorder::Pulls() const {
  std::lock_guard<std::mutex> g(m_);
  return pulls_;
}

size_t AudioRecorder::PullCount() const {
  std::lock_guard<std::mutex> g(m_);
  return pulls_.size();
}

void AudioRecorder::Clear() {
  std::lock_guard<std::mutex> g(m_);
  pulls_.clear();
}

double AudioRecorder::HeardAt(const Pull& pull, int byte_offset) {
  // With time 10.0, a 4096-byte device buffer and 176400 bytes per second, byte 0 is heard at
  // about 10.023 and byte 4096 at about 10.046.
  return pull.time + static_cast<double>(pull.hw_buf_size + byte_offset) / pull.bytes_per_sec;
}

namespace {

// Tone onsets (the first sample above threshold after at least gap seconds below it), each at
// the time at(pull, frame, seconds of sound in the pulls before) gives it.
template <typename TimeOf>
std::vector<double> Onsets(const std::vector<AudioRecorder::Pull>& pulls, int threshold, double gap, TimeOf at) {
  std::vector<double> onsets;
  // Far enough in the past that the first loud frame counts as an onset.
  double last_loud = -1e9;
  double played = 0;
  for (const AudioRecorder::Pull& p : pulls) {
    if (p.channels <= 0 || p.bytes_per_sec <= 0) continue;
    const size_t frames = p.samples.size() / static_cast<size_t>(p.channels);
    for (size_t i = 0; i < frames; ++i) {
      bool loud = false;
      for (int c = 0; c < p.channels; ++c)
        if (std::abs(static_cast<int>(p.samples[i * static_cast<size_t>(p.channels) + static_cast<size_t>(c)])) >
            threshold)
          loud = true;
      if (!loud) continue;
      const double t = at(p, i, played);
      if (t - last_loud > gap) onsets.push_back(t);
      // Moves on with every loud frame, so the gap runs from the end of a tone, also across pulls.
      // With gap 0.1 and a tone from 1.00 to 1.05, sound at 1.12 continues it and sound at 1.20 is
      // a new onset.
      last_loud = t;
    }
    played += static_cast<double>(frames) * 2.0 * p.channels / p.bytes_per_sec;
  }
  return onsets;
}

}  // namespace

std::vector<double> AudioRecorder::ToneOnsets(const std::vector<Pull>& pulls, int threshold, double gap) {
  return Onsets(pulls, threshold, gap, [](const Pull& p, size_t frame, double) {
    return HeardAt(p, static_cast<int>(frame * static_cast<size_t>(p.channels) * 2));
  });
}

std::vector<double> AudioRecorder::ToneOnsetsInSoundPlayed(const std::vector<Pull>& pulls, int threshold,
                                                           double gap) {
  return Onsets(pulls, threshold, gap, [](const Pull& p, size_t frame, double played) {
    return played + static_cast<double>(frame) * 2.0 * p.channels / p.bytes_per_sec;
  });
}

// Searches backwards for the latest pull, then the latest segment in it, that had begun to be
// heard by t.
double AudioRecorder::FilmTimeHeardAt(const std::vector<Pull>& pulls, double t) {
  for (auto it = pulls.rbegin(); it != pulls.rend(); ++it) {
    const Pull& p = *it;
    if (HeardAt(p, 0) > t) continue;
    for (auto s = p.segments.rbegin(); s != p.segments.rend(); ++s) {
      const double start = HeardAt(p, s->offset);
      if (start > t) continue;
      const double into = t - start;
      // The 5 ms of slack bridges small gaps between pulls. A 4096-byte segment at 176400 bytes
      // per second with film time 12.0, heard from 5.0, gives 12.01 for t = 5.01 but NAN for t =
      // 5.04.
      if (std::isnan(s->pts) || into > static_cast<double>(s->len) / p.bytes_per_sec + 0.005) return NAN;
      return s->pts + into;
    }
    return NAN;
  }
  return NAN;
}
