// The process's audio session.
#include "ui/AudioSession.h"

#include <algorithm>
#include <cmath>

#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/private/PulseAudioRoute.h"

namespace ui {

InjectedAudioRouteBackend::InjectedAudioRouteBackend(std::string route, bool input)
    : route_(std::move(route)), input_(input) {}

std::string InjectedAudioRouteBackend::currentRoute() {
  std::lock_guard<std::mutex> g(m_);
  return route_;
}

bool InjectedAudioRouteBackend::inputAvailable() {
  std::lock_guard<std::mutex> g(m_);
  return input_;
}

void InjectedAudioRouteBackend::start(Changed changed) {
  std::lock_guard<std::mutex> g(m_);
  changed_ = std::move(changed);
}

void InjectedAudioRouteBackend::stop() {
  std::lock_guard<std::mutex> g(m_);
  changed_ = nullptr;
}

// The new route is stored before the report, so whoever is told can already read it. The callback
// is copied out and run without m_, since it may ask this backend for its route, which locks m_
// again. Before start() or after stop() the change is only stored.
void InjectedAudioRouteBackend::change(int reason, std::string route, bool input) {
  Changed changed;
  {
    std::lock_guard<std::mutex> g(m_);
    route_ = std::move(route);
    input_ = input;
    changed = changed_;
  }
  if (changed) changed(reason);
}

AudioSession& AudioSession::shared() {
  static AudioSession* session = new AudioSession();  // lives for the process: backends' threads report into it
  return *session;
}

// Needs m_ held. Makes the default backend on first use, and again after setBackend(nullptr),
// falling back to the injected one when there is no sound server backend.
std::shared_ptr<AudioRouteBackend> AudioSession::backendLocked() {
  if (!backend_) {
    backend_ = MakePulseAudioRouteBackend();
    if (!backend_) backend_ = std::make_shared<InjectedAudioRouteBackend>();
    const uint64_t generation = ++generation_;
    backend_->start([this, generation](int reason) { routeChanged(generation, reason); });
  }
  return backend_;
}

// Raising the generation makes routeChanged drop what the old backend still reports, even before
// its stop(), which runs after m_ is released. For example, a change reported under generation 1
// is ignored once generation_ is 2.
void AudioSession::setBackend(std::shared_ptr<AudioRouteBackend> backend) {
  std::shared_ptr<AudioRouteBackend> old;
  {
    std::lock_guard<std::mutex> g(m_);
    old = std::move(backend_);
    backend_ = std::move(backend);
    const uint64_t generation = ++generation_;
    if (backend_) backend_->start([this, generation](int reason) { routeChanged(generation, reason); });
  }
  if (old) old->stop();
}

std::string AudioSession::currentRoute() {
  std::shared_ptr<AudioRouteBackend> backend;
  {
    std::lock_guard<std::mutex> g(m_);
    // The shared pointer keeps the backend alive if another thread replaces it while it is being
    // asked without the lock.
    backend = backendLocked();
  }
  return backend->currentRoute();
}

bool AudioSession::inputAvailable() {
  std::shared_ptr<AudioRouteBackend> backend;
  {
    std::lock_guard<std::mutex> g(m_);
    backend = backendLocked();
  }
  return backend->inputAvailable();
}

std::string AudioSession::category() const {
  std::lock_guard<std::mutex> g(m_);
  return category_;
}

void AudioSession::setCategory(const std::string& category) {
  std::lock_guard<std::mutex> g(m_);
  category_ = category;
}

bool AudioSession::setActive(bool active) {
  {
    std::lock_guard<std::mutex> g(m_);
    backendLocked();  // route changes are reported from the first activation on
  }
  active_.store(active);
  return true;
}

AudioSession::ListenerId AudioSession::addRouteChangeListener(Listener listener) {
  std::lock_guard<std::mutex> g(m_);
  backendLocked();
  const ListenerId id = nextId_++;
  listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
  return id;
}

void AudioSession::removeRouteChangeListener(ListenerId id) {
  std::lock_guard<std::mutex> g(m_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& e) { return e.first == id; }),
                   listeners_.end());
}

void AudioSession::routeChanged(uint64_t generation, int reason) {
  RunLoop::post([this, generation, reason] {
    std::vector<std::pair<ListenerId, std::shared_ptr<Listener>>> listeners;
    {
      std::lock_guard<std::mutex> g(m_);
      // Checked in the posted task, not at the report, so a backend replaced in between no longer
      // counts.
      if (generation != generation_) return;
      listeners = listeners_;
    }
    const Dictionary change{{kReasonKey, reason}};
    for (const auto& [id, listener] : listeners) {
      // Listeners run without m_, so they can add or remove listeners themselves. One removed
      // earlier in this round is skipped, and one added during it waits for the next change.
      bool still = false;
      {
        std::lock_guard<std::mutex> g(m_);
        for (const auto& e : listeners_) still = still || e.first == id;
      }
      if (still) (*listener)(kPropertyAudioRouteChange, change);
    }
  });
}

void AudioSession::setOutputVolume(float volume) {
  // A NaN would pass through clamp and never equal the stored value. Infinities are ignored too,
  // not clamped.
  if (!std::isfinite(volume)) return;
  volume = std::clamp(volume, 0.0f, 1.0f);
  // exchange returns the old value, so setting 1.5 at full volume clamps to 1.0 and posts nothing.
  if (volume_.exchange(volume) == volume) return;
  RunLoop::post([] { NotificationCenter::defaultCenter().post(kVolumeDidChangeNotification); });
}

void AudioSession::resetForTest() {
  // Comes before the lock below, since setBackend locks m_ itself and m_ is not recursive.
  setBackend(nullptr);
  std::lock_guard<std::mutex> g(m_);
  // nextId_ is not reset, so an id from before the reset does not match a listener added later.
  listeners_.clear();
  category_ = "AVAudioSessionCategorySoloAmbient";
  override_.store(kOverrideNone);
  active_.store(false);
  volume_.store(1.0f);
}

}  // namespace ui
