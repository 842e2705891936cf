/*
 * Implements bar and tab items that report changes through an optional callback, and controllers
 * that build their view on demand, nest, and pass through appearance states. Parents own children
 * through shared pointers, while the links back to a parent, and from a view to its controller,
 * are raw pointers that are cleared by hand. Appearance runs as a begin call followed by an end
 * call, each handled by the controller itself and then forwarded to its shown children. A
 * mutex-guarded table of factories creates controllers by name.
 */
#include "ui/view/ViewController.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"
#include "ui/view/TabBarController.h"

namespace ui {

// ---- bar button item -------------------------------------------------------------------

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, Style style, Action action) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = std::move(title);
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(Image image, Style style, Action action) {
  auto item = std::make_shared<BarButtonItem>();
  item->image_ = std::move(image);
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

// The item keeps the default Bordered style and has no action, so trigger() does nothing until
// setAction() supplies one.
std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(ViewPtr view) {
  auto item = std::make_shared<BarButtonItem>();
  item->customView_ = std::move(view);
  return item;
}

void BarButtonItem::setTitle(std::string title) {
  title_ = std::move(title);
  if (onChange) onChange();
}

void BarButtonItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (onChange) onChange();
}

void BarButtonItem::trigger() {
  if (enabled_ && action_) {
    Action a = action_;  // the action may replace itself
    a(*this);
  }
}

// ---- navigation and tab items ----------------------------------------------------------

void NavigationItem::changed() {
  // The setters end here even when the new value equals the old one, so a listener must tolerate
  // redundant calls and must not set the item again unconditionally.
  if (onChange) onChange();
}
void NavigationItem::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}
void NavigationItem::setTitleView(ViewPtr view) {
  titleView_ = std::move(view);
  changed();
}
void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool) {
  left_ = std::move(item);
  changed();
}
void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool) {
  right_ = std::move(item);
  changed();
}
void NavigationItem::setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  back_ = std::move(item);
  changed();
}
void NavigationItem::setHidesBackButton(bool hides, bool) {
  hidesBack_ = hides;
  changed();
}

void TabBarItem::changed() {
  if (onChange) onChange();
}
void TabBarItem::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}
void TabBarItem::setImage(Image image) {
  image_ = std::move(image);
  changed();
}
void TabBarItem::setSelectedImage(Image image) {
  selectedImage_ = std::move(image);
  changed();
}
void TabBarItem::setBadgeValue(std::optional<std::string> badge) {
  badge_ = std::move(badge);
  changed();
}
void TabBarItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  changed();
}

// ---- controller ------------------------------------------------------------------------

ViewController::ViewController() = default;

// Children may outlive this controller through other owners, so their raw parent pointers are
// cleared, as is the view's pointer back here.
ViewController::~ViewController() {
  for (auto& c : children_) c->parent_ = nullptr;
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
}

// A loadView() override must call setView() before it uses view(), since view_ is still null and
// the call would enter loadView() again. A view installed earlier through setView() skips both
// loadView() and viewDidLoad().
const ViewPtr& ViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) setView(View::make<View>(Screen::main().bounds()));
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(ViewPtr view) {
  // The old view's link is cleared only if it still points here; another controller may have
  // adopted that view since.
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  view_ = std::move(view);
  if (view_) view_->controller_ = this;
}

void ViewController::loadView() {
  auto v = View::make<View>(Screen::main().bounds());
  v->setBackgroundColor(Color::white());
  v->setAutoresizingMask(FlexibleSize);
  setView(std::move(v));
}

void ViewController::setTitle(std::string title) {
  title_ = title;
  navigationItem_.setTitle(title);
  tabBarItem_.setTitle(std::move(title));
}

NavigationController* ViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller gets the one enclosing it, never
  // itself.
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
  return nullptr;
}

