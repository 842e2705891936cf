// One audio device shared by the films of a player.
#include "player/SharedAudioOutput.h"

#include <cassert>
#include <cstring>

#include "player/SdlAudioOutput.h"

// Lets successive films play through one audio device. A decoding core gets a Proxy from Factory;
// its Open, Pause and Close become Attach, Pause and Detach on the shared object, which the proxy
// keeps alive. The last proxy to attach owns the device, and a pause or close from another is
// ignored. Sound runs the other way: the device calls Pull, which passes the buffer to the current
// fill. Device calls are serialised by ops_, and the fill is guarded by fill_mutex_.
class SharedAudioOutput::Proxy : public IAudioOutput {
 public:
  explicit Proxy(std::shared_ptr<SharedAudioOutput> owner) : owner_(std::move(owner)) {}
  ~Proxy() override { Close(); }
  int Open(const AudioOutputSpec& wanted, Fill fill, AudioOutputSpec* obtained, std::string* error) override {
    return owner_->Attach(this, wanted, std::move(fill), obtained, error);
  }
  void Pause(bool paused) override { owner_->Pause(this, paused); }
  void Close() override { owner_->Detach(this); }

 private:
  std::shared_ptr<SharedAudioOutput> owner_;
};

std::shared_ptr<SharedAudioOutput> SharedAudioOutput::Create(AudioOutputFactory factory) {
  return std::shared_ptr<SharedAudioOutput>(new SharedAudioOutput(std::move(factory)));
}

SharedAudioOutput::SharedAudioOutput(AudioOutputFactory factory)
    : factory_(factory ? std::move(factory) : AudioOutputFactory(&SdlAudioOutput::Create)) {}

SharedAudioOutput::~SharedAudioOutput() {
  // Every proxy holds this object, so none is left: the device ends with no pull after it.
  assert(owner_ == nullptr && "a proxy outlived the shared audio output");
  if (device_) device_->Close();
}

AudioOutputFactory SharedAudioOutput::Factory() {
  // The weak pointer keeps the factory from holding the device open; once the shared object is
  // gone it yields null.
  std::weak_ptr<SharedAudioOutput> weak = weak_from_this();
  return [weak]() -> std::unique_ptr<IAudioOutput> {
    std::shared_ptr<SharedAudioOutput> self = weak.lock();
    if (!self) return nullptr;
    return std::make_unique<Proxy>(std::move(self));
  };
}

int SharedAudioOutput::DevicesOpened() const {
  std::lock_guard<std::mutex> g(ops_);
  return devicesOpened_;
}

int SharedAudioOutput::Attach(const Proxy* proxy, const AudioOutputSpec& wanted, IAudioOutput::Fill fill,
                              AudioOutputSpec* obtained, std::string* error) {
  std::lock_guard<std::mutex> g(ops_);
  // The requested formats are compared, not the obtained one: a device asked for 44100 Hz that
  // runs at 48000 still matches the next request for 44100.
  const bool same = device_ && wanted.freq == wanted_.freq && wanted.channels == wanted_.channels &&
                    wanted.samples == wanted_.samples;
  if (!same) {
    // Another format: the device is opened anew for it.
    if (device_) {
      device_->Close();
      device_.reset();
    }
    std::unique_ptr<IAudioOutput> device = factory_();
    if (!device) {
      if (error) *error = "no audio output";
      return -1;
    }
    AudioOutputSpec got;
    if (device->Open(
            wanted, [this](uint8_t* s, int n) { Pull(s, n); }, &got, error) != 0)
      return -1;
    // Stored only after a successful open, so after a failure device_ is null and the next Attach
    // tries afresh.
    device_ = std::move(device);
    wanted_ = wanted;
    obtained_ = got;
    ++devicesOpened_;
  } else {
    device_->Pause(true);
  }
  {
    // This lock waits for a pull under way, so the previous film's fill is not called once the new
    // one is in place. Pull does not take ops_, so device calls made under ops_ can wait for it
    // without deadlock.
    std::lock_guard<std::mutex> f(fill_mutex_);
    fill_ = std::move(fill);
  }
  owner_ = proxy;
  if (obtained) *obtained = obtained_;
  return 0;
}

void SharedAudioOutput::Pause(const Proxy* proxy, bool paused) {
  std::lock_guard<std::mutex> g(ops_);
  if (owner_ == proxy && device_) device_->Pause(paused);
}

void SharedAudioOutput::Detach(const Proxy* proxy) {
  std::lock_guard<std::mutex> g(ops_);
  // A film closed late, after the next has attached, must not silence its successor.
  if (owner_ != proxy) return;
  if (device_) device_->Pause(true);
  {
    std::lock_guard<std::mutex> f(fill_mutex_);
    fill_ = nullptr;
  }
  owner_ = nullptr;
}

void SharedAudioOutput::Pull(uint8_t* stream, int len) {
  std::lock_guard<std::mutex> f(fill_mutex_);
  if (fill_) fill_(stream, len);
  else std::memset(stream, 0, static_cast<size_t>(len));
}
