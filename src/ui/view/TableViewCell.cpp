/*
 * Builds, lays out and draws one table row, and reports its touches and taps to the table. Setters
 * store a value, then either ask for a layout or call updateLook, which puts the selected
 * background in or out and recolours the labels. layoutSubviews creates and drops the delete
 * control and the accessory, then gives the content view the width that is left. The table
 * switches the delete confirmation through moveToState, and taps travel back through table_, which
 * may be null. The glyph and delete control classes keep a raw pointer to their cell, which detach
 * clears.
 */
#include "ui/view/TableViewCell.h"

#include <algorithm>
#include <cmath>

#include "ui/view/Control.h"
#include "ui/view/TableView.h"

namespace ui {

namespace {

// Clears the delete control: its frame starts at x 6, its circle spans 10 to 31, and half of the
// 2-wide stroke reaches 32.
constexpr double kEditIndent = 32;

// The blue or grey gradient behind a selected row.
class SelectionBackground : public View {
 public:
  explicit SelectionBackground(bool blue) : blue_(blue) {}
  void draw(DrawingContext& c, const Rect& r) override {
    if (blue_)
      c.drawLinearGradient({{0, Color::rgb255(5, 140, 245)}, {1, Color::rgb255(1, 93, 230)}}, {0, r.y()}, {0, r.maxY()},
                           true, true);
    else c.drawLinearGradient({{0, Color::gray(0.73)}, {1, Color::gray(0.6)}}, {0, r.y()}, {0, r.maxY()}, true, true);
  }

 private:
  // Fixed at construction, so changing the colour takes a new view.
  bool blue_;
};

// The chevron, the checkmark and the round detail button drawn by the cell.
class AccessoryGlyph : public Control {
 public:
  AccessoryGlyph(TableViewCellAccessory kind, TableViewCell* cell) : kind_(kind), cell_(cell) {
    setBackgroundColor(Color::clear());
    // Only the detail button acts on its own; the chevron and the checkmark are plain decoration
    // for the row.
    setUserInteractionEnabled(kind == TableViewCellAccessory::DetailDisclosureButton);
    // layoutSubviews takes the accessory's size from its frame, so the size has to be settled
    // here.
    const Size s = kind == TableViewCellAccessory::DetailDisclosureButton ? Size{29, 31}
                   : kind == TableViewCellAccessory::Checkmark            ? Size{14, 11}
                                                                          : Size{10, 14};
    setFrame(Rect(Point{}, s));
    // cell_ is read when the tap comes, not when the action is added, so a detached glyph ignores
    // taps.
    addAction(ControlEventTouchUpInside, [this](Control&) {
      if (cell_ && cell_->tableView()) cell_->tableView()->cellAccessoryTapped(cell_);
    });
  }

  void draw(DrawingContext& c, const Rect& r) override {
    // The same test as in updateLook, so the glyph turns white together with the row. The cell's
    // state is read only while drawing, which is why updateLook asks the glyph to redraw.
    const bool lit = cell_ && (cell_->isHighlighted() || cell_->isSelected()) &&
                     cell_->selectionStyle() != TableViewCellSelectionStyle::None;
    switch (kind_) {
      case TableViewCellAccessory::DisclosureIndicator:
        c.setStrokeColor(lit ? Color::white() : Color::gray(0.5));
        c.setLineWidth(3);
        c.beginPath();
        // In the 10 by 14 frame the points are (2, 1.5), (7.5, 7) and (2, 12.5); the margins leave
        // room for the thick stroke.
        c.moveTo(r.x() + 2, r.y() + 1.5);
        c.lineTo(r.maxX() - 2.5, r.midY());
        c.lineTo(r.x() + 2, r.maxY() - 1.5);
        c.strokePath();
        break;
      case TableViewCellAccessory::Checkmark:
        c.setStrokeColor(lit ? Color::white() : Color::rgb255(50, 79, 133));
        c.setLineWidth(2.5);
        c.beginPath();
        c.moveTo(r.x() + 1, r.midY());
        c.lineTo(r.x() + 5, r.maxY() - 1);
        c.lineTo(r.maxX() - 1, r.y() + 1);
        c.strokePath();
        break;
      case TableViewCellAccessory::DetailDisclosureButton: {
        // In the 29 by 31 frame the circle covers x 3.5 to 25.5 and y 4.5 to 26.5, so the touch
        // area is larger than what is drawn.
        const Rect circle = Rect(r.midX() - 11, r.midY() - 11, 22, 22);
        // This is the button's own highlight, not the row's: the circle darkens only while the
        // button itself is pressed.
        c.setFillColor(isHighlighted() ? Color::rgb255(20, 70, 160) : Color::rgb255(36, 112, 216));
        c.setStrokeColor(Color::white());
        c.setLineWidth(2);
        c.beginPath();
        c.addEllipse(circle);
        c.fillAndStrokePath();
        c.setStrokeColor(Color::white());
        c.setLineWidth(2.5);
        c.beginPath();
        c.moveTo(circle.midX() - 2, circle.y() + 6);
        c.lineTo(circle.midX() + 3, circle.midY());
        c.lineTo(circle.midX() - 2, circle.maxY() - 6);
        c.strokePath();
        break;
      }
      default: break;
    }
  }

