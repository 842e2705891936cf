/*
 * Runs the search screen: typed searches, hot and past keywords as buttons, and suggestions while
 * typing. Each of these ends in send(), which keeps one current request per kind and numbers it
 * with a generation. replyArrived drops outdated replies, reads suggestions on the spot and hands
 * the other two kinds to a parse queue. The parsers report to a ParseRelay, which returns the
 * records to the main thread, where the generation is checked once more before the results screen
 * is pushed or the hot buttons are laid out. Hot keywords and history are also kept in fmdbTool_,
 * which supplies the buttons when there is no connection.
 */
#include "screens/search/FindViewController.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <typeinfo>

#include "app/Utility.h"
#include "app/data/AppSettings.h"
#include "app/feeds/ParseOperation.h"
#include "app/feeds/ParseOperationForSearch.h"
#include "app/feeds/ParseString.h"
#include "app/posters/PosterLoader.h"
#include "app/shell/AppDelegate.h"
#include "screens/search/SearchResultViewController.h"
#include "ui/Bundle.h"
#include "ui/DispatchQueue.h"
#include "ui/HttpClient.h"
#include "ui/view/Font.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"

namespace screens::search {

namespace {

ui::Color color(const app::Color& c) { return app::Utility::uiColor(c); }

// One font serves both drawing and measuring. If styleKeywordButton used another, the widths from
// textWidth would no longer fit the titles.
ui::Font keywordFont() { return ui::Font::named("Helvetica", 15); }

// One of the three soft keyword colours, at random.
ui::Color randomKeywordColor() {
  // Seeded once, at the first call, and then shared by all buttons. It is not synchronised, so
  // buttons have to be created on one thread. The 3 below must equal the number of colours in the
  // array.
  static std::minstd_rand random{std::random_device{}()};
  static const ui::Color colors[] = {ui::Color::rgb255(245, 228, 228), ui::Color::rgb255(233, 242, 230),
                                     ui::Color::rgb255(229, 242, 242)};
  return colors[random() % 3];
}

void styleKeywordButton(ui::Button& b) {
  b.setBackgroundColor(randomKeywordColor());
  b.titleLabel()->setFont(keywordFont());
  b.setTitleColor(color(app::Utility::colorForHotSearchTextBG()), ui::ControlStateNormal);
}

// The huge width limit keeps the text on one line, so the result is its full natural width;
// cutting it to the screen is left to the frame methods.
double textWidth(const std::string& text) {
  return keywordFont().sizeOf(text, ui::Size{1e6, 19}, ui::LineBreakMode::WordWrap).width;
}

double screenWidth() { return ui::Screen::main().bounds().width(); }

// Removes just the plain space character; tabs and full-width spaces stay. "a b c" becomes "abc".
std::string withoutSpaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

void netNotGood() {
  if (auto app = app::AppDelegate::appDelegate()) app->netNotGood();
}

}  // namespace

// Hands the parse results of one reply to the main thread, tagged with the request they
// answer; a relay the screen has let go of (a newer request came) delivers nothing.
class FindViewController::ParseRelay : public app::ParseOperationDelegate, public app::ParseOperationForSearchDelegate {
 public:
  // The weak pointer lets the screen be destroyed while a parse is still running; the result is
  // then dropped on the main thread.
  ParseRelay(std::weak_ptr<FindViewController> screen, uint64_t generation)
      : screen_(std::move(screen)), generation_(generation) {}

  void didFinishParsing(const std::vector<app::VideoBasicRecord>& records) override {
    // The records are copied into the block, because it runs after this call has returned and the
    // reference may no longer be valid.
    ui::dispatchMainAsync([screen = screen_, g = generation_, records] {
      if (auto s = screen.lock()) s->handleLoadedVideoInfo(g, records);
    });
  }
  void passTotalToUI(std::optional<int>) override {}
  void parseErrorOccurred(const ui::XmlError&) override {}  // the records read so far still come
  void didFinishHotSearchParsing(const std::vector<app::VideoSearchRecord>& records) override {
    ui::dispatchMainAsync([screen = screen_, g = generation_, records] {
      if (auto s = screen.lock()) s->handleLoadedHotSearchVideoInfo(g, records);
    });
  }
  void hotSearchParseErrorOccurred(const ui::XmlError&) override {}

