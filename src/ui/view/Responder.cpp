/*
 * Passes unhandled touches along the responder chain and keeps track of the one object that has
 * the keyboard focus. That object is a single global raw pointer, changed only by becoming,
 * resigning and destruction, so at most one responder holds it at a time.
 */
#include "ui/view/Responder.h"

#include <algorithm>

#include "ui/view/View.h"
#include "ui/view/Window.h"
#include "ui/view/private/TextInputState.h"

namespace ui {

namespace {
Responder* gFirstResponder = nullptr;
}  // namespace

Point Touch::locationInView(const View* view) const {
  return view ? view->convertPointFrom(location_, window_) : location_;
}

Point Touch::previousLocationInView(const View* view) const {
  return view ? view->convertPointFrom(previous_, window_) : previous_;
}

TouchSet Event::touchesForView(const View* view) const {
  TouchSet out;
  for (Touch* t : allTouches)
    if (t->view() == view) out.push_back(t);
  return out;
}

Responder::~Responder() {
  // The pointer does not own its object, so it would dangle if it outlived it.
  if (gFirstResponder == this) gFirstResponder = nullptr;
}

void Responder::touchesBegan(const TouchSet& t, const Event& e) {
  if (Responder* n = nextResponder()) n->touchesBegan(t, e);
}
void Responder::touchesMoved(const TouchSet& t, const Event& e) {
  if (Responder* n = nextResponder()) n->touchesMoved(t, e);
}
void Responder::touchesEnded(const TouchSet& t, const Event& e) {
  if (Responder* n = nextResponder()) n->touchesEnded(t, e);
}
void Responder::touchesCancelled(const TouchSet& t, const Event& e) {
  if (Responder* n = nextResponder()) n->touchesCancelled(t, e);
}

bool Responder::becomeFirstResponder() {
  if (gFirstResponder == this) return true;
  // The candidate is checked before the holder is asked to leave, so a refusal here leaves the
  // focus where it was.
  if (!canBecomeFirstResponder()) return false;
  if (gFirstResponder) {
    TextInputState::beginHandOver();
    const bool released = gFirstResponder->resignFirstResponder();
    // The hand-over is closed before the answer is examined, so it also ends when the holder
    // refuses to let go.
    TextInputState::endHandOver();
    if (!released) return false;
  }
  gFirstResponder = this;
  return true;
}

bool Responder::resignFirstResponder() {
  if (gFirstResponder != this) return true;
  if (!canResignFirstResponder()) return false;
  gFirstResponder = nullptr;
  return true;
}

bool Responder::isFirstResponder() const { return gFirstResponder == this; }

Responder* Responder::currentFirstResponder() { return gFirstResponder; }

}  // namespace ui