  // Cuts the link to the cell. The glyph is held by shared pointers and may outlive the cell, and
  // both draw and the tap action test cell_ for null.
  void detach() { cell_ = nullptr; }

 private:
  TableViewCellAccessory kind_;
  TableViewCell* cell_;
};

// The round red control of a row while the table edits.
class DeleteControl : public Control {
 public:
  // The control changes nothing itself: a tap goes to the table, which can answer by calling
  // moveToState on the cell.
  explicit DeleteControl(TableViewCell* cell) : cell_(cell) {
    setFrame(Rect(0, 0, 29, 29));
    setBackgroundColor(Color::clear());
    addAction(ControlEventTouchUpInside, [this](Control&) {
      if (cell_ && cell_->tableView()) cell_->tableView()->cellEditControlTapped(cell_);
    });
  }
  void draw(DrawingContext& c, const Rect& r) override {
    // Centred in the 29 by 29 frame, the circle runs from 4 to 25 on both axes.
    const Rect circle(r.midX() - 10.5, r.midY() - 10.5, 21, 21);
    c.setFillColor(Color::rgb255(210, 30, 30));
    c.setStrokeColor(Color::white());
    c.setLineWidth(2);
    c.beginPath();
    c.addEllipse(circle);
    c.fillAndStrokePath();
    // The bar measures 13 by 3 in either position; 4 + 13 + 4 fills the circle's 21, so it stays
    // centred when turned.
    c.setFillColor(Color::white());
    // Turned upright while the row asks for confirmation.
    if (cell_ && cell_->showingDeleteConfirmation()) c.fillRect(Rect(circle.midX() - 1.5, circle.y() + 4, 3, 13));
    else c.fillRect(Rect(circle.x() + 4, circle.midY() - 1.5, 13, 3));
  }
  // Called when the row drops this control and when the cell is destroyed, since another owner may
  // still hold it.
  void detach() { cell_ = nullptr; }

 private:
  TableViewCell* cell_;
};

// Walks the whole subtree, so labels and images that callers nest deep inside the content view
// change too. Other kinds of view are passed over, but their children are still visited.
void highlightLabels(View& v, bool on) {
  for (const ViewPtr& s : v.subviews()) {
    if (auto* l = dynamic_cast<Label*>(s.get())) l->setHighlighted(on);
    else if (auto* i = dynamic_cast<ImageView*>(s.get())) i->setHighlighted(on);
    highlightLabels(*s, on);
  }
}

}  // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
  setBackgroundColor(Color::white());
  // The image and the labels go inside this view, so moving or narrowing it for editing or an
  // accessory carries them along.
  contentView_ = View::make<View>(bounds());
  contentView_->setBackgroundColor(Color::clear());
  addSubview(contentView_);
  imageView_ = View::make<ImageView>();
  imageView_->setBackgroundColor(Color::clear());
  contentView_->addSubview(imageView_);
  textLabel_ = View::make<Label>();
  // Clear backgrounds here and on the content view let the selected background, which lies
  // beneath, show through.
  textLabel_->setBackgroundColor(Color::clear());
  textLabel_->setHighlightedTextColor(Color::white());
  textLabel_->setFont(style == TableViewCellStyle::Subtitle ? Font::boldSystem(18) : Font::boldSystem(20));
  contentView_->addSubview(textLabel_);
  // The default style leaves detailLabel_ null, and layoutSubviews uses it unchecked in the other
  // cases. That holds because style_ is set only by this constructor.
  if (style != TableViewCellStyle::Default) {
    detailLabel_ = View::make<Label>();
    detailLabel_->setBackgroundColor(Color::clear());
    detailLabel_->setHighlightedTextColor(Color::white());
    if (style == TableViewCellStyle::Subtitle) {
      detailLabel_->setFont(Font::system(14));
      detailLabel_->setTextColor(Color::gray(0.5));
    } else {
      detailLabel_->setFont(Font::system(17));
      detailLabel_->setTextColor(Color::rgb255(56, 84, 135));
      if (style == TableViewCellStyle::Value1) detailLabel_->setTextAlignment(TextAlignment::Right);
    }
    contentView_->addSubview(detailLabel_);
  }
}