 private:
  std::weak_ptr<FindViewController> screen_;
  uint64_t generation_;
};

// The exact class marks a button as a hot keyword. removeButtons, hotButtons and search compare it
// by typeid, so a class derived from this one would not be recognised.
HotSearchBtn::HotSearchBtn(const ui::Rect& frame) : ui::Button(frame) {
  styleKeywordButton(*this);
  setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Left);
  titleLabel()->setLineBreakMode(ui::LineBreakMode::MiddleTruncation);
}

HistorySearchBtn::HistorySearchBtn(const ui::Rect& frame) : ui::Button(frame) {
  styleKeywordButton(*this);
  setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Center);
  titleLabel()->setLineBreakMode(ui::LineBreakMode::TailTruncation);
}

FindViewController::FindViewController() : loader_(&app::PosterLoader::shared()) {}

FindViewController::FindViewController(app::PosterLoader& loader) : loader_(&loader) {}

// Requests are cancelled first so that no new parse begins, then the relays are released, and last
// the queue is emptied and waited for. The wait relies on the relays posting to the main thread
// without blocking: a worker that waited for the main thread here would never finish.
FindViewController::~FindViewController() {
  for (Request* r : {&hot_, &search_, &suggest_})
    if (r->ticket != 0) ui::HttpClient::cancel(r->ticket);
  hotRelay_.reset();
  searchRelay_.reset();
  if (queue_) {
    queue_->cancelAllOperations();
    queue_->waitUntilAllOperationsAreFinished();
  }
}

// Requires that a shared_ptr already owns the screen, so it is used from viewDidLoad onwards and
// not in the constructors or the destructor.
std::shared_ptr<FindViewController> FindViewController::self() {
  return std::static_pointer_cast<FindViewController>(shared_from_this());
}

FindViewController::Request& FindViewController::request(Kind kind) {
  return kind == Kind::Hot ? hot_ : kind == Kind::Search ? search_ : suggest_;
}

// ---- Building ------------------------------------------------------------------------------

void FindViewController::loadView() {
  const ui::Rect b = ui::Screen::main().bounds();
  auto root = ui::View::make<ui::View>(ui::Rect(0, 0, b.width(), b.height()));
  findScrollView_ = ui::View::make<ui::ScrollView>(root->bounds());
  findScrollView_->setAutoresizingMask(ui::FlexibleSize);
  findScrollView_->setIdentifier("search.scroll");
  root->addSubview(findScrollView_);
  // The y of 0 is provisional; initHotSearchView moves the strip below the search bar once that
  // bar exists.
  hotSearchTitleBG_ = ui::View::make<ui::View>(ui::Rect(0, 0, 320, 28));
  historySearchTitleBG_ = ui::View::make<ui::View>(ui::Rect(0, 285, 320, 28));
  const std::pair<std::shared_ptr<ui::View>, const char*> strips[] = {{hotSearchTitleBG_, "热门搜索"},
                                                                      {historySearchTitleBG_, "搜索历史"}};
  for (const auto& [strip, title] : strips) {
    auto label = ui::View::make<ui::Label>(ui::Rect(15, 4, 150, 20));
    label->setText(title);
    label->setFont(ui::Font::named("Helvetica-Bold", 14));
    label->setTextColor(color(app::Utility::colorForDetailsLabelHeader()));
    label->setBackgroundColor(ui::Color::clear());
    strip->addSubview(label);
    findScrollView_->addSubview(strip);
  }
  setView(root);
}

void FindViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(color(app::Utility::colorForViewBackground()));
  findScrollView_->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(self()));
  ui::Size content = findScrollView_->frame().size;
  if (app::Utility::isiPhone5()) content.height += 88;
  findScrollView_->setContentSize(content);
  findScrollView_->setShowsVerticalScrollIndicator(false);
  isSearch_ = false;
  sensitiveListContent_.clear();

  // The search bar has to come first, because initHotSearchView reads its frame to place the hot
  // strip.
  initSearchBar();
  initHotSearchView();
  initHistorySearchView();

  auto line = ui::View::make<ui::View>(ui::Rect(0, 268, screenWidth(), 1));
  line->setBackgroundColor(color(app::Utility::colorForSearchSeparateBG()));
  findScrollView_->addSubview(line);

  if (!refreshHeaderView_) {
    const double h = findScrollView_->frame().height();
    // The header is as tall as the scroll view and sits above its content, with its lower edge at
    // 44, the height of the search bar. For h = 460 it begins at -416.
    refreshHeaderView_ = ui::View::make<ui::RefreshHeaderView>(ui::Rect(0, 44 - h, view()->bounds().width(), h));
    refreshHeaderView_->setDelegate(std::static_pointer_cast<ui::RefreshHeaderDelegate>(self()));
    findScrollView_->addSubview(refreshHeaderView_);
    refreshHeaderView_->refreshLastUpdatedDate();
  }
}

void FindViewController::initSearchBar() {
  videoSearchNaviBar_ = ui::View::make<ui::ImageView>(ui::Rect(0, 0, 320, 44));
  std::static_pointer_cast<ui::ImageView>(videoSearchNaviBar_)
      ->setImage(ui::Image::named(app::Utility::imageForNaviBar()));
  videoSearchNaviBar_->setUserInteractionEnabled(true);
  videoSearchBar_ = ui::View::make<ui::SearchBar>(ui::Rect(0, 0, 320, 44));
  videoSearchBar_->setIdentifier("search.bar");
  videoSearchBar_->textField()->setIdentifier("search.field");
  videoSearchBar_->setPlaceholder(kPlaceholder);
  // The search key works on an empty field too: it closes the keyboard.
  videoSearchBar_->textField()->setEnablesReturnKeyAutomatically(false);
  videoSearchBar_->setBackgroundImage(ui::Image::named(app::Utility::imageForNaviBar()));
  videoSearchBar_->setDelegate(std::static_pointer_cast<ui::SearchBarDelegate>(self()));
  videoSearchNaviBar_->addSubview(videoSearchBar_);
  view()->addSubview(videoSearchNaviBar_);
  // Made after the bar it controls. Until then display_ is empty, which numberOfRows allows for.
  display_ = std::make_shared<ui::SearchDisplayController>(videoSearchBar_, this);
  display_->setDelegate(std::static_pointer_cast<ui::SearchDisplayDelegate>(self()));
  display_->setSearchResultsDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self()));
  display_->setSearchResultsDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self()));
  display_->searchResultsTableView()->setIdentifier("search.suggestions");
}

void FindViewController::initHotSearchView() {
  ui::Rect f = hotSearchTitleBG_->frame();
  // The bar ends at 44, so the strip lands at y = 54.
  hotSearchTitleBG_->setFrame(ui::Rect(f.x(), videoSearchNaviBar_->frame().maxY() + 10, f.width(), f.height()));
  hotSearchTitleBG_->setBackgroundColor(color(app::Utility::colorForHotSearchTitleViewBG()));
}

void FindViewController::initHistorySearchView() {
  historySearchTitleBG_->setBackgroundColor(color(app::Utility::colorForHistorySearchTitleViewBG()));
  historyCleanBtn_ = ui::View::make<ui::Button>(ui::Rect(249, 5, 50, 18));
  historyCleanBtn_->setIdentifier("search.clean");
  historyCleanBtn_->setBackgroundImage(ui::Image::fromBundle("historyCleanBtn", "png"), ui::ControlStateNormal);
  historyCleanBtn_->setBackgroundImage(ui::Image::fromBundle("historyCleanBtnHit", "png"), ui::ControlStateHighlighted);
  // The screen owns this button, so a strong pointer in its action would keep the two alive
  // through each other.
  std::weak_ptr<FindViewController> weak = self();
  historyCleanBtn_->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto s = weak.lock()) s->cleanHistorySearchContent();
  });
  historySearchTitleBG_->addSubview(historyCleanBtn_);
}

