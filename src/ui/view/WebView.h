// The web view stand-in: loads a page over HTTP (or from a string), reports start, finish and
// failure to its delegate and every resource the page names to resource hooks a subclass can
// count; it shows the page's title and address with a button that opens the page in the
// desktop's browser. No page script runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/HttpClient.h"
#include "ui/view/Button.h"
#include "ui/view/Label.h"
#include "ui/view/View.h"

namespace ui {

class WebView;

enum class WebNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool webViewShouldStartLoad(WebView&, const std::string& url, WebNavigationType type) {
    (void)url;
    (void)type;
    return true;
  }
  virtual void webViewDidStartLoad(WebView&) {}
  virtual void webViewDidFinishLoad(WebView&) {}
  virtual void webViewDidFailLoad(WebView&, int errorCode, const std::string& error) {
    (void)errorCode;
    (void)error;
  }
};

class WebView : public View {
 public:
  // Fetches one address; the completion runs on the main thread. Tests replace it.
  using Fetcher = std::function<void(const std::string& url, std::function<void(const HttpResponse&)> done)>;
  static void setFetcherForTest(Fetcher fetcher);  // null: HTTP through the client
  static constexpr size_t kMaxResources = 64;

  WebView();
  explicit WebView(const Rect& frame);
  ~WebView() override;

  void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }
  // http and https only; anything else fails with the unsupported-address error.
  void loadURL(const std::string& url);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void stopLoading();
  void reload();
  bool canGoBack() const { return position_ > 0; }
  bool canGoForward() const { return position_ + 1 < history_.size(); }
  void goBack();
  void goForward();
  bool isLoading() const { return loading_; }
  std::string currentURL() const;
  const std::string& pageTitle() const { return title_; }

  void layoutSubviews() override;
  std::string describe() const override;

 protected:
  // Resource hooks, in the order a page loads: a new page starts, each resource (the page
  // first) is requested with a new identifier, then finishes or fails.
  virtual void didStartProvisionalLoad() {}
  virtual int identifierForInitialRequest(const std::string& url);
  virtual void resourceDidFinishLoading(int identifier) { (void)identifier; }
  virtual void resourceDidFailLoading(int identifier, const std::string& error) {
    (void)identifier;
    (void)error;
  }

 private:
  void setupView();
  void start(const std::string& url, WebNavigationType type, bool record);
  void pageArrived(const std::string& url, const std::string& html);
  void resourceDone(uint64_t generation, int identifier, bool ok, const std::string& error);
  void finishIfDone(uint64_t generation);
  void fetch(const std::string& url, std::function<void(const HttpResponse&)> done);

  std::weak_ptr<WebViewDelegate> delegate_;
  std::vector<std::string> history_;
  size_t position_ = 0;
  bool loading_ = false;
  uint64_t generation_ = 0;
  int nextIdentifier_ = 0;
  size_t pending_ = 0;
  std::string title_;
  std::string shownURL_;
  std::shared_ptr<Label> titleLabel_, urlLabel_;
  std::shared_ptr<Button> openButton_;
};

// The addresses of the resources a page names (images, scripts, frames, style sheets),
// resolved against the page's address, without repeats, http and https only.
std::vector<std::string> webPageResources(const std::string& html, const std::string& baseURL);
// The page's <title>, white space collapsed.
std::string webPageTitle(const std::string& html);

}  // namespace ui