// The accessory and the delete control may be owned elsewhere as well, so their raw pointers to
// this cell are cleared before it goes.
TableViewCell::~TableViewCell() {
  if (auto* g = dynamic_cast<AccessoryGlyph*>(shownAccessory_.get())) g->detach();
  if (auto* d = dynamic_cast<DeleteControl*>(editControl_.get())) d->detach();
}

void TableViewCell::setBackgroundView(ViewPtr view) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(view);
  // Index 0 keeps it behind the content and behind the selected background. Null just removes the
  // old view; the frame is set by the next layout.
  if (backgroundView_) insertSubview(backgroundView_, 0);
  setNeedsLayout();
}

// Null goes back to the built-in gradient. updateLook shows the new view at once if the row is
// already lit.
void TableViewCell::setSelectedBackgroundView(ViewPtr view) {
  if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
  selectedBackgroundView_ = std::move(view);
  updateLook();
}

void TableViewCell::setAccessoryType(TableViewCellAccessory type) {
  accessory_ = type;
  setNeedsLayout();
}

void TableViewCell::setAccessoryView(ViewPtr view) {
  accessoryView_ = std::move(view);
  setNeedsLayout();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
  selectionStyle_ = style;
  defaultSelectedBackground_.reset();
  updateLook();
}

// The second argument is ignored, so the look changes at once. An unchanged value returns early
// and skips the walk over the subviews.
void TableViewCell::setSelected(bool selected, bool) {
  if (selected == selected_) return;
  selected_ = selected;
  updateLook();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  updateLook();
}

void TableViewCell::setEditing(bool editing, bool) {
  if (editing == editing_) return;
  editing_ = editing;
  setNeedsLayout();
}

void TableViewCell::setIndentationLevel(int level) {
  indentationLevel_ = std::max(0, level);
  setNeedsLayout();
}

void TableViewCell::setIndentationWidth(double width) {
  // Negative widths become 0, while NaN and infinity fall back to 10, the field's initial value;
  // otherwise they would spread into the frames computed by layoutSubviews.
  indentationWidth_ = std::isfinite(width) ? std::max(0.0, width) : 10;
  setNeedsLayout();
}

// Writes the fields directly, so neither setSelected nor the transition hooks run, and updateLook
// runs once for both flags. Text, image, accessory and editing mode keep their values, so whoever
// reuses the cell has to set them.
void TableViewCell::prepareForReuse() {
  selected_ = highlighted_ = false;
  state_ = CellStateDefault;
  if (deleteButton_) {
    deleteButton_->removeFromSuperview();
    deleteButton_.reset();
  }
  updateLook();
}

void TableViewCell::updateLook() {
  // With selection style None the row is never lit, so even a custom selected background stays
  // out.
  const bool lit = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
  // A custom view wins over the gradient, which is made on first need and then kept.
  ViewPtr sel = selectedBackgroundView_;
  if (!sel && selectionStyle_ != TableViewCellSelectionStyle::None) {
    if (!defaultSelectedBackground_)
      defaultSelectedBackground_ =
          std::make_shared<SelectionBackground>(selectionStyle_ == TableViewCellSelectionStyle::Blue);
    sel = defaultSelectedBackground_;
  }
  // Takes out whichever background is not the chosen one, or both when the row is unlit. The
  // superview test leaves alone a view that has since been moved elsewhere.
  for (const ViewPtr& v : {selectedBackgroundView_, defaultSelectedBackground_})
    if (v && (v != sel || !lit) && v->superview() == this) v->removeFromSuperview();
  if (lit && sel && sel->superview() != this) {
    // Sized here because the view may be inserted without a layout following.
    sel->setFrame(bounds());
    // Directly under the content view, and so above backgroundView_, which sits at index 0.
    insertSubviewBelow(sel, contentView_.get());
  }
  highlightLabels(*contentView_, lit);
  if (shownAccessory_) shownAccessory_->setNeedsDisplay();
  setNeedsDisplay();
}

ViewPtr TableViewCell::builtInAccessory() {
  if (accessory_ == TableViewCellAccessory::None) return nullptr;
  // The glyph about to be replaced loses its link first, so it can no longer report taps for this
  // cell.
  if (auto* g = dynamic_cast<AccessoryGlyph*>(shownAccessory_.get())) g->detach();
  return std::make_shared<AccessoryGlyph>(accessory_, this);
}

