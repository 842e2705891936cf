// The audio route from the sound server.
#include "ui/private/PulseAudioRoute.h"

#if defined(VEXO_HAVE_PULSE)

#include <pulse/pulseaudio.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace ui {

namespace {

// Longest that Connect waits for the first look to settle. When it runs out, Connect still
// succeeds and the route stays "Speaker" with no input until a look completes.
constexpr double kFirstLookSeconds = 2.0;
constexpr pa_usec_t kConnectBoundUs = 2 * PA_USEC_PER_SEC;

// Only text is lowercased, so word must already be in lower case. A null text matches nothing.
bool Contains(const char* text, const char* word) {
  if (!text) return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

// The route of the default output's active port.
std::string RouteOfPort(const pa_sink_port_info* port) {
  // Only a port reported as unplugged is ruled out here. One whose availability is unknown goes on
  // to the name tests.
  if (!port || port->available == PA_PORT_AVAILABLE_NO) return "Speaker";
  // Headset is tested first, so a port whose name says headphone but whose description says
  // headset counts as "Headset".
  if (Contains(port->name, "headset") || Contains(port->description, "headset")) return "Headset";
  if (Contains(port->name, "headphone") || Contains(port->description, "headphone")) return "Headphone";
  return "Speaker";
}

// Follows the server's default devices from the loop's own thread. A look runs as a chain,
// OnServer to OnSink to OnSource to Settle, each callback issuing the next query and filling the
// pending fields. Settle then publishes them under m_, which the public methods take to read the
// result.
class PulseAudioRouteBackend : public AudioRouteBackend {
 public:
  ~PulseAudioRouteBackend() override {
    // Stopping joins the loop's thread, so no callback can run while the context is taken down.
    // The loop is freed last because the context was built on its API.
    if (ml_) pa_threaded_mainloop_stop(ml_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (ml_) pa_threaded_mainloop_free(ml_);
  }

  // Connects without starting a server; false when none answers.
  bool Connect() {
    // An early return leaves ml_ and ctx_ as they are; the destructor releases whatever was
    // created.
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) return false;
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "vexo");
    if (!ctx_) return false;
    pa_context_set_state_callback(ctx_, &PulseAudioRouteBackend::OnState, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(ml_) < 0) return false;
    // From here the loop's thread is running, so this thread may touch the context only with the
    // loop's lock held.
    pa_threaded_mainloop_lock(ml_);
    // A server that takes the connection and never answers is given up after a bound.
    pa_time_event* bound =
        pa_context_rttime_new(ctx_, pa_rtclock_now() + kConnectBoundUs, &PulseAudioRouteBackend::OnConnectBound, this);
    // pa_threaded_mainloop_wait gives up the lock while it sleeps, which lets OnState and
    // OnConnectBound run. A wake-up proves nothing by itself, so the state is read again each
    // time.
    pa_context_state_t state;
    // The state callback signals every change; a local server answers at once or refuses.
    while ((state = pa_context_get_state(ctx_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !gaveUp_)
      pa_threaded_mainloop_wait(ml_);
    // Freed under the lock on both outcomes, so the timer cannot fire once the wait is over.
    if (bound) pa_threaded_mainloop_get_api(ml_)->time_free(bound);
    if (state != PA_CONTEXT_READY) {
      pa_threaded_mainloop_unlock(ml_);
      return false;
    }
    pa_context_set_subscribe_callback(ctx_, &PulseAudioRouteBackend::OnEvent, this);
    pa_operation_unref(pa_context_subscribe(
        ctx_,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD),
        nullptr, nullptr));
    // The subscription is requested before the first look, so a change arriving after that look
    // starts a new one.
    Look();
    pa_threaded_mainloop_unlock(ml_);
    // The loop's lock is already released here. Holding it would keep the callbacks from reaching
    // Settle, and the wait would simply time out.
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::duration<double>(kFirstLookSeconds), [this] { return looked_; });
    return true;
  }

  std::string currentRoute() override {
    std::lock_guard<std::mutex> g(m_);
    return route_;
  }
  bool inputAvailable() override {
    std::lock_guard<std::mutex> g(m_);
    return input_;
  }
  void start(Changed changed) override {
    std::lock_guard<std::mutex> g(m_);
    changed_ = std::move(changed);
  }
  void stop() override {
    std::lock_guard<std::mutex> g(m_);
    changed_ = nullptr;
  }

 private:
  static void OnConnectBound(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* p) {
    auto* self = static_cast<PulseAudioRouteBackend*>(p);
    self->gaveUp_ = true;
    pa_threaded_mainloop_signal(self->ml_, 0);
  }
  static void OnState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioRouteBackend*>(self)->ml_, 0);
  }
  static void OnEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
    static_cast<PulseAudioRouteBackend*>(self)->Look();
  }

  // On the server's thread (or under its lock): asks for the default devices, then their ports.
  void Look() { pa_operation_unref(pa_context_get_server_info(ctx_, &PulseAudioRouteBackend::OnServer, this)); }

  static void OnServer(pa_context* c, const pa_server_info* info, void* p) {
    auto* self = static_cast<PulseAudioRouteBackend*>(p);
    // With no default output, or when its query fails, the route settles as an empty string, not
    // as "Speaker".
    self->pendingRoute_ = "";
    self->pendingInput_ = false;
    self->defaultSource_ = info && info->default_source_name ? info->default_source_name : "";
    if (info && info->default_sink_name)
      pa_operation_unref(pa_context_get_sink_info_by_name(c, info->default_sink_name, &OnSink, self));
    else self->Settle();
  }

  static void OnSink(pa_context* c, const pa_sink_info* info, int eol, void* p) {
    auto* self = static_cast<PulseAudioRouteBackend*>(p);
    // The server calls once per result with eol 0, then once more with a positive eol; a negative
    // one means failure. After a failure the input is not asked for and stays false.
    if (eol < 0) {
      self->Settle();
      return;
    }
    if (eol == 0 && info) {
      self->pendingRoute_ = RouteOfPort(info->active_port);
      return;
    }
    // The source is asked for only at the end of the sink's results, so the route is in place
    // before Settle can run.
    if (!self->defaultSource_.empty())
      pa_operation_unref(pa_context_get_source_info_by_name(c, self->defaultSource_.c_str(), &OnSource, self));
    else self->Settle();
  }

  static void OnSource(pa_context*, const pa_source_info* info, int eol, void* p) {
    auto* self = static_cast<PulseAudioRouteBackend*>(p);
    if (eol == 0 && info) {
      // A monitor of an output is no microphone.
      self->pendingInput_ = info->monitor_of_sink == PA_INVALID_INDEX &&
                            (!info->active_port || info->active_port->available != PA_PORT_AVAILABLE_NO);
      return;
    }
    // Both the end of the results and a failure arrive here, so the look settles once either way.
    self->Settle();
  }

  // The look is complete: keep it, and report a change of the route.
  void Settle() {
    Changed changed;
    int reason = AudioSession::kRouteChangeUnknown;
    {
      std::lock_guard<std::mutex> g(m_);
      // "Head" matches both "Headset" and "Headphone", so moving from one to the other is reported
      // as an unknown reason, as is a change of the input alone.
      const bool wasHeadset = route_.find("Head") != std::string::npos;
      const bool isHeadset = pendingRoute_.find("Head") != std::string::npos;
      const bool differs = route_ != pendingRoute_ || input_ != pendingInput_;
      // The first look only sets the starting point and is not reported.
      if (differs && looked_) {
        changed = changed_;
        reason = isHeadset && !wasHeadset   ? AudioSession::kRouteChangeNewDeviceAvailable
                 : !isHeadset && wasHeadset ? AudioSession::kRouteChangeOldDeviceUnavailable
                                            : AudioSession::kRouteChangeUnknown;
      }
      route_ = pendingRoute_;
      input_ = pendingInput_;
      looked_ = true;
    }
    cv_.notify_all();
    // Called after m_ is released, so the callback can call currentRoute() or stop() without
    // deadlock. It runs on the loop's thread.
    if (changed) changed(reason);
  }

  pa_threaded_mainloop* ml_ = nullptr;
  bool gaveUp_ = false;  // under the loop's lock
  pa_context* ctx_ = nullptr;
  // The server's thread only.
  std::string pendingRoute_, defaultSource_;
  bool pendingInput_ = false;
  // Shared.
  std::mutex m_;
  std::condition_variable cv_;
  bool looked_ = false;
  std::string route_ = "Speaker";
  bool input_ = false;
  Changed changed_;
};

}  // namespace

std::shared_ptr<AudioRouteBackend> MakePulseAudioRouteBackend() {
  // If Connect fails, dropping the pointer runs the destructor, which cleans up the half-made
  // connection.
  auto backend = std::make_shared<PulseAudioRouteBackend>();
  if (!backend->Connect()) return nullptr;
  return backend;
}

}  // namespace ui

#else

namespace ui {

std::shared_ptr<AudioRouteBackend> MakePulseAudioRouteBackend() { return nullptr; }

}  // namespace ui

#endif