// ---- Appearance ----------------------------------------------------------------------------

void FindViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (auto app = app::AppDelegate::appDelegate()) app->hideTabBar(false);
  // With a connection the present buttons stay until the reply replaces them; without one the
  // stored keywords are laid out at once.
  if (app::Utility::isConnection()) {
    initHotVideoFindDownload();
  } else {
    layoutHotKeywords(fmdbTool_.readHotSearchData().value_or(std::vector<std::string>{}));
  }
  // Rebuilt on each appearance, because typed and suggested searches take the history buttons away
  // and each search changes the stored texts.
  initHistorySearchButton();
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
  searchContentStr_.clear();
}

void FindViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(false, false);
  // Lets the keyword buttons work again after a successful search, whose results screen has just
  // covered this one.
  isSearch_ = false;
}

// ---- Keyword buttons -----------------------------------------------------------------------

std::vector<ui::Rect> FindViewController::hotKeywordFrames(const std::vector<double>& widths, double W) {
  // Frames come back in the order of the widths, so frames[i] belongs to widths[i], but there may
  // be fewer of them. Each button is 10 wider than its text, and x moves on by the text plus 25,
  // leaving gaps of 15. For W = 320, widths 100, 60 and 120 give x 25 and 150 in row 0; the third
  // would need 235 + 120 + 25 = 380, so it opens row 1.
  std::vector<ui::Rect> frames;
  double x = 25;
  int r = 0;
  for (double w : widths) {
    ui::Rect f;
    // A first keyword that fills the screen takes row 0 alone: for W = 320 x becomes 295, and any
    // following text fails the fit test and wraps.
    if (x == 25 && frames.empty() && w >= W - 50) {
      f = ui::Rect(25, kHotTop, W - 50, kButtonHeight);
      x += W - 50;
    } else if (x + w + 25 > W) {
      ++r;
      x = 25;
      f = ui::Rect(25, kHotTop + kRowStep * r, w + 10, kButtonHeight);
      x += w + 25;
    } else {
      f = ui::Rect(x, kHotTop + kRowStep * r, w + 10, kButtonHeight);
      x += w + 25;
    }
    // Rows 0 to 2 are allowed. The first keyword that would open a fourth row ends the layout, and
    // shorter ones after it are not tried.
    if (r > 2) break;
    // A keyword wider than the screen after the first row is cut to the screen.
    if (f.width() > W - 50) f = ui::Rect(f.x(), f.y(), W - 50, f.height());
    frames.push_back(f);
  }
  return frames;
}

// Works like hotKeywordFrames, except that the caller sets the number of rows and an over-wide
// text may take a full row anywhere, not just at the start.
std::vector<ui::Rect> FindViewController::historyFrames(const std::vector<double>& widths, double W, int rowLimit) {
  std::vector<ui::Rect> frames;
  double x = 25;
  int r = 0;
  for (double w : widths) {
    ui::Rect f;
    int row;
    if (w >= W - 50) {
      // An over-wide text uses the current row if that is still empty, otherwise the next, and the
      // row after it becomes current. For W = 320, widths 100, 300 and 50 land in rows 0, 1 and 2,
      // so a rowLimit of 2 keeps the first two and a limit of 1 only the first.
      row = x == 25 ? r : r + 1;
      f = ui::Rect(25, kHistoryTop + kRowStep * row, W - 50, kButtonHeight);
      r = row + 1;
      x = 25;
    } else if (x + w + 25 > W) {
      row = ++r;
      x = 25;
      f = ui::Rect(25, kHistoryTop + kRowStep * r, w + 10, kButtonHeight);
      x += w + 25;
    } else {
      row = r;
      f = ui::Rect(x, kHistoryTop + kRowStep * r, w + 10, kButtonHeight);
      x += w + 25;
    }
    if (row >= rowLimit) break;
    frames.push_back(f);
  }
  return frames;
}

