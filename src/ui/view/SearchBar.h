// The search bar: a background picture, a rounded text field with its placeholder and an
// optional cancel button, and the delegate's begin, change, search and cancel calls.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/TextField.h"

namespace ui {

class SearchBar;

// Each call has a default, so an implementer overrides just what it needs; the two "should"
// questions answer true by default, which permits the change.
class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
  virtual void searchBarTextDidBeginEditing(SearchBar&) {}
  virtual bool searchBarShouldEndEditing(SearchBar&) { return true; }
  virtual void searchBarTextDidEndEditing(SearchBar&) {}
  // Comes both from edits in the field and from SearchBar::setText, so calling setText from inside
  // it leads straight back here.
  virtual void searchBarTextDidChange(SearchBar&, const std::string& text) { (void)text; }
  virtual void searchBarSearchButtonClicked(SearchBar&) {}
  virtual void searchBarCancelButtonClicked(SearchBar&) {}
};

// Owns its three subviews and the field's watcher through shared pointers, and holds its delegate
// weakly. The subviews exist from construction on, so the accessors never see them unset.
class SearchBar : public View {
 public:
  SearchBar();
  explicit SearchBar(const Rect& frame);
  ~SearchBar() override;

  std::string text() const;
  void setText(const std::string& text);
  std::string placeholder() const;
  void setPlaceholder(const std::string& placeholder);
  const Color& tintColor() const { return tint_; }
  void setTintColor(const Color& color);
  void setBackgroundImage(const Image& image);
  bool showsCancelButton() const { return showsCancel_; }
  void setShowsCancelButton(bool shows, bool animated = false);

  // Held weakly: the caller must keep the delegate alive, and once it is gone its calls are
  // skipped and the "should" questions count as yes.
  void setDelegate(std::weak_ptr<SearchBarDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }

  const std::shared_ptr<TextField>& textField() const { return field_; }
  const std::shared_ptr<ImageView>& backgroundView() const { return background_; }
  const std::shared_ptr<Button>& cancelButton() const { return cancel_; }

  // Hooks for a search display controller watching the bar (besides the delegate).
  std::function<void()> onBeginEditing;
  // Each hook has a single slot, so assigning one replaces the previous function. This one runs on
  // the field's editing-changed events, after the delegate.
  std::function<void(const std::string&)> onTextChange;
  std::function<void()> onCancel;
  // Runs after the delegate when Return is pressed. SearchDisplayController takes the other three
  // hooks and leaves this one alone.
  std::function<void()> onSearch;

  // Focus goes to the inner field, so focusing the bar starts editing there.
  bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
  bool resignFirstResponder() override { return field_->resignFirstResponder(); }
  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

  // Internal: the field's events.
  class FieldWatcher;

 private:
  void setup();

  std::shared_ptr<ImageView> background_;
  std::shared_ptr<TextField> field_;
  std::shared_ptr<Button> cancel_;
  std::shared_ptr<FieldWatcher> watcher_;
  // A clear colour stands for the default blue-grey gradient.
  Color tint_;
  // Read by layoutSubviews to reserve room for the button, so it must change together with the
  // button's hidden flag.
  bool showsCancel_ = false;
  std::weak_ptr<SearchBarDelegate> delegate_;
};

}  // namespace ui
