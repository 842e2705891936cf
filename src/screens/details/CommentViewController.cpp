/*
 * Shows the users' comments on one programme as a table. When the view loads, the page comes from
 * the network, or from the cached copy when there is no connection; both roads end in showPage,
 * which parses the bytes, replaces commentArr, resets the row heights and reloads the table. An
 * empty result and a failed fetch put up the same empty-list picture. The opener has to set
 * commentLink and videoID before the view loads, because viewDidLoad reads both at once.
 */
#include "screens/details/CommentViewController.h"

#include <cstdio>

#include "app/Utility.h"
#include "app/data/AppFolders.h"
#include "app/feeds/FeedCache.h"
#include "app/feeds/FeedRequest.h"
#include "app/feeds/FeedSplitters.h"
#include "app/shell/AppDelegate.h"
#include "app/toolbox/UrlCoding.h"
#include "port/PortLog.h"
#include "screens/details/CommentWriteViewController.h"
#include "ui/view/Button.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/NavigationController.h"

namespace screens {

namespace {

constexpr const char* kCommentMarker = "mini.review.contents.push";
constexpr double kFadeInSeconds = 0.5;

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

// Cuts at most wanted lines from the front of piece and ignores the rest. Newlines are dropped but
// a '\r' before one stays. "a\nb" with wanted 5 gives two lines, so callers must check the size
// before indexing; a trailing newline yields one more, empty line.
std::vector<std::string> lines(const std::string& piece, size_t wanted) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < wanted) {
    const size_t end = piece.find('\n', start);
    out.push_back(piece.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The button takes its size from the normal picture, and it keeps action for as long as it lives.
// The screen holds the button through its navigation item, so action must hold the screen weakly
// or neither would ever be freed.
std::shared_ptr<ui::Button> barButton(const char* normal, const char* lit, const std::string& id,
                                      std::function<void()> action) {
  const ui::Image image = ui::Image::fromBundle(normal, "png");
  auto button = ui::View::make<ui::Button>(ui::Rect(0, 0, image.size().width, image.size().height));
  button->setBackgroundImage(image.stretchable(7, 0), ui::ControlStateNormal);
  button->setBackgroundImage(ui::Image::fromBundle(lit, "png").stretchable(7, 0), ui::ControlStateHighlighted);
  button->setIdentifier(id);
  button->addAction(ui::ControlEventTouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  return button;
}

// The swipes work alongside the table's own scrolling.
class AlongsideTable : public ui::GestureRecognizerDelegate {
 public:
  bool gestureShouldRecognizeSimultaneously(ui::GestureRecognizer&, ui::GestureRecognizer&) override { return true; }
};

}  // namespace

// ---- The page.

std::optional<std::vector<Comment>> CommentPage::parse(std::string_view page) {
  // Checked before any cutting, so bytes that are no text yield nullopt and not garbled rows.
  if (!app::UrlCoding::isValidUtf8(page)) return std::nullopt;
  const std::vector<std::string> pieces = app::FeedSplitters::commentDivide(page);
  // The first piece is what stands before the first comment, so a single piece means no comment at
  // all. The loop below starts at 1 for the same reason.
  if (pieces.size() < 2) return std::nullopt;
  std::vector<Comment> comments;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::vector<std::string> l = lines(pieces[i], 5);
    // The fields sit at fixed lines: 1 the text, 3 the nick name, 4 the date. A piece with four
    // lines has no l[4], and this check is what keeps the indexing below within range.
    if (l.size() < 5) continue;
    Comment c;
    c.text = app::FeedSplitters::commentContent(l[1]);
    c.nickName = app::FeedSplitters::commentUserNickName(l[3]);
    // The name "%E5%BC%A0" becomes "张", while "%FF" decodes to a lone byte that is no UTF-8 and
    // therefore stays "%FF".
    const std::string decoded = app::UrlCoding::urlDecode(c.nickName);
    // A name whose escapes make no UTF-8 text is shown as it came.
    if (app::UrlCoding::isValidUtf8(decoded)) c.nickName = decoded;
    c.date = app::FeedSplitters::commentRevDate(l[4]);
    // The lines are cut at '\n' alone, so a page with "\r\n" endings leaves a '\r' at the end of
    // the date.
    if (!c.date.empty() && c.date.back() == '\r') c.date.pop_back();
    comments.push_back(std::move(c));
  }
  return comments;
}

// ---- The cell.

CommentCell::CommentCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  userNickNameLabel = ui::View::make<ui::Label>(ui::Rect(10, 8, 180, 20));
  userNickNameLabel->setFont(ui::Font::system(12));
  userNickNameLabel->setTextAlignment(ui::TextAlignment::Left);
  userNickNameLabel->setTextColor(ui::Color::rgb(206.0 / 255, 0, 0, 1));
  userNickNameLabel->setBackgroundColor(ui::Color::clear());
  revDateLabel = ui::View::make<ui::Label>(ui::Rect(190, 8, 120, 20));
  revDateLabel->setFont(ui::Font::system(11));
  revDateLabel->setTextAlignment(ui::TextAlignment::Right);
  revDateLabel->setBackgroundColor(ui::Color::clear());
  // The height here and the separator's frame below are only starting values; cellForRow sets both
  // for the comment shown.
  commentTextView = ui::View::make<ui::TextView>(ui::Rect(10, 35, 304, 30));
  // Touches on the text go past it to the table, so a drag that begins on a comment still scrolls
  // the list.
  commentTextView->setUserInteractionEnabled(false);
  commentTextView->setBounces(false);
  commentTextView->setEditable(false);
  commentTextView->setBackgroundColor(ui::Color::clear());
  commentTextView->setTextColor(ui::Color::black());
  commentTextView->setFont(ui::Font::system(12));
  separator = ui::View::make<SepView>(ui::Rect(0, 0, 320, 1));
  separator->setBackgroundColor(ui::Color::rgb255(224, 224, 224));
  for (const ui::ViewPtr& v : {ui::ViewPtr(userNickNameLabel), ui::ViewPtr(revDateLabel), ui::ViewPtr(commentTextView),
                               ui::ViewPtr(separator)})
    contentView()->addSubview(v);
}

// ---- The screen.

CommentServices CommentServices::standard() {
  CommentServices s;
  s.isConnection = [] { return app::Utility::isConnection(); };
  s.netNotGood = [] {
    // Without an application delegate the message is silently dropped.
    if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
  };
  return s;
}

CommentViewController::CommentViewController() : services_(CommentServices::standard()) {}

CommentViewController::~CommentViewController() {
  // The reply's callback holds the screen weakly and would do nothing by now; cancelling ends the
  // transfer as well.
  if (request_) ui::HttpClient::cancel(request_);
}

std::weak_ptr<CommentViewController> CommentViewController::weakSelf() {
  // shared_from_this needs a shared_ptr that already owns the screen, so this must not be called
  // from the constructor or the destructor.
  return std::static_pointer_cast<CommentViewController>(shared_from_this());
}

void CommentViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  view()->setIdentifier("comment.view");
  view()->setBackgroundColor(uiColor(app::Palette::colorForViewBackground()));
  tableView()->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
  view()->setAlpha(0);
  // The animation holds the view and not the screen, so a fade still running does not keep a
  // popped screen alive.
  auto v = view();
  ui::View::animate(kFadeInSeconds, [v] { v->setAlpha(1); });