void FindViewController::removeButtons(bool hot) {
  // The buttons are collected before any is removed, since removing one changes the list of
  // subviews being walked.
  std::vector<ui::ViewPtr> gone;
  for (const ui::ViewPtr& v : findScrollView_->subviews()) {
    const std::type_info& t = typeid(*v);
    if (hot ? t == typeid(HotSearchBtn) : t == typeid(HistorySearchBtn)) gone.push_back(v);
  }
  for (const ui::ViewPtr& v : gone) v->removeFromSuperview();
}

std::vector<std::shared_ptr<ui::Button>> FindViewController::hotButtons() const {
  std::vector<std::shared_ptr<ui::Button>> out;
  for (const ui::ViewPtr& v : findScrollView_->subviews())
    if (typeid(*v) == typeid(HotSearchBtn)) out.push_back(std::static_pointer_cast<ui::Button>(v));
  return out;
}

std::vector<std::shared_ptr<ui::Button>> FindViewController::historyButtons() const {
  std::vector<std::shared_ptr<ui::Button>> out;
  for (const ui::ViewPtr& v : findScrollView_->subviews())
    if (typeid(*v) == typeid(HistorySearchBtn)) out.push_back(std::static_pointer_cast<ui::Button>(v));
  return out;
}

void FindViewController::layoutHotKeywords(const std::vector<std::string>& keywords) {
  removeButtons(true);
  std::vector<double> widths;
  for (const std::string& k : keywords) widths.push_back(textWidth(k));
  const std::vector<ui::Rect> frames = hotKeywordFrames(widths, screenWidth());
  std::weak_ptr<FindViewController> weak = self();
  // Runs over the frames and not the keywords: those that found no room in the rows have no frame
  // and get no button.
  for (size_t i = 0; i < frames.size(); ++i) {
    auto b = ui::View::make<HotSearchBtn>(frames[i]);
    b->setTitle(keywords[i], ui::ControlStateNormal);
    b->setIdentifier("search.hot." + std::to_string(i));
    b->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control& c) {
      if (auto s = weak.lock()) s->search(static_cast<ui::Button&>(c));
    });
    findScrollView_->addSubview(b);
  }
}

void FindViewController::initHistorySearchButton() {
  removeButtons(false);
  const std::vector<std::string> texts = fmdbTool_.readHistorySearchData();
  std::vector<double> widths;
  for (const std::string& t : texts) widths.push_back(textWidth(t));
  // A taller screen has room for two rows of history, the others for one. Texts beyond that stay
  // stored but are not shown.
  const std::vector<ui::Rect> frames = historyFrames(widths, screenWidth(), app::Utility::isiPhone5() ? 2 : 1);
  std::weak_ptr<FindViewController> weak = self();
  for (size_t i = 0; i < frames.size(); ++i) {
    auto b = ui::View::make<HistorySearchBtn>(frames[i]);
    b->setTitle(texts[i], ui::ControlStateNormal);
    b->setIdentifier("search.history." + std::to_string(i));
    b->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control& c) {
      if (auto s = weak.lock()) s->search(static_cast<ui::Button&>(c));
    });
    findScrollView_->addSubview(b);
  }
}

void FindViewController::cleanHistorySearchContent() {
  fmdbTool_.cleanHistorySearchData();
  removeButtons(false);
}