TabBarController* ViewController::tabBarController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* t = dynamic_cast<TabBarController*>(p)) return t;
  return nullptr;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  // Null, the controller itself and an existing child are ignored. Only the controller links
  // change here; adding the child's view to the hierarchy is left to the caller.
  if (!child || child.get() == this || child->parent_ == this) return;
  if (child->parent_) child->removeFromParentViewController();
  child->parent_ = this;
  children_.push_back(child);
}

void ViewController::removeFromParentViewController() {
  ViewController* p = parent_;
  if (!p) return;
  // The parent's list may hold the last reference, so this one keeps the object alive until
  // parent_ is cleared below.
  auto keep = std::static_pointer_cast<ViewController>(shared_from_this());
  p->children_.erase(std::remove_if(p->children_.begin(), p->children_.end(),
                                    [&](const std::shared_ptr<ViewController>& c) { return c.get() == this; }),
                     p->children_.end());
  parent_ = nullptr;
}

std::vector<ViewController*> ViewController::appearanceChildren() const {
  std::vector<ViewController*> out;
  // Reads view_ directly because view() would load the view of a child that isn't shown.
  for (const auto& c : children_)
    if (c->isViewLoaded() && c->view_->superview() && view_ && c->view_->isDescendantOf(view_.get()))
      out.push_back(c.get());
  return out;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    if (appearState_ == AppearState::Appeared || appearState_ == AppearState::Appearing) return;
    // The state changes before the callbacks run, so a repeated call from within them returns
    // early.
    appearState_ = AppearState::Appearing;
    animatedTransition_ = animated;
    view();  // loads the view first, as the platform does
    viewWillAppear(animated);
  } else {
    if (appearState_ == AppearState::Disappeared || appearState_ == AppearState::Disappearing) return;
    appearState_ = AppearState::Disappearing;
    animatedTransition_ = animated;
    viewWillDisappear(animated);
  }
  // The children are gathered after this controller's own callback, so a child view added in
  // viewWillAppear() is included.
  for (ViewController* c : appearanceChildren()) c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
  // Reversing midway skips the first did-call: begin(true), begin(false), end() gives
  // viewWillAppear, viewWillDisappear, viewDidDisappear, with the animated flag of the second
  // begin.
  if (appearState_ == AppearState::Appearing) {
    appearState_ = AppearState::Appeared;
    viewDidAppear(animatedTransition_);
  } else if (appearState_ == AppearState::Disappearing) {
    appearState_ = AppearState::Disappeared;
    viewDidDisappear(animatedTransition_);
  } else {
    return;
  }
  for (ViewController* c : appearanceChildren()) c->endAppearanceTransition();
}

// A view passes events to its controller, so the chain resumes at the view's superview; returning
// the view itself would loop. An unloaded view gives null and is not loaded.
Responder* ViewController::nextResponder() const { return view_ ? view_->superview() : nullptr; }

namespace {

std::mutex gFactoryMutex;
// The map is created on first use and never destroyed, so static initialisers elsewhere can
// register factories in any order. The transparent comparator lets find() take a string_view
// without building a string.
std::map<std::string, ViewController::Factory, std::less<>>& factories() {
  static auto* m = new std::map<std::string, ViewController::Factory, std::less<>>();
  return *m;
}

}  // namespace

void ViewController::registerFactory(std::string name, Factory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  // Registering a name again replaces its earlier factory.
  factories()[std::move(name)] = std::move(factory);
}

std::shared_ptr<ViewController> ViewController::instantiate(std::string_view name) {
  Factory f;
  {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    auto it = factories().find(name);
    if (it == factories().end()) return nullptr;
    // The factory is copied so that it runs after the lock is released; the mutex isn't recursive,
    // and a controller's constructor may itself use the registry.
    f = it->second;
  }
  return f ? f() : nullptr;
}

std::vector<std::string> ViewController::registeredNames() {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  std::vector<std::string> names;
  names.reserve(factories().size());
  for (const auto& entry : factories()) names.push_back(entry.first);
  return names;
}

}  // namespace ui
