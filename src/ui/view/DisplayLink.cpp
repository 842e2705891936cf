#include "ui/view/DisplayLink.h"

#include <map>
#include <memory>
#include <vector>

#include "ui/RunLoop.h"
#include "ui/view/private/Compositor.h"

namespace ui {

namespace {

struct State {
  // Shared, so a frame holds a callback that removes itself without copying what it captured.
  std::map<uint64_t, std::shared_ptr<DisplayLink::Callback>> callbacks;
  uint64_t nextId = 1;
  std::shared_ptr<Timer> timer;
  std::vector<uint64_t> frameIds;  // the frame's list, kept between frames
  int frameDepth = 0;              // frames under way (a callback may pump the loop)
};

State& state() {
  static State* s = new State();
  return *s;
}

void tick() {
  State& s = state();
  const uint64_t now = RunLoop::nowMs();
  // What the frame's callbacks change is displayed when the frame ends.
  struct Frame {
    Frame() { Compositor::beginFrame(); }
    ~Frame() { Compositor::endFrame(); }
  } frame;
  // A callback that pumps the loop may run a frame inside this one: only the outermost frame
  // uses the kept list.
  std::vector<uint64_t> nested;
  std::vector<uint64_t>& ids = s.frameDepth == 0 ? s.frameIds : nested;
  struct Depth {
    explicit Depth(int& d) : d_(d) { ++d_; }
    ~Depth() { --d_; }
    int& d_;
  } depth(s.frameDepth);
  ids.clear();
  for (const auto& [id, cb] : s.callbacks) ids.push_back(id);
  for (uint64_t id : ids) {
    auto it = s.callbacks.find(id);
    if (it == s.callbacks.end()) continue;  // removed by an earlier callback
    const std::shared_ptr<DisplayLink::Callback> cb = it->second;  // held: the callback may remove itself
    if (!(*cb)(now)) s.callbacks.erase(id);
  }
  if (s.callbacks.empty() && s.timer) {
    s.timer->invalidate();
    s.timer.reset();
  }
}

}  // namespace

uint64_t DisplayLink::add(Callback callback) {
  State& s = state();
  const uint64_t id = s.nextId++;
  s.callbacks.emplace(id, std::make_shared<Callback>(std::move(callback)));
  if (!s.timer || !s.timer->isValid()) s.timer = RunLoop::scheduleTimer(kFrameSeconds, true, [](Timer&) { tick(); });
  return id;
}

void DisplayLink::remove(uint64_t id) { state().callbacks.erase(id); }

bool DisplayLink::active() { return !state().callbacks.empty(); }

void DisplayLink::resetForTest() {
  State& s = state();
  s.callbacks.clear();
  if (s.timer) s.timer->invalidate();
  s.timer.reset();
}

}  // namespace ui