  initLogo();
  addBackBarbuttonItem();
  addCommentWritePushBarbuttonItem();
  cellHeightArr.clear();

  auto weak = weakSelf();
  // One delegate without state serves the recognizers of every comment screen; being static, it
  // outlives them.
  static const auto alongside = std::make_shared<AlongsideTable>();
  auto right = std::make_shared<ui::SwipeGestureRecognizer>();
  right->setDelegate(alongside);
  right->setDirection(ui::SwipeRight);
  right->addAction([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->backAction();
  });
  view()->addGestureRecognizer(right);
  auto left = std::make_shared<ui::SwipeGestureRecognizer>();
  left->setDelegate(alongside);
  left->setDirection(ui::SwipeLeft);
  left->addAction([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->commentWritePush();
  });
  view()->addGestureRecognizer(left);

  // Worked out before the branch because both sides use it: the network side stores the page
  // there, the offline side reads it.
  const std::string cachePath = app::AppFolders::commentFeedCachePath(videoID);
  if (services_.isConnection()) {
    if (commentLink.empty()) return;
    const std::string link = commentLink;
    request_ = app::FeedRequest::fetch(link, [weak, link, cachePath](const ui::HttpResponse& reply) {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before anything else, so isLoading turns false on failure too and the destructor
      // does not cancel a finished request.
      self->request_ = 0;
      if (!reply.ok()) {
        // The page did not come: the network message, and the empty list says so too.
        port::Logf(port::kLogInfo, "Error downloading URL: %s\n", link.c_str());
        // A fetch that fails while connected does not turn to the cached copy; that is read only
        // when there is no connection.
        self->services_.netNotGood();
        self->showEmptyPicture();
        return;
      }
      // A comment page is kept even with no comment on it; bytes that are no comment page
      // (no UTF-8, no trace of the list) are not.
      const std::string text = reply.text();
      const bool page = app::UrlCoding::isValidUtf8(text) && text.find("mini.review") != std::string::npos;
      app::FeedCache::storeReply(reply, page, cachePath);
      // Runs whatever page says: bytes judged to be no comment page are still parsed, and end as
      // the empty picture if no comment is found.
      self->showPage(reply.body);
    });
    return;
  }
  services_.netNotGood();
  // An empty path counts as no cached copy, and the cache is then not asked.
  const std::optional<ui::Data> cached = cachePath.empty() ? std::nullopt : app::FeedCache::read(cachePath);
  if (cached) showPage(*cached);
  else showEmptyPicture();
}

