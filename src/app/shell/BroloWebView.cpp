/*
 * Counts a page's resources from the web view's loading hooks; both counts go back to 0 when a new
 * load starts.
 */
#include "app/shell/BroloWebView.h"

#include <cstdio>

namespace app {

void BroloWebView::didStartProvisionalLoad() {
  ui::WebView::didStartProvisionalLoad();
  resourceCount = 0;
  resourceCompletedCount = 0;
}

int BroloWebView::identifierForInitialRequest(const std::string& url) {
  ui::WebView::identifierForInitialRequest(url);
  // The first resource gets identifier 0 and brings the total to 1; the base class's return value
  // isn't used.
  return resourceCount++;
}

void BroloWebView::resourceDidFinishLoading(int identifier) {
  ui::WebView::resourceDidFinishLoading(identifier);
  ++resourceCompletedCount;
  if (auto d = progressDelegate_.lock()) d->webViewDidReceiveResource(*this, resourceCompletedCount, resourceCount);
}

void BroloWebView::resourceDidFailLoading(int identifier, const std::string& error) {
  ui::WebView::resourceDidFailLoading(identifier, error);
  // A failure is logged but neither counted nor reported, so the finished count can end below the
  // total.
  std::fprintf(stderr, "%s ,%s\n", error.c_str(), currentURL().c_str());
}

}  // namespace app
