// The process's audio session: the output route and whether a headset is in it, the route
// override, category and activation, route-change listeners, and the output volume (0..1).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/Value.h"

namespace ui {

// Where the route comes from: the sound server's ports, or a backend tests drive.
class AudioRouteBackend {
 public:
  // Called on any thread with the reason of a route change (the numbers of kRouteChange*).
  using Changed = std::function<void(int reason)>;

  virtual ~AudioRouteBackend() = default;
  // The current output route: "Headphone", "Headset", "Speaker", ... ; "" when there is none.
  virtual std::string currentRoute() = 0;
  // Whether an input (a microphone) is available.
  virtual bool inputAvailable() = 0;
  // Starts reporting route changes; stop() ends that before it returns.
  virtual void start(Changed changed) = 0;
  virtual void stop() = 0;
};

// A backend whose route tests set and whose changes they inject. Without a sound server this
// is the session's backend too, with the loudspeaker as its route.
class InjectedAudioRouteBackend : public AudioRouteBackend {
 public:
  explicit InjectedAudioRouteBackend(std::string route = "Speaker", bool input = false);
  std::string currentRoute() override;
  bool inputAvailable() override;
  void start(Changed changed) override;
  void stop() override;

  // Sets the route and the input, then reports a change with that reason (any thread).
  void change(int reason, std::string route, bool input);

 private:
  std::mutex m_;
  std::string route_;
  bool input_;
  Changed changed_;
};

class AudioSession {
 public:
  // Route-change reasons.
  static constexpr int kRouteChangeUnknown = 0;
  static constexpr int kRouteChangeNewDeviceAvailable = 1;
  static constexpr int kRouteChangeOldDeviceUnavailable = 2;
  static constexpr int kRouteChangeCategoryChange = 3;
  static constexpr int kRouteChangeOverride = 4;
  static constexpr int kRouteChangeNoSuitableRouteForCategory = 7;
  // Route override values.
  static constexpr uint32_t kOverrideNone = 0;
  static constexpr uint32_t kOverrideSpeaker = 0x73706b72;  // 'spkr'
  // Property ids of the listener.
  static constexpr uint32_t kPropertyAudioRouteChange = 0x726f6368;  // 'roch'
  // Key of the reason in a route change's dictionary.
  static constexpr const char* kReasonKey = "OutputDeviceDidChange_Reason";
  static constexpr const char* kCategoryPlayback = "AVAudioSessionCategoryPlayback";
  static constexpr const char* kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
  // Posted on the main thread after the volume changed.
  static constexpr const char* kVolumeDidChangeNotification = "MPMusicPlayerControllerVolumeDidChangeNotification";

  // Called on the main thread: the property id and the change's dictionary ({kReasonKey: int}).
  using Listener = std::function<void(uint32_t property, const Dictionary& change)>;
  using ListenerId = uint64_t;

  static AudioSession& shared();

  // The backend: the sound server's when one answers (made at the first use), else the
  // injected one with the loudspeaker. Tests put their own in (null: back to the default).
  void setBackend(std::shared_ptr<AudioRouteBackend> backend);

  std::string currentRoute();
  bool inputAvailable();

  uint32_t routeOverride() const { return override_.load(); }
  void setRouteOverride(uint32_t value) { override_.store(value); }
  std::string category() const;
  void setCategory(const std::string& category);
  // Always succeeds here (there is no other application to take the output from).
  bool setActive(bool active);
  bool isActive() const { return active_.load(); }

  // Route changes reach the listener on the main thread, each at its own loop turn.
  ListenerId addRouteChangeListener(Listener listener);
  void removeRouteChangeListener(ListenerId id);

  // The output volume: the gain every audio output applies. Clamped to 0..1; a change posts
  // kVolumeDidChangeNotification on the main thread.
  float outputVolume() const { return volume_.load(std::memory_order_relaxed); }
  void setOutputVolume(float volume);

  // Tests: the default backend, no listeners, volume 1, defaults for the rest.
  void resetForTest();

 private:
  AudioSession() = default;
  std::shared_ptr<AudioRouteBackend> backendLocked();
  void routeChanged(uint64_t generation, int reason);

  mutable std::mutex m_;
  std::shared_ptr<AudioRouteBackend> backend_;
  uint64_t generation_ = 0;  // a backend replaced: changes it still reports are dropped
  std::vector<std::pair<ListenerId, std::shared_ptr<Listener>>> listeners_;
  ListenerId nextId_ = 1;
  std::string category_ = "AVAudioSessionCategorySoloAmbient";
  std::atomic<uint32_t> override_{kOverrideNone};
  std::atomic<bool> active_{false};
  std::atomic<float> volume_{1.0f};
};

}  // namespace ui
