// The users' comments on one programme: the first comment page from the user host (its cached
// copy without network), one row per comment with the writer's nick name, the date and the
// text, and the road to the comment writer. A page that fails to come brings the network message
// and the empty-list picture.
//
// Main thread only. The page's reply holds the screen weakly; a popped screen is never called
// back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/TableViewCell.h"
#include "ui/view/TableViewController.h"
#include "ui/view/TextView.h"

namespace screens {

// One comment as the list shows it.
struct Comment {
  std::string text;      // "<br/>" turned into "/", commas and straight single quotes gone
  std::string nickName;  // percent-decoded
  std::string date;
};

struct CommentPage {
  // The comments of a page in page order; nullopt when the page holds no comment marker (or is
  // no UTF-8 text). A comment of fewer than five lines has no nick name or date and is left out.
  static std::optional<std::vector<Comment>> parse(std::string_view page);
};

// The thin line under each comment.
class SepView : public ui::View {
 public:
  using ui::View::View;
};

class CommentCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "CommentCell";
  CommentCell();

  std::shared_ptr<ui::Label> userNickNameLabel;
  std::shared_ptr<ui::Label> revDateLabel;
  // The cell's one text view and one separator, moved and refilled for each comment it shows.
  std::shared_ptr<ui::TextView> commentTextView;
  std::shared_ptr<SepView> separator;
};

// What the list asks of the rest of the client; tests put their own in.
struct CommentServices {
  std::function<bool()> isConnection;
  std::function<void()> netNotGood;
  static CommentServices standard();
};

class CommentViewController : public ui::TableViewController {
 public:
  static constexpr const char* kScreenName = "CommentViewController";
  static constexpr double kTextWidth = 300;
  static constexpr double kRowExtra = 60;

  CommentViewController();
  ~CommentViewController() override;

  void setServices(CommentServices services) { services_ = std::move(services); }

  // Set by the opener before the push.
  std::string commentLink;
  std::string videoID;

  std::vector<Comment> commentArr;
  // Each row's height once measured (0 until then), one entry per comment.
  std::vector<double> cellHeightArr;
  std::shared_ptr<ui::ImageView> logoImageView;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void initLogo();
  void addBackBarbuttonItem();
  void addCommentWritePushBarbuttonItem();
  void backAction();
  void commentWritePush();

  // Shows a page's bytes (a reply or the cached copy): its comments, or the empty picture.
  void showPage(const ui::Data& bytes);
  bool showsEmptyPicture() const { return emptyView_ && emptyView_->superview(); }
  bool isLoading() const { return request_ != 0; }

  int numberOfRows(ui::TableView&, int) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  double heightForRow(ui::TableView&, const ui::IndexPath&) override;

  // The height of a comment's text in the 12-point system font, wrapped at 300 points.
  static double textHeight(const std::string& text);

 private:
  void showEmptyPicture();
  std::weak_ptr<CommentViewController> weakSelf();

  CommentServices services_;
  uint64_t request_ = 0;
  std::shared_ptr<ui::ImageView> emptyView_;
};

}  // namespace screens
