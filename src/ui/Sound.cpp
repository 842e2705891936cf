#include "ui/Sound.h"

#include <cstring>
#include <filesystem>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "ui/AtomicFile.h"
#include "ui/Bundle.h"

namespace ui {

namespace {

class DesktopSoundBackend : public SoundBackend {
 public:
  // The desktop has no numbered tones: the client's resources carry one cue of its own for each
  // number it uses ("system-<number>.wav"); any other number, and vibration, are silent.
  void playSystemSound(uint32_t id) override {
    const std::string path = SoundService::systemSoundFile(id);
    if (!path.empty()) playFile(path);
  }
  bool playFile(const std::string& path) override {
    for (const char* player : {"paplay", "aplay"}) {
      const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(player));
      if (exe.isEmpty()) continue;
      // No shell: the path is one argument whatever characters it holds.
      return QProcess::startDetached(exe, QStringList{QString::fromStdString(path)});
    }
    return false;
  }
};

std::mutex gSoundMutex;
std::shared_ptr<SoundBackend> gBackend;

std::shared_ptr<SoundBackend> backend() {
  std::lock_guard<std::mutex> lock(gSoundMutex);
  if (!gBackend) gBackend = std::make_shared<DesktopSoundBackend>();
  return gBackend;
}

bool isWav(const std::string& path) {
  auto head = AtomicFile::read(path, 64u << 20);
  return head && head->size() >= 12 && std::memcmp(head->data(), "RIFF", 4) == 0 &&
         std::memcmp(head->data() + 8, "WAVE", 4) == 0;
}

}  // namespace

void RecordingSoundBackend::playSystemSound(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_);
  events_.push_back(Event{true, id, {}});
}

bool RecordingSoundBackend::playFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_);
  events_.push_back(Event{false, 0, path});
  return true;
}

std::vector<RecordingSoundBackend::Event> RecordingSoundBackend::events() const {
  std::lock_guard<std::mutex> lock(m_);
  return events_;
}

void SoundService::playSystemSound(uint32_t id) { backend()->playSystemSound(id); }

std::string SoundService::systemSoundFile(uint32_t id) {
  if (id == kVibrate) return {};
  const std::string path = Bundle::main().pathForResource("system-" + std::to_string(id), "wav");
  if (path.empty() || !isWav(path)) return {};
  return std::filesystem::absolute(path).string();
}

bool SoundService::playFile(const std::string& path) {
  if (path.empty()) return false;
  // Absolute, so no path can read as a player's option.
  const std::string full = std::filesystem::absolute(path).string();
  if (!isWav(full)) return false;
  return backend()->playFile(full);
}

void SoundService::setBackend(std::shared_ptr<SoundBackend> b) {
  std::lock_guard<std::mutex> lock(gSoundMutex);
  gBackend = std::move(b);
}

}  // namespace ui
