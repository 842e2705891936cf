/*
 * Keeps the running view animations and works out what an animating property shows at a given
 * moment. begin pushes a context, capture stores on-screen values in the top one while properties
 * change, and commit pops it, reads the new model values and turns each difference into a timed
 * entry. From then on presentation blends on demand, while a display link calls tick to drop
 * entries whose time is up. Completions are collected while the tables change and run or posted
 * afterwards, since they may call back in here. Nothing is locked, so calls must stay on one
 * thread.
 */
#include "ui/view/private/Animator.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "ui/RunLoop.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/private/Compositor.h"

namespace ui {

namespace {

// Shared by the entries of one block or transition. The completion runs once, when remaining falls
// to 0, and a single member cut short makes finished false for the whole group.
struct Group {
  std::function<void(bool)> completion;
  int remaining = 0;
  bool finished = true;
};

struct Anim {
  std::weak_ptr<Responder> ref;
  int property = 0;
  AnimValue from, to;
  uint64_t start = 0;
  double durationMs = 0;
  AnimationCurve curve = AnimationCurve::EaseInOut;
  bool allowInteraction = false;
  std::shared_ptr<Group> group;
};

struct Transit {
  std::weak_ptr<Responder> ref;
  TransitionState state;
  std::shared_ptr<Group> group;
};

// ref tells commit whether the view still lives; only then is the raw pointer read, which also
// serves as the table key and needs no cast from Responder.
struct Captured {
  std::weak_ptr<Responder> ref;
  const View* view;
  int property;
  AnimValue from;
};

struct Context {
  bool animated = false;
  double duration = 0;
  double delay = 0;
  AnimationOptions options;
  std::shared_ptr<Group> group;
  std::vector<Captured> captured;
};

struct State {
  std::vector<Context> stack;
  // Keyed by address. A list holds at most one entry per property, because commit removes the
  // older one, and a list that runs empty is erased with its key.
  std::unordered_map<const View*, std::vector<Anim>> anims;
  std::unordered_map<const View*, Transit> transits;
  uint64_t link = 0;
};

State& st() {
  // Never deleted, so a view destroyed while statics are torn down at exit can still call forget.
  static State* s = new State();
  return *s;
}

double cubicBezier(double x1, double y1, double x2, double y2, double x) {
  // Solve the curve's x(t) = x by Newton steps with a bisection fallback, then answer y(t).
  auto bx = [&](double t) { return 3 * (1 - t) * (1 - t) * t * x1 + 3 * (1 - t) * t * t * x2 + t * t * t; };
  auto by = [&](double t) { return 3 * (1 - t) * (1 - t) * t * y1 + 3 * (1 - t) * t * t * y2 + t * t * t; };
  auto dx = [&](double t) { return 3 * (1 - t) * (1 - t) * x1 + 6 * (1 - t) * t * (x2 - x1) + 3 * t * t * (1 - x2); };
  double t = x;
  // Starts from t = x. On the ease-in-out curve x = 0.5 fits at once and answers y(0.5) = 0.5. A
  // nearly flat slope would throw the step far out, so it leaves for the bisection.
  for (int i = 0; i < 8; ++i) {
    const double err = bx(t) - x;
    if (std::fabs(err) < 1e-7) return by(t);
    const double d = dx(t);
    if (std::fabs(d) < 1e-6) break;
    t -= err / d;
  }
  // Halving works because x(t) only rises between 0 and 1 when both control x values lie in 0..1,
  // as they do in easedProgress.
  double lo = 0, hi = 1;
  t = x;
  for (int i = 0; i < 40; ++i) {
    const double v = bx(t);
    if (std::fabs(v - x) < 1e-7) break;
    if (v < x) lo = t;
    else hi = t;
    t = (lo + hi) / 2;
  }
  return by(t);
}

// Fills only the field that belongs to the property. Alpha from 0.2 to 1 at p = 0.25 gives 0.2 +
// 0.8 * 0.25 = 0.4.
AnimValue blend(int property, const AnimValue& a, const AnimValue& b, double p) {
  AnimValue out;
  switch (property) {
    case kAnimCenter:
      out.point = {a.point.x + (b.point.x - a.point.x) * p, a.point.y + (b.point.y - a.point.y) * p};
      break;
    case kAnimBounds:
      out.rect = Rect(a.rect.x() + (b.rect.x() - a.rect.x()) * p, a.rect.y() + (b.rect.y() - a.rect.y()) * p,
                      a.rect.width() + (b.rect.width() - a.rect.width()) * p,
                      a.rect.height() + (b.rect.height() - a.rect.height()) * p);
      break;
    case kAnimTransform: out.transform = AffineTransform::interpolate(a.transform, b.transform, p); break;
    case kAnimAlpha: out.number = a.number + (b.number - a.number) * p; break;
    case kAnimBackground: out.color = Color::interpolate(a.color, b.color, p); break;
    default: break;
  }
  return out;
}

bool sameValue(int property, const AnimValue& a, const AnimValue& b) {
  switch (property) {
    case kAnimCenter: return a.point == b.point;
    case kAnimBounds: return a.rect == b.rect;
    case kAnimTransform: return a.transform == b.transform;
    case kAnimAlpha: return a.number == b.number;
    case kAnimBackground: return a.color == b.color;
    default: return true;
  }
}

AnimValue modelValue(const View& v, int property) {
  AnimValue out;
  switch (property) {
    case kAnimCenter: out.point = v.center(); break;
    case kAnimBounds: out.rect = v.bounds(); break;
    case kAnimTransform: out.transform = v.transform(); break;
    case kAnimAlpha: out.number = v.alpha(); break;
    case kAnimBackground: out.color = v.backgroundColor(); break;
    default: break;
  }
  return out;
}

// Settles a group member; the completion runs once every member has settled.
void settle(const std::shared_ptr<Group>& g, bool finished,
            std::vector<std::pair<std::function<void(bool)>, bool>>& done) {
  if (!g) return;
  if (!finished) g->finished = false;
  if (--g->remaining == 0 && g->completion) done.emplace_back(std::move(g->completion), g->finished);
}

void runCompletions(std::vector<std::pair<std::function<void(bool)>, bool>>& done) {
  for (auto& [fn, finished] : done) fn(finished);
  done.clear();
}

bool tick(uint64_t now);

void ensureLink() {
  State& s = st();
  if (s.link == 0) s.link = DisplayLink::add([](uint64_t now) { return tick(now); });
}

bool tick(uint64_t now) {
  State& s = st();
  std::vector<std::pair<std::function<void(bool)>, bool>> done;
  for (auto it = s.anims.begin(); it != s.anims.end();) {
    auto& list = it->second;
    for (auto a = list.begin(); a != list.end();) {
      const bool gone = a->ref.expired();
      // The same instant at which presentation stops blending: a start of 1000 with 250 ms is over
      // at 1250. An entry whose view has died settles as unfinished.
      if (gone || static_cast<double>(now) >= static_cast<double>(a->start) + a->durationMs) {
        auto g = a->group;
        a = list.erase(a);
        settle(g, !gone, done);
      } else {
        ++a;
      }
    }
    it = list.empty() ? s.anims.erase(it) : std::next(it);
  }
  for (auto it = s.transits.begin(); it != s.transits.end();) {
    const bool gone = it->second.ref.expired();
    if (gone ||
        static_cast<double>(now) >= static_cast<double>(it->second.state.startMs) + it->second.state.durationMs) {
      auto g = it->second.group;
      it = s.transits.erase(it);
      settle(g, !gone, done);
    } else {
      ++it;
    }
  }
  Compositor::setNeedsDisplay();
  const bool more = !s.anims.empty() || !s.transits.empty();
  // Cleared before the completions run, so that a commit inside one registers a fresh link instead
  // of counting on this one.
  if (!more) s.link = 0;
  runCompletions(done);
  // A completion may have started new animations (and a link of its own).
  if (!more && (!s.anims.empty() || !s.transits.empty())) {
    if (s.link == 0) ensureLink();
  }
  return more;
}

}  // namespace

double easedProgress(AnimationCurve curve, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (curve) {
    case AnimationCurve::Linear: return t;
    case AnimationCurve::EaseIn: return cubicBezier(0.42, 0, 1, 1, t);
    case AnimationCurve::EaseOut: return cubicBezier(0, 0, 0.58, 1, t);
    case AnimationCurve::EaseInOut:
    default: return cubicBezier(0.42, 0, 0.58, 1, t);
  }
}

bool Animator::capturing() {
  const State& s = st();
  return !s.stack.empty() && s.stack.back().animated;
}

// Takes the value now on the screen, which differs from the model during an animation: a block
// that interrupts alpha at 0.5 on its way to 1 goes on from 0.5 without a jump. If a block sets
// alpha twice, commit reads the last value.
void Animator::capture(View& view, int property, const AnimValue& onScreen) {
  State& s = st();
  if (s.stack.empty() || !s.stack.back().animated) return;
  std::weak_ptr<Responder> ref = view.weak_from_this();
  if (ref.expired()) return;  // not owned by a shared pointer: no animation
  Context& c = s.stack.back();
  for (const Captured& k : c.captured)
    if (k.view == &view && k.property == property) return;  // the first on-screen value counts
  c.captured.push_back(Captured{std::move(ref), &view, property, onScreen});
}

// On false, out is untouched and the model value is the one to show. During the delay t is
// negative, so the from value stays although the model has already changed.
bool Animator::presentation(const View& view, int property, AnimValue* out) {
  const State& s = st();
  if (s.anims.empty()) return false;
  auto it = s.anims.find(&view);
  if (it == s.anims.end()) return false;
  for (const Anim& a : it->second) {
    if (a.property != property) continue;
    const double now = static_cast<double>(RunLoop::nowMs());
    const double t = a.durationMs > 0 ? (now - static_cast<double>(a.start)) / a.durationMs : 1;
    if (t >= 1) return false;  // ended; the next tick removes it
    *out = blend(property, a.from, a.to, t <= 0 ? 0 : easedProgress(a.curve, t));
    return true;
  }
  return false;
}

// The pointer leads into the table and dies with the entry, for example when tick or a newer
// transition erases it, so don't keep it.
const TransitionState* Animator::transitionOf(const View& view) {
  const State& s = st();
  if (s.transits.empty()) return nullptr;
  auto it = s.transits.find(&view);
  return it == s.transits.end() ? nullptr : &it->second.state;
}

bool Animator::animating(const View& view) {
  const State& s = st();
  return s.anims.count(&view) > 0 || s.transits.count(&view) > 0;
}

// Looks at property animations, not transitions. Only the end time is compared, so the delay
// before the start blocks touches too.
bool Animator::blocksTouches(const View& view) {
  const State& s = st();
  if (s.anims.empty()) return false;
  auto it = s.anims.find(&view);
  if (it == s.anims.end()) return false;
  const double now = static_cast<double>(RunLoop::nowMs());
  for (const Anim& a : it->second)
    if (!a.allowInteraction && now < static_cast<double>(a.start) + a.durationMs) return true;
  return false;
}

// The view falls back to its model values and its groups settle as unfinished. A group with
// members on other views holds its completion until those settle.
void Animator::removeAll(const View& view) {
  State& s = st();
  std::vector<std::pair<std::function<void(bool)>, bool>> done;
  auto it = s.anims.find(&view);
  if (it != s.anims.end()) {
    std::vector<Anim> list = std::move(it->second);
    s.anims.erase(it);
    for (Anim& a : list) settle(a.group, false, done);
  }
  auto t = s.transits.find(&view);
  if (t != s.transits.end()) {
    auto g = t->second.group;
    s.transits.erase(t);
    settle(g, false, done);
  }
  Compositor::setNeedsDisplay();
  runCompletions(done);
}

// Uses the pointer only as a key, as the view is being destroyed. The entries must go, or a later
// view at the same address would inherit them.
void Animator::forget(const View* view) {
  State& s = st();
  std::vector<std::pair<std::function<void(bool)>, bool>> done;
  auto it = s.anims.find(view);
  if (it != s.anims.end()) {
    std::vector<Anim> list = std::move(it->second);
    s.anims.erase(it);
    for (Anim& a : list) settle(a.group, false, done);
  }
  auto t = s.transits.find(view);
  if (t != s.transits.end()) {
    auto g = t->second.group;
    s.transits.erase(t);
    settle(g, false, done);
  }
  // Not from inside the view's destructor: the completions run on the next turn.
  for (auto& [fn, finished] : done) RunLoop::post([fn = std::move(fn), f = finished] { fn(f); });
}

void Animator::begin(double duration, double delay, AnimationOptions options, std::function<void(bool)> completion) {
  Context c;
  // With a zero, negative, infinite or NaN duration the block captures nothing, so its changes
  // show at once; commit still posts the completion.
  c.animated = std::isfinite(duration) && duration > 0;
  c.duration = c.animated ? duration : 0;
  c.delay = std::isfinite(delay) && delay > 0 ? delay : 0;
  c.options = options;
  c.group = std::make_shared<Group>();
  c.group->completion = std::move(completion);
  st().stack.push_back(std::move(c));
}

void Animator::commit() {
  State& s = st();
  if (s.stack.empty()) return;
  Context c = std::move(s.stack.back());
  s.stack.pop_back();
  std::vector<std::pair<std::function<void(bool)>, bool>> done;
  const uint64_t start = RunLoop::nowMs() + static_cast<uint64_t>(std::llround(c.delay * 1000));
  int added = 0;
  for (Captured& k : c.captured) {
    auto owner = k.ref.lock();
    if (!owner) continue;
    const AnimValue to = modelValue(*k.view, k.property);
    auto& list = s.anims[k.view];
    // A newer animation of the same property takes over from the running one.
    for (auto a = list.begin(); a != list.end();) {
      if (a->property == k.property) {
        auto g = a->group;
        a = list.erase(a);
        settle(g, false, done);
      } else {
        ++a;
      }
    }
    // Compared after the removal above, so setting a property back to what the screen shows still
    // stops its running animation.
    if (sameValue(k.property, k.from, to)) {
      if (list.empty()) s.anims.erase(k.view);
      continue;
    }
    Anim a;
    a.ref = k.ref;
    a.property = k.property;
    a.from = k.from;
    a.to = to;
    a.start = start;
    a.durationMs = c.duration * 1000;
    a.curve = c.options.curve;
    a.allowInteraction = c.options.allowUserInteraction;
    a.group = c.group;
    list.push_back(std::move(a));
    ++added;
  }
  c.group->remaining = added;
  if (added > 0) {
    ensureLink();
    Compositor::setNeedsDisplay();
  } else if (c.group->completion) {
    // Posted, so the block's own completion doesn't run inside commit even when there was nothing
    // to animate.
    RunLoop::post([fn = std::move(c.group->completion)] { fn(true); });
  }
  runCompletions(done);
}

void Animator::resetForTest() {
  State& s = st();
  // A completion dropped here may hold the last reference to a view, whose destructor asks the
  // animator to forget it: the tables are emptied before what they held is destroyed.
  while (!s.stack.empty() || !s.anims.empty() || !s.transits.empty()) {
    auto stack = std::move(s.stack);
    auto anims = std::move(s.anims);
    auto transits = std::move(s.transits);
    s.stack.clear();
    s.anims.clear();
    s.transits.clear();
  }
  s.link = 0;
}

// This context has no group, so close it with endWithoutAnimation; commit would dereference the
// null group.
void Animator::beginWithoutAnimation() {
  Context c;
  c.animated = false;
  st().stack.push_back(std::move(c));
}

void Animator::endWithoutAnimation() {
  State& s = st();
  // Pops whatever is on top, so calls must nest strictly with begin and commit.
  if (!s.stack.empty()) s.stack.pop_back();
}

// Works outside the context stack: a transition starts at once, without a delay, in a group of
// one. One already running on the view is replaced and its completion gets false.
void Animator::addTransition(View& view, Image before, double duration, AnimationOptions options,
                             std::function<void(bool)> completion) {
  State& s = st();
  std::vector<std::pair<std::function<void(bool)>, bool>> done;
  auto old = s.transits.find(&view);
  if (old != s.transits.end()) {
    auto g = old->second.group;
    s.transits.erase(old);
    settle(g, false, done);
  }
  Transit t;
  t.ref = view.weak_from_this();
  t.state.before = std::move(before);
  t.state.kind = options.transition;
  t.state.startMs = RunLoop::nowMs();
  t.state.durationMs = duration * 1000;
  t.state.curve = options.curve;
  t.group = std::make_shared<Group>();
  t.group->completion = std::move(completion);
  t.group->remaining = 1;
  if (t.ref.expired()) {
    if (t.group->completion) RunLoop::post([fn = std::move(t.group->completion)] { fn(true); });
  } else {
    s.transits[&view] = std::move(t);
    ensureLink();
    Compositor::setNeedsDisplay();
  }
  runCompletions(done);
}

}  // namespace ui
