// The responder chain: touches and their events, the default hand-over of touches to the next
// responder, the first responder that receives keyboard and input-method text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/view/Geometry.h"

namespace ui {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger (or the mouse) from touch-down to touch-up. Locations are kept in window
// coordinates and converted on request.
class Touch {
 public:
  int id() const { return id_; }
  TouchPhase phase() const { return phase_; }
  int tapCount() const { return tapCount_; }
  double timestamp() const { return timestamp_; }  // seconds on the run-loop clock
  View* view() const { return view_; }
  Window* window() const { return window_; }
  Point locationInWindow() const { return location_; }
  Point previousLocationInWindow() const { return previous_; }
  // In the coordinates of view (the window's when view is null).
  Point locationInView(const View* view) const;
  Point previousLocationInView(const View* view) const;

 private:
  friend class Window;
  int id_ = 0;
  TouchPhase phase_ = TouchPhase::Began;
  int tapCount_ = 1;
  double timestamp_ = 0;
  View* view_ = nullptr;
  Window* window_ = nullptr;
  Point location_;
  Point previous_;
  Point startLocation_;
  bool deliverToView_ = true;  // false once a recogniser took the touch from its view
  std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
  std::weak_ptr<View> viewRef_;
};

using TouchSet = std::vector<Touch*>;

struct Event {
  double timestamp = 0;
  TouchSet allTouches;
  TouchSet touchesForView(const View* view) const;
};

// Keys the first responder handles besides text.
enum class Key {
  Return,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  Escape,
  Tab,
  SelectAll,
  Copy,
  Cut,
  Paste
};

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  Responder() = default;
  virtual ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Views answer their controller or superview, controllers the superview of their view.
  virtual Responder* nextResponder() const { return nullptr; }

  // Defaults pass the touches on to the next responder.
  virtual void touchesBegan(const TouchSet& touches, const Event& event);
  virtual void touchesMoved(const TouchSet& touches, const Event& event);
  virtual void touchesEnded(const TouchSet& touches, const Event& event);
  virtual void touchesCancelled(const TouchSet& touches, const Event& event);

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  // Takes over from the current first responder when that one lets go.
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  static Responder* currentFirstResponder();

  // Text input for the first responder: committed text, the input method's composition (empty
  // ends it), and editing keys (answer whether the key was used).
  virtual void insertText(std::string_view utf8) { (void)utf8; }
  virtual void setMarkedText(std::string_view utf8) { (void)utf8; }
  virtual bool handleKey(Key key) {
    (void)key;
    return false;
  }
  // Where the caret is, in window coordinates (the input method's candidate list goes there).
  virtual Rect caretRectInWindow() const { return Rect(); }

  // This object as a shared pointer of one of its interfaces (a delegate, a data source); null
  // when the object is not owned by a shared pointer (or is being built or destroyed).
  template <class T>
  std::shared_ptr<T> sharedAs() {
    return std::dynamic_pointer_cast<T>(weak_from_this().lock());
  }
  template <class T>
  std::weak_ptr<T> weakAs() {
    return sharedAs<T>();
  }
};

}  // namespace ui