// Moves the cell between the bit states and runs the hooks around the change:
// willTransitionToState still sees the old state_, didTransitionToState the new one with its
// layout done. Asking for the current state does nothing and calls no hook. Only the confirmation
// bit matters here, so going from 3 to 1 removes the button; the delete control follows editing_
// in layoutSubviews.
void TableViewCell::moveToState(unsigned state, const std::string& deleteTitle) {
  if (state == state_) return;
  // The hooks can run subclass code that lets go of the cell, so a reference is held until the
  // end.
  auto keep = shared();
  willTransitionToState(state);
  state_ = state;
  if (showingDeleteConfirmation()) {
    if (!deleteButton_) {
      deleteButton_ = View::make<Button>();
      deleteButton_->setTitle(deleteTitle.empty() ? "删除" : deleteTitle);
      deleteButton_->titleLabel()->setFont(Font::boldSystem(14));
      deleteButton_->setBackgroundColor(Color::rgb255(204, 26, 26));
      deleteButton_->setCornerRadius(5);
      deleteButton_->setBorderWidth(1);
      deleteButton_->setBorderColor(Color::rgb255(140, 10, 10));
      deleteButton_->addAction(ControlEventTouchUpInside, [this](Control&) {
        if (table_) table_->cellDeleteTapped(this);
      });
      addSubview(deleteButton_);
    }
  } else if (deleteButton_) {
    deleteButton_->removeFromSuperview();
    deleteButton_.reset();
  }
  // Laid out now rather than later, so that didTransitionToState finds the final frames.
  setNeedsLayout();
  layoutIfNeeded();
  // The control reads the confirmation state only while drawing, so its bar turns only after a
  // redraw.
  if (editControl_) editControl_->setNeedsDisplay();
  didTransitionToState(state);
}

void TableViewCell::setSeparator(bool shown, const Color& color, double inset) {
  separator_ = shown;
  separatorColor_ = color;
  separatorInset_ = inset;
  setNeedsDisplay();
}

