/*
 * Loads a page, scans its HTML for a title and resource addresses, and fetches those resources
 * only to report and count them. Each load goes through start or loadHTMLString, then pageArrived,
 * which issues the resource requests, then resourceDone once per reply, until finishIfDone tells
 * the delegate. A generation number ties replies to the load that asked for them, and a pending
 * count decides when the load is over. The HTML helpers are plain text scanners that tolerate
 * broken markup, not a parser.
 */
#include "ui/view/WebView.h"

#include <QUrl>
#include <algorithm>
#include <cctype>
#include <set>

#include "ui/ApplicationState.h"
#include "ui/view/private/TextLayout.h"

namespace ui {

namespace {

WebView::Fetcher& testFetcher() {
  // Allocated once and never freed, so it stays usable during static destruction whatever the
  // order.
  static auto* f = new WebView::Fetcher();
  return *f;
}

bool webScheme(const QUrl& u) {
  return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) &&
         !u.host().isEmpty();
}

}  // namespace

namespace {

// Changes ASCII letters only and ignores the locale. UTF-8 bytes stay as they are and the length
// never changes, which webPageTitle depends on.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool spaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One tag's name and attributes, read from just after '<'; pos ends after the tag's '>'.
struct Tag {
  // Lower case. A closing tag keeps its slash, as in "/script", so it can't be taken for the
  // opening one.
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string attr(const char* key) const {
    for (const auto& [k, v] : attrs)
      if (k == key) return v;
    return std::string();
  }
};

// Never fails: a tag cut off by the end of the text yields what was read, with pos at the end. The
// caller's search for the next '<' then stops.
Tag readTag(const std::string& s, size_t& pos) {
  Tag t;
  const size_t n = s.size();
  while (pos < n && (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '/' || s[pos] == '!'))
    t.name += lower(s[pos++]);
  // Each round consumes at least one character or stops at '>', so malformed input can't hold the
  // loop.
  while (pos < n && s[pos] != '>') {
    while (pos < n && (spaceChar(s[pos]) || s[pos] == '/')) ++pos;
    std::string key;
    while (pos < n && !spaceChar(s[pos]) && s[pos] != '=' && s[pos] != '>' && s[pos] != '/') key += lower(s[pos++]);
    while (pos < n && spaceChar(s[pos])) ++pos;
    std::string value;
    if (pos < n && s[pos] == '=') {
      ++pos;
      while (pos < n && spaceChar(s[pos])) ++pos;
      if (pos < n && (s[pos] == '"' || s[pos] == '\'')) {
        const char q = s[pos++];
        const size_t close = s.find(q, pos);
        // A quote that is never closed takes the rest of the text as its value.
        const size_t stop = close == std::string::npos ? n : close;
        value = s.substr(pos, stop - pos);
        pos = close == std::string::npos ? n : close + 1;
      } else {
        while (pos < n && !spaceChar(s[pos]) && s[pos] != '>') value += s[pos++];
      }
    }
    if (!key.empty()) t.attrs.emplace_back(std::move(key), std::move(value));
    else if (pos < n && s[pos] != '>') ++pos;  // a stray character
  }
  if (pos < n) ++pos;
  return t;
}

}  // namespace