// The history keeps each text once, newest first, and at most kHistoryLimit texts.
void FindViewController::storeHistory(const std::string& text) {
  // Each use is later than the one before, even within one tick of the clock.
  const double now = std::max(ui::Date::now().secondsSince1970, lastHistoryDate_ + 0.001);
  // Remembering the last date keeps the order even if the clock is set back: with 50 on the clock
  // and 100 remembered, this entry gets 100.001.
  lastHistoryDate_ = now;
  if (!fmdbTool_.insertHistorySearchData(ui::Date{now}, text)) std::fprintf(stderr, "search: history not stored\n");
  if (static_cast<size_t>(fmdbTool_.numberRowInHistorySearchTable()) <= kHistoryLimit) return;
  std::vector<std::string> texts = fmdbTool_.readHistorySearchData();
  // Texts are read newest first, so cutting the tail drops the oldest.
  texts.resize(std::min(texts.size(), kHistoryLimit));
  // If the table cannot be cleared, nothing is written back, as the old rows are still there.
  if (!fmdbTool_.cleanHistorySearchData()) return;
  // Writes the oldest text first and gives each an earlier date the older it is. Three texts get
  // now - 0.002, now - 0.001 and now, so the order survives and the newest entry keeps the date
  // remembered above.
  for (size_t i = texts.size(); i-- > 0;)
    fmdbTool_.insertHistorySearchData(ui::Date{now - 0.001 * static_cast<double>(i)}, texts[i]);
}

// ---- Searching -----------------------------------------------------------------------------

void FindViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) {
  bar.resignFirstResponder();
  doSearch(bar.text());
}

void FindViewController::doSearch(const std::string& typed) {
  if (typed.empty()) return;
  const std::string text = withoutSpaces(typed);
  // Input made up of spaces passes the first test but is empty here, so it reaches neither the
  // history nor the server.
  if (text.empty()) return;
  searchContentStr_ = text;
  removeButtons(false);
  // The history keeps the text as typed, while the request uses the version without spaces: "a b"
  // is stored and "ab" is searched.
  storeHistory(typed);
  searchDataDownLoad(text);
  app::Utility::mobLogEvent("Find", text);
}

void FindViewController::search(ui::Button& keywordButton) {
  if (!app::Utility::isConnection()) {
    netNotGood();
    return;
  }
  // One keyword search at a time: further taps are ignored while the flag is set. Typed searches
  // do not look at it; there a newer request simply replaces the older one in send().
  if (isSearch_) return;
  const std::string title = keywordButton.title(ui::ControlStateNormal);
  if (title.empty()) return;
  // typeid on a reference gives the button's actual class, which tells a hot keyword from a past
  // one. It matters only for the logged event; both are searched by their title unchanged.
  const bool hot = typeid(keywordButton) == typeid(HotSearchBtn);
  app::Utility::mobLogEvent(hot ? "FindHot" : "FindHistory", title);
  searchContentStr_ = title;
  searchDataDownLoad(title);
  storeHistory(title);
  isSearch_ = true;
}

// Searches the suggestion exactly as it reads, spaces included, and shares the isSearch_ guard
// with the keyword buttons.
void FindViewController::doSensitiveSearch(const std::string& chosen) {
  if (isSearch_ || chosen.empty()) return;
  videoSearchBar_->resignFirstResponder();
  searchContentStr_ = chosen;
  removeButtons(false);
  storeHistory(chosen);
  searchDataDownLoad(chosen);
  app::Utility::mobLogEvent("FindSuggest", chosen);
  isSearch_ = true;
}

void FindViewController::searchDataDownLoad(const std::string& text) {
  // The text comes from the user and can hold characters such as "&" that would end the parameter
  // early, so it is encoded, as is the version.
  const std::string version = ui::Bundle::main().objectForInfoKey("CFBundleShortVersionString").stringValue();
  send(Kind::Search, "http://" + app::AppSettings::searchHost() + "/search?q=" + app::Utility::urlEncode(text) +
                         "&dev=ios&dver=" + app::Utility::urlEncode(version));
}

void FindViewController::initHotVideoFindDownload() {
  send(Kind::Hot, "http://" + app::AppSettings::catalogueHost() + "/hotkeys.xml");
}

void FindViewController::sensitiveSearchDataDownLoad(const std::string& text) {
  send(Kind::Suggest,
       "http://" + app::AppSettings::searchHost() + "/suggest?q=" + app::Utility::urlEncode(text) + "&type=1&num=20");
}