// Works from the edges inwards: left and right start at the cell's borders, the delete control's
// indent, the confirmation button and the accessory narrow them, and the content view gets the
// rest. The labels come last because they depend on that width.
void TableViewCell::layoutSubviews() {
  const Rect b = bounds();
  // The delete control while editing.
  const bool showControl = editing_ && editingStyle_ == TableViewCellEditingStyle::Delete;
  if (showControl && !editControl_) {
    editControl_ = std::make_shared<DeleteControl>(this);
    addSubview(editControl_);
  } else if (!showControl && editControl_) {
    if (auto* d = dynamic_cast<DeleteControl*>(editControl_.get())) d->detach();
    editControl_->removeFromSuperview();
    editControl_.reset();
  }
  // The indent depends on the style, not on the control: Insert indents too although no control is
  // made for it, and None does not.
  double left = editing_ && indentsWhileEditing_ && editingStyle_ != TableViewCellEditingStyle::None ? kEditIndent : 0;
  if (editControl_) editControl_->setFrame(Rect(6, (b.height() - 29) / 2, 29, 29));
  double right = b.width();
  if (deleteButton_) {
    // At least 64 wide. A title 60 wide gives 80, so in a 320-wide cell the button starts at 230
    // and the content ends at 220.
    const double w = std::max(64.0, deleteButton_->sizeThatFits({0, 0}).width + 20);
    deleteButton_->setFrame(Rect(b.width() - w - 10, (b.height() - 30) / 2, w, 30));
    bringSubviewToFront(deleteButton_.get());
    right = b.width() - w - 20;
  }
  // The accessory, unless the table edits or a confirmation shows.
  ViewPtr accessory = accessoryView_;
  if (!accessory && accessory_ != TableViewCellAccessory::None) {
    auto* g = dynamic_cast<AccessoryGlyph*>(shownAccessory_.get());
    accessory = (g && shownAccessory_->superview() == this) ? shownAccessory_ : builtInAccessory();
  }
  if (shownAccessory_ && shownAccessory_ != accessory) shownAccessory_->removeFromSuperview();
  shownAccessory_ = accessory;
  if (accessory) {
    // The accessory gives its place to the button and is taken out while editing.
    const bool show = !editing_ && !deleteButton_;
    if (show && accessory->superview() != this) addSubview(accessory);
    if (!show && accessory->superview() == this) accessory->removeFromSuperview();
    if (show) {
      // The accessory keeps its own size and is only positioned, so a custom view needs its size
      // set beforehand. A chevron 10 wide in a 320-wide cell sits at 300 and the content ends at
      // 290.
      const Size s = accessory->frame().size;
      accessory->setFrame(Rect(b.width() - s.width - 10, (b.height() - s.height) / 2, s.width, s.height));
      right = std::min(right, b.width() - s.width - 20);
    }
  }
  contentView_->setFrame(Rect(left, 0, std::max(0.0, right - left), b.height()));
  if (backgroundView_) backgroundView_->setFrame(b);
  for (const ViewPtr& v : {selectedBackgroundView_, defaultSelectedBackground_})
    if (v && v->superview() == this) v->setFrame(b);

  // The content of the style.
  const Rect c = contentView_->bounds();
  // Level 2 at width 10 starts the content at 30.
  double x = 10 + indentationLevel_ * indentationWidth_;
  if (imageView_->image()) {
    const Size is = imageView_->image().size();
    // The image skips the 10 margin: without indentation an image 30 wide covers 0 to 30, and the
    // text then starts at 40.
    imageView_->setFrame(Rect(x - 10, (c.height() - is.height) / 2, is.width, is.height));
    imageView_->setHidden(false);
    x = imageView_->frame().maxX() + 10;
  } else {
    imageView_->setHidden(true);
  }
  const double w = std::max(0.0, c.width() - x - 10);
  switch (style_) {
    case TableViewCellStyle::Default: textLabel_->setFrame(Rect(x, 0, w, c.height())); break;
    case TableViewCellStyle::Subtitle: {
      const double th = textLabel_->font().lineHeight(), dh = detailLabel_->font().lineHeight();
      // Centres both lines as one block: heights 22 and 17 in a 44-high row leave 2.5 above.
      const double top = (c.height() - th - dh) / 2;
      textLabel_->setFrame(Rect(x, top, w, th));
      detailLabel_->setFrame(Rect(x, top + th, w, dh));
      break;
    }
    case TableViewCellStyle::Value1: {
      // The detail gets its natural width but at most half. With w = 280 and a detail 60 wide, the
      // text gets 215 and the detail starts at x + 220.
      const double dw = std::min(w / 2, detailLabel_->sizeThatFits({0, 0}).width);
      textLabel_->setFrame(Rect(x, 0, w - dw - 5, c.height()));
      detailLabel_->setFrame(Rect(x + w - dw, 0, dw, c.height()));
      break;
    }
    case TableViewCellStyle::Value2: {
      // A title column of 67 followed by a gap of 6: with x = 10 and w = 300, the detail starts at
      // 83 and is 227 wide.
      const double tw = std::min(w, 67.0);
      textLabel_->setTextAlignment(TextAlignment::Right);
      textLabel_->setFrame(Rect(x, 0, tw, c.height()));
      detailLabel_->setFrame(Rect(x + tw + 6, 0, std::max(0.0, w - tw - 6), c.height()));
      break;
    }
  }
}

void TableViewCell::drawOverlay(DrawingContext& c, const Rect& r) {
  if (!separator_) return;
  c.setFillColor(separatorColor_);
  // The inset applies to the left only: 15 in a 320-wide row draws from 15 to the right edge, on
  // the bottom unit of height.
  c.fillRect(Rect(r.x() + separatorInset_, r.maxY() - 1, r.width() - separatorInset_, 1));
}

void TableViewCell::touchesBegan(const TouchSet& touches, const Event&) {
  if (touches.empty()) return;
  touchInside_ = true;
  // The cell does not select itself; it tells the table, which holds the other rows and can call
  // setHighlighted or setSelected.
  if (table_) table_->cellTouchBegan(this);
}

void TableViewCell::touchesMoved(const TouchSet& touches, const Event&) {
  if (touches.empty()) return;
  touchInside_ = bounds().contains(touches.front()->locationInView(this));
}

void TableViewCell::touchesEnded(const TouchSet& touches, const Event&) {
  if (touches.empty()) return;
  // Judged by where the finger lifts, so leaving the row and coming back still counts as inside.
  const bool inside = bounds().contains(touches.front()->locationInView(this));
  if (table_) table_->cellTouchEnded(this, inside);
}

void TableViewCell::touchesCancelled(const TouchSet&, const Event&) {
  if (table_) table_->cellTouchCancelled(this);
}

// Joins the parts that apply with single spaces, for example text="Mail" selected deleting; a
// plain cell without text gives an empty string.
std::string TableViewCell::describe() const {
  std::string s;
  if (!textLabel_->text().empty()) s += "text=\"" + textLabel_->text() + "\"";
  if (selected_) s += s.empty() ? "selected" : " selected";
  if (showingDeleteConfirmation()) s += s.empty() ? "deleting" : " deleting";
  return s;
}

}  // namespace ui