void CommentViewController::showPage(const ui::Data& bytes) {
  std::optional<std::vector<Comment>> comments =
      CommentPage::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A page that cannot be parsed and a page without comments both become an empty list here, and
  // older rows go either way.
  commentArr = comments ? std::move(*comments) : std::vector<Comment>{};
  // Must come before reloadData. heightForRow compares only the sizes, so a new page with as many
  // comments as the last would otherwise take over the old page's heights.
  cellHeightArr.assign(commentArr.size(), 0);
  tableView()->reloadData();
  if (commentArr.empty()) showEmptyPicture();
  else if (emptyView_) emptyView_->removeFromSuperview();
}

void CommentViewController::showEmptyPicture() {
  // The picture is made on first need and kept, so later calls reuse it; its centre is set anew
  // each time from the view's current bounds.
  if (!emptyView_) {
    const ui::Image image = ui::Image::fromBundle("CommentNone", "png");
    emptyView_ = ui::View::make<ui::ImageView>(ui::Rect(0, 0, image.size().width, image.size().height));
    emptyView_->setImage(image);
    emptyView_->setIdentifier("comment.none");
  }
  const ui::Rect b = view()->bounds();
  emptyView_->setCenter({b.size.width / 2, b.size.height / 2});
  view()->addSubview(emptyView_);
}

void CommentViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  if (logoImageView) {
    // viewWillDisappear empties the logo, so the picture has to be loaded again each time the
    // screen comes back, for instance from the writer.
    logoImageView->setImage(ui::Image::fromBundle("comment-title", "png"));
    navigationItem().setTitleView(logoImageView);
  }
}

void CommentViewController::viewWillDisappear(bool animated) {
  ui::TableViewController::viewWillDisappear(animated);
  if (logoImageView && logoImageView->image()) logoImageView->setImage(ui::Image());
}

void CommentViewController::initLogo() {
  const ui::Image image = ui::Image::fromBundle("comment-title", "png");
  // The frame is half the picture's size in each direction: a 200 x 40 picture would be shown at
  // 100 x 20.
  logoImageView = ui::View::make<ui::ImageView>(ui::Rect(0, 5, image.size().width / 2, image.size().height / 2));
  logoImageView->setImage(image);
  logoImageView->setIdentifier("comment.navTitle");
  navigationItem().setTitleView(logoImageView);
}