// Every request of a kind replaces the one before it: that one is cancelled and, should its
// reply still come, dropped by its generation.
void FindViewController::send(Kind kind, const std::string& url) {
  Request& r = request(kind);
  if (r.ticket != 0) ui::HttpClient::cancel(r.ticket);
  r.ticket = 0;
  // Raised before the fetch starts, so a reply to the previous request already fails the
  // comparison in replyArrived.
  const uint64_t generation = ++r.generation;
  // Releasing the relay also covers a request that has been answered but is still being parsed,
  // which cancelling the ticket cannot stop. Suggestions need none, because they are not parsed on
  // the queue.
  if (kind == Kind::Hot) hotRelay_.reset();
  if (kind == Kind::Search) searchRelay_.reset();
  app::Utility::addCookieForFind();
  r.activity.begin();
  std::weak_ptr<FindViewController> weak = self();
  const uint64_t ticket = app::FeedRequest::fetchWithCookieStore(
      url, kind == Kind::Suggest ? kSuggestTimeoutSeconds : kRequestTimeoutSeconds,
      [weak, kind, generation](const ui::HttpResponse& reply) {
        if (auto s = weak.lock()) s->replyArrived(kind, generation, reply);
      });
  // The reply may have come already (a request that could not be made fails at once).
  if (r.generation == generation && ticket != 0) r.ticket = ticket;
}

void FindViewController::replyArrived(Kind kind, uint64_t generation, const ui::HttpResponse& reply) {
  Request& r = request(kind);
  if (generation != r.generation) return;  // a newer request of this kind took its place
  r.ticket = 0;
  r.activity.end();
  if (!reply.ok()) {
    const int code = app::FeedRequest::failureCode(reply);
    std::fprintf(stderr, "search: request failed (%d)\n", code);
    // Only a failed search is shown to the user, and not when it was cancelled. Failed hot keyword
    // and suggestion requests are just logged, and what is on screen stays.
    if (kind == Kind::Search) {
      isSearch_ = false;  // the keyword buttons work again
      if (code != ui::kHttpErrorCancelled) netNotGood();
    }
    return;
  }
  if (kind == Kind::Suggest) {
    const std::string text(reply.body.begin(), reply.body.end());
    // A reply that is not valid UTF-8 counts as having no suggestions, so the table below is
    // emptied and does not keep the former list.
    sensitiveListContent_ = app::Utility::isValidUtf8(text)
                                ? app::ParseString::parseString(text, "v=\"", "\" n=", "<Rs")
                                : std::vector<std::string>{};
    display_->searchResultsTableView()->reloadData();
    return;
  }
  // The queue is made for the first reply that needs parsing, which is why the destructor checks
  // for it.
  if (!queue_) queue_ = std::make_unique<ui::OperationQueue>("FindParseQueue");
  // The relay carries this reply's generation through the parse, so the handlers can recognise a
  // result that a newer request has overtaken in the meantime.
  auto relay = std::make_shared<ParseRelay>(self(), generation);
  if (kind == Kind::Hot) {
    hotRelay_ = relay;
    queue_->addOperation(std::make_shared<app::ParseOperationForSearch>(reply.body, relay));
  } else {
    searchRelay_ = relay;
    queue_->addOperation(std::make_shared<app::ParseOperation>(reply.body, relay));
    display_->setActive(false, true);
  }
}

void FindViewController::handleLoadedVideoInfo(uint64_t generation, std::vector<app::VideoBasicRecord> records) {
  // Checked again, because a newer search may have started between the post to the main thread and
  // this call, when releasing the relay no longer stops it.
  if (generation != search_.generation) return;
  searchRelay_.reset();
  auto results = std::make_shared<SearchResultViewController>(*loader_);
  // The results screen is pushed even when no records were found; it receives the empty list and
  // the search text.
  results->setVideoRecords(std::move(records));
  results->setSearchContentStr(searchContentStr_);
  if (auto nav = navigationController()) nav->pushViewController(results, true);
}

