// A web view that counts the resources of the page it loads (requested and finished since the
// page started) and reports the pair to its progress delegate after each finished resource.
#pragma once

#include <memory>
#include <string>

#include "ui/view/WebView.h"

namespace app {

class BroloWebView;

class BroloWebViewProgressDelegate {
 public:
  virtual ~BroloWebViewProgressDelegate() = default;
  virtual void webViewDidReceiveResource(BroloWebView& webView, int finished, int total) = 0;
};

class BroloWebView : public ui::WebView {
 public:
  using ui::WebView::WebView;

  void setProgressDelegate(std::weak_ptr<BroloWebViewProgressDelegate> d) { progressDelegate_ = std::move(d); }
  int resourceCount = 0;
  int resourceCompletedCount = 0;

 protected:
  void didStartProvisionalLoad() override;
  int identifierForInitialRequest(const std::string& url) override;
  void resourceDidFinishLoading(int identifier) override;
  void resourceDidFailLoading(int identifier, const std::string& error) override;

 private:
  std::weak_ptr<BroloWebViewProgressDelegate> progressDelegate_;
};

}  // namespace app
