// Table cells: a content view with the style's text, detail and image, background and selected
// background views, an accessory (disclosure, detail button, checkmark or a view), the
// selection and highlight looks, and the editing states: the delete control while the table
// edits and the delete confirmation a swipe or that control brings up.
#pragma once

#include <memory>
#include <string>

#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/View.h"

namespace ui {

class TableView;

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class TableViewCellSelectionStyle { None, Blue, Gray };
enum class TableViewCellEditingStyle { None, Delete, Insert };

// Bits of the state a cell moves into (willTransitionToState / didTransitionToState).
enum TableViewCellStateMask : unsigned {
  CellStateDefault = 0,
  CellStateShowingEditControl = 1,
  CellStateShowingDeleteConfirmation = 2,
};

class TableViewCell : public View {
 public:
  explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default, std::string reuseIdentifier = "");
  ~TableViewCell() override;

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  TableViewCellStyle style() const { return style_; }

  const ViewPtr& contentView() const { return contentView_; }
  const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
  // Null for the default style.
  const std::shared_ptr<Label>& detailTextLabel() const { return detailLabel_; }
  const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

  const ViewPtr& backgroundView() const { return backgroundView_; }
  void setBackgroundView(ViewPtr view);
  const ViewPtr& selectedBackgroundView() const { return selectedBackgroundView_; }
  void setSelectedBackgroundView(ViewPtr view);

  TableViewCellAccessory accessoryType() const { return accessory_; }
  void setAccessoryType(TableViewCellAccessory type);
  const ViewPtr& accessoryView() const { return accessoryView_; }
  void setAccessoryView(ViewPtr view);
  TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(TableViewCellSelectionStyle style);

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated);
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  bool showingDeleteConfirmation() const { return (state_ & CellStateShowingDeleteConfirmation) != 0; }

  int indentationLevel() const { return indentationLevel_; }
  void setIndentationLevel(int level);
  double indentationWidth() const { return indentationWidth_; }
  void setIndentationWidth(double width);

  // Called before a cell is handed out again by dequeueReusableCell.
  virtual void prepareForReuse();
  virtual void willTransitionToState(unsigned state) { (void)state; }
  virtual void didTransitionToState(unsigned state) { (void)state; }

  // The table this cell shows a row of, while it does.
  TableView* tableView() const { return table_; }
  // The confirmation's button while it shows.
  const std::shared_ptr<Button>& deleteButton() const { return deleteButton_; }

  void layoutSubviews() override;
  void drawOverlay(DrawingContext& context, const Rect& rect) override;
  void touchesBegan(const TouchSet& touches, const Event& event) override;
  void touchesMoved(const TouchSet& touches, const Event& event) override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void touchesCancelled(const TouchSet& touches, const Event& event) override;
  std::string describe() const override;

  // Table-internal.
  void attachToTable(TableView* table) { table_ = table; }
  void setEditingStyle(TableViewCellEditingStyle style) { editingStyle_ = style; }
  void setIndentsWhileEditing(bool on) { indentsWhileEditing_ = on; }
  void moveToState(unsigned state, const std::string& deleteTitle);
  unsigned cellState() const { return state_; }
  void setSeparator(bool shown, const Color& color, double inset);

 private:
  void updateLook();
  ViewPtr builtInAccessory();

  std::string reuseIdentifier_;
  TableViewCellStyle style_;
  ViewPtr contentView_;
  std::shared_ptr<Label> textLabel_, detailLabel_;
  std::shared_ptr<ImageView> imageView_;
  ViewPtr backgroundView_, selectedBackgroundView_, defaultSelectedBackground_;
  TableViewCellAccessory accessory_ = TableViewCellAccessory::None;
  ViewPtr accessoryView_, shownAccessory_;
  TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Blue;
  TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::Delete;
  bool selected_ = false, highlighted_ = false, editing_ = false;
  bool indentsWhileEditing_ = true;
  int indentationLevel_ = 0;
  double indentationWidth_ = 10;
  unsigned state_ = CellStateDefault;
  ViewPtr editControl_;
  std::shared_ptr<Button> deleteButton_;
  bool separator_ = false;
  Color separatorColor_;
  double separatorInset_ = 0;
  TableView* table_ = nullptr;
  bool touchInside_ = false;
};

}  // namespace ui