void FindViewController::handleLoadedHotSearchVideoInfo(uint64_t generation,
                                                        const std::vector<app::VideoSearchRecord>& records) {
  if (generation != hot_.generation) return;
  hotRelay_.reset();
  std::vector<std::string> names;
  for (const app::VideoSearchRecord& r : records)
    if (r.videoName && !r.videoName->empty()) names.push_back(*r.videoName);
  fmdbTool_.updateHotSearchData(names);
  layoutHotKeywords(names);
}

// ---- Suggestions ---------------------------------------------------------------------------

bool FindViewController::searchDisplayShouldReloadTable(ui::SearchDisplayController&, const std::string& text) {
  // The old suggestions belong to the former text. Returning true shows the table empty until the
  // reply reloads it, and send() replaces the request of the previous keystroke.
  sensitiveListContent_.clear();
  sensitiveSearchDataDownLoad(text);
  return true;
}

void FindViewController::searchDisplayWillBeginSearch(ui::SearchDisplayController&) {
  videoSearchBar_->setShowsCancelButton(false, false);
}

int FindViewController::numberOfRows(ui::TableView& table, int) {
  // Any table other than the suggestion list has no rows here, and neither does a call that comes
  // before the search display exists.
  return display_ && &table == display_->searchResultsTableView().get() ? static_cast<int>(sensitiveListContent_.size())
                                                                        : 0;
}

std::shared_ptr<ui::TableViewCell> FindViewController::cellForRow(ui::TableView& table, const ui::IndexPath& path) {
  auto cell = table.dequeueReusableCell("Cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "Cell");
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  cell->textLabel()->setFont(ui::Font::named("Helvetica-Bold", 15));
  // A negative row becomes a huge number in this conversion, so the single comparison below
  // rejects it too and the cell gets an empty text. The text is set each time, because a reused
  // cell still has its former one.
  const size_t row = static_cast<size_t>(path.row);
  cell->textLabel()->setText(row < sensitiveListContent_.size() ? sensitiveListContent_[row] : std::string());
  cell->setIdentifier("search.suggestion." + std::to_string(path.row));
  return cell;
}

void FindViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, false);
  const size_t row = static_cast<size_t>(path.row);
  // The list can have been cleared or shortened since the table drew the tapped row, so the index
  // is checked again.
  if (row >= sensitiveListContent_.size()) return;
  doSensitiveSearch(sensitiveListContent_[row]);
}

// ---- Pull-to-refresh -----------------------------------------------------------------------

void FindViewController::scrollViewDidScroll(ui::ScrollView& sv) {
  // The screen is also the delegate of the suggestion table, so only scrolling of its own scroll
  // view may move the header.
  if (refreshHeaderView_ && &sv == findScrollView_.get()) refreshHeaderView_->scrollViewDidScroll(sv);
}

void FindViewController::scrollViewDidEndDragging(ui::ScrollView& sv, bool) {
  if (refreshHeaderView_ && &sv == findScrollView_.get()) refreshHeaderView_->scrollViewDidEndDragging(sv);
}

void FindViewController::refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) {
  // Nothing is loaded yet: the header stays open for a second, and doneLoadingTableViewData then
  // closes it and sends the request.
  reloading_ = true;
  std::weak_ptr<FindViewController> weak = self();
  ui::dispatchMainAfter(1.0, [weak] {
    if (auto s = weak.lock()) s->doneLoadingTableViewData();
  });
}

void FindViewController::doneLoadingTableViewData() {
  reloading_ = false;
  refreshHeaderView_->scrollViewDataSourceDidFinishLoading(*findScrollView_);
  if (app::Utility::isConnection()) initHotVideoFindDownload();
  // The stored keywords are laid out at once, with or without a connection. A reply that arrives
  // later replaces them through handleLoadedHotSearchVideoInfo.
  layoutHotKeywords(fmdbTool_.readHotSearchData().value_or(std::vector<std::string>{}));
}

}  // namespace screens::search
