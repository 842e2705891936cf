// Controls: views with a state (normal, highlighted, disabled, selected) that track a touch
// and send control events (touch-down, drags, touch-up inside or outside, value changed,
// editing) to the actions registered for them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/view/View.h"

namespace ui {

enum ControlEvent : unsigned {
  ControlEventTouchDown = 1u << 0,
  ControlEventTouchDownRepeat = 1u << 1,
  ControlEventTouchDragInside = 1u << 2,
  ControlEventTouchDragOutside = 1u << 3,
  ControlEventTouchDragEnter = 1u << 4,
  ControlEventTouchDragExit = 1u << 5,
  ControlEventTouchUpInside = 1u << 6,
  ControlEventTouchUpOutside = 1u << 7,
  ControlEventTouchCancel = 1u << 8,
  ControlEventValueChanged = 1u << 12,
  ControlEventEditingDidBegin = 1u << 16,
  ControlEventEditingChanged = 1u << 17,
  ControlEventEditingDidEnd = 1u << 18,
  ControlEventEditingDidEndOnExit = 1u << 19,
  ControlEventAllTouchEvents = 0x0fffu,
  ControlEventAllEditingEvents = 0xf0000u,
  ControlEventAllEvents = 0xffffffffu,
};

enum ControlState : unsigned {
  ControlStateNormal = 0,
  ControlStateHighlighted = 1u << 0,
  ControlStateDisabled = 1u << 1,
  ControlStateSelected = 1u << 2,
};

enum class ContentHorizontalAlignment { Center, Left, Right, Fill };
enum class ContentVerticalAlignment { Center, Top, Bottom, Fill };

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;

  using View::View;

  // An action with an owner is skipped once the owner is gone; removeTarget finds it by owner.
  void addTarget(const std::shared_ptr<void>& owner, unsigned events, Action action);
  void addAction(unsigned events, Action action);
  void removeTarget(const void* owner, unsigned events = ControlEventAllEvents);
  void removeAllTargets();
  bool hasActions(unsigned events) const;
  // Runs every action registered for any of the events, in the order they were added.
  void sendActions(unsigned events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  unsigned state() const;

  ContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
  void setContentHorizontalAlignment(ContentHorizontalAlignment a);
  ContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
  void setContentVerticalAlignment(ContentVerticalAlignment a);

  bool isTracking() const { return tracking_; }
  bool isTouchInside() const { return touchInside_; }

  // Subclasses follow the touch: begin answers whether to keep tracking it.
  virtual bool beginTracking(const Touch& touch, const Event& event);
  virtual bool continueTracking(const Touch& touch, const Event& event);
  virtual void endTracking(const Touch* touch, const Event& event);
  virtual void cancelTracking(const Event* event);

  void touchesBegan(const TouchSet& touches, const Event& event) override;
  void touchesMoved(const TouchSet& touches, const Event& event) override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void touchesCancelled(const TouchSet& touches, const Event& event) override;

  std::string describe() const override;

  // A touch this far outside the bounds still counts as inside (a finger is wide).
  static constexpr double kTouchSlop = 70;

 private:
  bool insideWithSlop(Point p) const;

  struct Target {
    std::weak_ptr<void> owner;
    const void* key = nullptr;
    bool owned = false;
    unsigned events = 0;
    Action action;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  bool touchInside_ = false;
  const Touch* trackedTouch_ = nullptr;
  ContentHorizontalAlignment hAlign_ = ContentHorizontalAlignment::Center;
  ContentVerticalAlignment vAlign_ = ContentVerticalAlignment::Center;
};

}  // namespace ui