std::vector<std::string> webPageResources(const std::string& html, const std::string& baseURL) {
  const QUrl base(QString::fromStdString(baseURL));
  std::vector<std::string> out;
  // Holds resolved addresses, so two spellings of the same address in the page count once.
  std::set<std::string> seen;
  // Bounded work whatever the input: at most the first megabyte of the page is looked at.
  const std::string page = html.substr(0, std::min<size_t>(html.size(), 1 << 20));
  size_t pos = 0;
  while (out.size() < WebView::kMaxResources) {
    pos = page.find('<', pos);
    if (pos == std::string::npos) break;
    ++pos;
    const Tag t = readTag(page, pos);
    std::string value;
    if (t.name == "img" || t.name == "script" || t.name == "iframe" || t.name == "embed" || t.name == "source") {
      value = t.attr("src");
    } else if (t.name == "link") {
      std::string rel = t.attr("rel");
      for (char& c : rel) c = lower(c);
      // A substring test, because rel may hold several words, as in "shortcut icon".
      if (rel.find("stylesheet") != std::string::npos || rel.find("icon") != std::string::npos) value = t.attr("href");
    }
    if (value.empty()) continue;
    // A relative value is resolved against the page: "b.png" in a page at /a/index.html becomes
    // /a/b.png. Resolving comes before the scheme test, since a relative value has no scheme of
    // its own.
    const QUrl resolved = base.resolved(QUrl(QString::fromStdString(value)));
    if (!webScheme(resolved)) continue;
    const std::string s = resolved.toString(QUrl::FullyEncoded).toStdString();
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

std::string webPageTitle(const std::string& html) {
  const std::string head = html.substr(0, std::min<size_t>(html.size(), 1 << 16));
  // The search runs on the lowered copy and the text is cut from the original. Both have equal
  // length, so offsets found in one hold in the other.
  std::string low(head);
  for (char& c : low) c = lower(c);
  size_t open = low.find("<title");
  if (open == std::string::npos) return std::string();
  open = low.find('>', open);
  if (open == std::string::npos) return std::string();
  const size_t close = low.find("</title", open);
  // For "<title>Hi</title>", open is 6 and close is 9, so two characters are taken from 7. Without
  // a closing tag the title runs to the end of the scanned part.
  const std::string t = head.substr(open + 1, (close == std::string::npos ? head.size() : close) - open - 1);
  std::string out;
  bool space = false;
  for (char c : t) {
    if (spaceChar(c)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing white space vanish: "  A \n B " gives "A B".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

void WebView::setFetcherForTest(Fetcher fetcher) { testFetcher() = std::move(fetcher); }

WebView::WebView() { setupView(); }
WebView::WebView(const Rect& frame) : View(frame) { setupView(); }
WebView::~WebView() = default;

void WebView::setupView() {
  setBackgroundColor(Color::white());
  titleLabel_ = View::make<Label>();
  titleLabel_->setFont(Font::boldSystem(17));
  titleLabel_->setNumberOfLines(3);
  titleLabel_->setLineBreakMode(LineBreakMode::WordWrap);
  titleLabel_->setTextAlignment(TextAlignment::Center);
  titleLabel_->setBackgroundColor(Color::clear());
  urlLabel_ = View::make<Label>();
  urlLabel_->setFont(Font::system(12));
  urlLabel_->setTextColor(Color::gray(0.45));
  urlLabel_->setNumberOfLines(3);
  urlLabel_->setLineBreakMode(LineBreakMode::CharacterWrap);
  urlLabel_->setTextAlignment(TextAlignment::Center);
  urlLabel_->setBackgroundColor(Color::clear());
  openButton_ = View::make<Button>(ButtonType::RoundedRect);
  openButton_->setTitle("在浏览器中打开");
  // Stays hidden until pageArrived sees an http or https address.
  openButton_->setHidden(true);
  openButton_->addAction(ControlEventTouchUpInside, [this](Control&) {
    const std::string url = currentURL();
    if (!url.empty()) ApplicationState::openURL(url);
  });
  addSubview(titleLabel_);
  addSubview(urlLabel_);
  addSubview(openButton_);
}

// shownURL_ answers only while the history is empty, as after loadHTMLString on a view that has
// loaded no address yet.
std::string WebView::currentURL() const { return position_ < history_.size() ? history_[position_] : shownURL_; }

void WebView::layoutSubviews() {
  const Rect b = bounds();
  // Leaves 20 points on each side; a view narrower than 40 gets zero width, not a negative one.
  const double w = std::max(0.0, b.width() - 40);
  titleLabel_->setFrame(Rect(20, b.height() / 2 - 90, w, 66));
  urlLabel_->setFrame(Rect(20, b.height() / 2 - 20, w, 48));
  openButton_->setFrame(Rect(b.midX() - 80, b.height() / 2 + 40, 160, 40));
}

void WebView::fetch(const std::string& url, std::function<void(const HttpResponse&)> done) {
  if (testFetcher()) {
    testFetcher()(url, std::move(done));
    return;
  }
  HttpRequest r;
  r.url = url;
  r.timeoutSeconds = 30;
  r.useCookieStore = true;
  HttpClient::send(std::move(r), std::move(done));
}

int WebView::identifierForInitialRequest(const std::string&) { return nextIdentifier_++; }

void WebView::loadURL(const std::string& url) { start(url, WebNavigationType::Other, true); }

// Common path for new loads, reloads and history moves; record is true only for a new address. The
// delegate is asked before the running load is stopped, so a refusal leaves that load going.
void WebView::start(const std::string& url, WebNavigationType type, bool record) {
  // Keeps the view alive should a delegate call release its last owner.
  auto keep = shared();
  auto d = delegate_.lock();
  if (d && !d->webViewShouldStartLoad(*this, url, type)) return;
  stopLoading();
  const uint64_t gen = ++generation_;
  if (record) {
    // A new address drops the forward entries: with A, B, C and the position at A, loading D
    // leaves A, D and position 1. Loading the last remaining entry again adds no duplicate.
    if (position_ + 1 < history_.size()) history_.resize(position_ + 1);
    if (!history_.empty() && history_.back() == url) {
      position_ = history_.size() - 1;
    } else {
      history_.push_back(url);
      position_ = history_.size() - 1;
    }
  }
  shownURL_ = url;
  loading_ = true;
  nextIdentifier_ = 0;
  pending_ = 0;
  didStartProvisionalLoad();
  if (d) d->webViewDidStartLoad(*this);
  const QUrl u(QString::fromStdString(url));
  // The start has been reported by now, so the delegate sees a start followed by a failure, as
  // with a network error.
  if (!webScheme(u)) {
    loading_ = false;
    if (d) d->webViewDidFailLoad(*this, kHttpErrorUnsupportedURL, "unsupported URL");
    return;
  }
  const int id = identifierForInitialRequest(url);
  // Counted before the fetch, because a replaced fetcher may answer before it returns.
  ++pending_;
  // The reply holds the view weakly: a pending request doesn't keep it alive, and a reply after
  // its destruction is dropped.
  std::weak_ptr<Responder> weak = weak_from_this();
  fetch(url, [weak, gen, id, url](const HttpResponse& r) {
    auto self = std::static_pointer_cast<WebView>(weak.lock());
    if (!self || gen != self->generation_) return;
    // A reply can arrive intact and still be an error page, so a status of 400 or more also fails
    // the load.
    const bool ok = r.ok() && r.status < 400;
    if (!ok) {
      self->loading_ = false;
      self->pending_ = 0;
      self->resourceDidFailLoading(id, r.ok() ? "HTTP " + std::to_string(r.status) : r.errorText);
      if (auto d2 = self->delegate_.lock())
        d2->webViewDidFailLoad(*self, r.ok() ? kHttpErrorBadServerResponse : r.error,
                               r.ok() ? "HTTP " + std::to_string(r.status) : r.errorText);
      return;
    }
    // The reply's own address is preferred when it has one, since relative resources must resolve
    // against where the page really came from.
    self->pageArrived(r.url.empty() ? url : r.url, r.text());
    // The page's own count is released only after pageArrived has added its resources. The other
    // order could report the load finished before any resource was requested.
    self->resourceDone(gen, id, true, std::string());
  });
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  auto keep = shared();
  stopLoading();
  const uint64_t gen = ++generation_;
  shownURL_ = baseURL;
  loading_ = true;
  nextIdentifier_ = 0;
  pending_ = 1;  // the page itself, finished at once below
  didStartProvisionalLoad();
  if (auto d = delegate_.lock()) d->webViewDidStartLoad(*this);
  pageArrived(baseURL, html);
  // The id -1 marks a page that was never requested, so resourceDone counts it without calling the
  // resource hooks.
  resourceDone(gen, -1, true, std::string());
}

void WebView::pageArrived(const std::string& url, const std::string& html) {
  const uint64_t gen = generation_;
  title_ = webPageTitle(html);
  titleLabel_->setText(title_.empty() ? url : title_);
  urlLabel_->setText(url);
  openButton_->setHidden(!webScheme(QUrl(QString::fromStdString(url))));
  std::weak_ptr<Responder> weak = weak_from_this();
  for (const std::string& res : webPageResources(html, url)) {
    const int id = identifierForInitialRequest(res);
    ++pending_;
    fetch(res, [weak, gen, id](const HttpResponse& r) {
      auto self = std::static_pointer_cast<WebView>(weak.lock());
      if (!self) return;
      const bool ok = r.ok() && r.status < 400;
      self->resourceDone(gen, id, ok, ok ? std::string() : (r.ok() ? "HTTP " + std::to_string(r.status) : r.errorText));
    });
  }
}

// A failed resource counts down like a finished one, so a missing image doesn't keep the page from
// finishing. Replies for another generation or an ended load change nothing.
void WebView::resourceDone(uint64_t gen, int id, bool ok, const std::string& error) {
  if (gen != generation_ || !loading_) return;
  if (pending_ > 0) --pending_;
  if (id >= 0) {
    if (ok) resourceDidFinishLoading(id);
    else resourceDidFailLoading(id, error);
  }
  finishIfDone(gen);
}

// Checks the generation again because a resource hook may have stopped this load or begun another.
void WebView::finishIfDone(uint64_t gen) {
  if (gen != generation_ || pending_ > 0 || !loading_) return;
  // Cleared before the delegate is told, so isLoading() is already false in the callback and the
  // finish is reported once.
  loading_ = false;
  if (auto d = delegate_.lock()) d->webViewDidFinishLoad(*this);
}

// Ends the load silently: the delegate gets neither a finish nor a failure.
void WebView::stopLoading() {
  if (!loading_) return;
  ++generation_;  // late replies are dropped
  loading_ = false;
  pending_ = 0;
}

void WebView::reload() {
  const std::string url = currentURL();
  if (!url.empty()) start(url, WebNavigationType::Reload, false);
}

void WebView::goBack() {
  if (!canGoBack()) return;
  --position_;
  // Not recorded, so the entries ahead survive and goForward can return to them.
  start(history_[position_], WebNavigationType::BackForward, false);
}

void WebView::goForward() {
  if (!canGoForward()) return;
  ++position_;
  start(history_[position_], WebNavigationType::BackForward, false);
}

std::string WebView::describe() const { return "url=\"" + currentURL() + "\"" + (loading_ ? " loading" : ""); }

}  // namespace ui
