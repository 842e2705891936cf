// The client's sound cues, made as tones: short 16-bit mono PCM wav files.
#include "ArtSounds.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ui/AtomicFile.h"

namespace vexo::art {

namespace {

constexpr int kRate = 22050;

struct Note {
  double frequency;  // Hz; 0 is a rest
  double seconds;
};

// Each note starts with a 5 ms rise and dies away exponentially, with a soft second harmonic.
std::vector<int16_t> render(const std::vector<Note>& notes, double decay, double level) {
  std::vector<int16_t> samples;
  for (const Note& n : notes) {
    const int count = static_cast<int>(n.seconds * kRate);
    for (int i = 0; i < count; ++i) {
      const double t = static_cast<double>(i) / kRate;
      double v = 0;
      if (n.frequency > 0) {
        const double envelope = std::min(1.0, t / 0.005) * std::exp(-decay * t);
        v = envelope * (std::sin(2 * M_PI * n.frequency * t) + 0.25 * std::sin(4 * M_PI * n.frequency * t)) / 1.25;
      }
      samples.push_back(static_cast<int16_t>(std::lround(v * level * 32767)));
    }
  }
  return samples;
}

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string wavBytes(const std::vector<int16_t>& samples, int rate) {
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, static_cast<uint32_t>(rate));
  put32(out, static_cast<uint32_t>(rate * 2));  // bytes per second
  put16(out, 2);                                // block align
  put16(out, 16);                               // bits per sample
  out += "data";
  put32(out, dataBytes);
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

const std::vector<Cue>& cues() {
  static const std::vector<Cue> kCues = {
      // The download-finished cue: a rising three-note chime.
      {"loaded_complete", {{523.25, 0.16}, {659.25, 0.16}, {783.99, 0.42}}, 6, 0.6},
      // Pull-to-load-more, when the pull passes the mark: one short tick.
      {"pull_sound", {{1318.5, 0.07}}, 40, 0.5},
      // More posters arrived: two quick notes.
      {"video_loaded", {{783.99, 0.09}, {1046.5, 0.18}}, 14, 0.5},
      // The numbered system tones the prompt page previews and the finished download sounds: our
      // platform has none of its own, so each is a cue of ours under "system-<number>".
      // 1315, the triple tone: three equal high notes.
      {"system-1315", {{1174.7, 0.11}, {0, 0.03}, {1174.7, 0.11}, {0, 0.03}, {1174.7, 0.2}}, 12, 0.5},
      // 1016, the whistle: a quick rise and a held top note.
      {"system-1016", {{880.0, 0.06}, {1174.7, 0.06}, {1568.0, 0.3}}, 8, 0.5},
      // 1006, the low-battery sound: two low notes.
      {"system-1006", {{392.0, 0.18}, {293.66, 0.3}}, 8, 0.5},
  };
  return kCues;
}

bool writeCues(const std::string& folder, std::vector<std::string>& written) {
  bool ok = true;
  for (const Cue& cue : cues()) {
    std::vector<Note> notes;
    for (const auto& [f, s] : cue.notes) notes.push_back({f, s});
    const std::string path = folder + "/" + cue.name + ".wav";
    const std::string bytes = wavBytes(render(notes, cue.decay, cue.level), kRate);
    if (ui::AtomicFile::write(path, bytes)) {
      written.push_back(cue.name + ".wav");
    } else {
      std::fprintf(stderr, "vexo-draw-resources: cannot write %s\n", path.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace vexo::art