void CommentViewController::addBackBarbuttonItem() {
  auto weak = weakSelf();
  navigationItem().setLeftBarButtonItem(
      ui::BarButtonItem::withCustomView(barButton("back", "backLight", "comment.back", [weak] {
        if (auto self = weak.lock()) self->backAction();
      })));
}

void CommentViewController::addCommentWritePushBarbuttonItem() {
  auto weak = weakSelf();
  navigationItem().setRightBarButtonItem(
      ui::BarButtonItem::withCustomView(barButton("commentWrite", "commentWriteLight", "comment.write", [weak] {
        if (auto self = weak.lock()) self->commentWritePush();
      })));
}

void CommentViewController::backAction() {
  // Outside a navigation stack there is nothing to pop and the call does nothing.
  if (auto* nav = navigationController()) nav->popViewController(true);
}

void CommentViewController::commentWritePush() {
  auto* nav = navigationController();
  // Only from the top of the stack: a second swipe while the writer slides in opens no other.
  if (!nav || nav->topViewController() != this) return;
  auto writer = std::make_shared<CommentWriteViewController>();
  writer->setHidesBottomBarWhenPushed(true);
  // The writer puts this id into the address it posts to, so it is handed over before the push.
  writer->videoID = videoID;
  nav->pushViewController(writer, true);
}

// ---- The table.

int CommentViewController::numberOfRows(ui::TableView&, int) { return static_cast<int>(commentArr.size()); }

double CommentViewController::textHeight(const std::string& text) {
  // The height limit of 1e7 is there only so that long comments are measured whole and not cut.
  return ui::Font::system(12).sizeOf(text, {kTextWidth, 1e7}, ui::LineBreakMode::WordWrap).height;
}

double CommentViewController::heightForRow(ui::TableView&, const ui::IndexPath& path) {
  if (path.row < 0 || static_cast<size_t>(path.row) >= commentArr.size()) return 0;
  const size_t row = static_cast<size_t>(path.row);
  if (cellHeightArr.size() != commentArr.size()) cellHeightArr.assign(commentArr.size(), 0);
  // Measured on first request and then kept. Zero marks a row not yet measured, and kRowExtra
  // keeps a finished height above zero even for an empty text. A text 45 points high gives a row
  // of 45 + 60 = 105.
  if (cellHeightArr[row] <= 0) cellHeightArr[row] = textHeight(commentArr[row].text) + kRowExtra;
  return cellHeightArr[row];
}

std::shared_ptr<ui::TableViewCell> CommentViewController::cellForRow(ui::TableView& table, const ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<CommentCell>(table.dequeueReusableCell(CommentCell::kReuseIdentifier));
  // No reusable cell was waiting, or it was of another type.
  if (!cell) cell = std::make_shared<CommentCell>();
  // A row outside the list gets a cell that is not filled, to match the height of 0 from
  // heightForRow.
  if (path.row < 0 || static_cast<size_t>(path.row) >= commentArr.size()) return cell;
  const Comment& c = commentArr[static_cast<size_t>(path.row)];
  // Asks heightForRow and does not measure again, so the separator below lands on the row's real
  // last point: y = 104 in a row of 105. A reused cell still has the frames and texts of its
  // earlier comment, so each of them is set here.
  const double rowHeight = heightForRow(table, path);
  cell->setIdentifier("comment.row." + std::to_string(path.row));
  cell->userNickNameLabel->setText(c.nickName);
  cell->revDateLabel->setText(c.date);
  cell->commentTextView->setFrame(ui::Rect(10, 35, 304, textHeight(c.text) + 30));
  cell->commentTextView->setText(c.text);
  cell->separator->setFrame(ui::Rect(0, rowHeight - 1, table.bounds().size.width, 1));
  return cell;
}

}  // namespace screens
