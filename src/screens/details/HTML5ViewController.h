// HTML5ViewController: the pushed page that opens another site's play link in a web view,
// with the link as its title and a thin progress line that follows the page's resources to
// the end and then fades away. It loads its page once; back or a right swipe leaves it.
#pragma once

#include <memory>
#include <string>

#include "app/shell/BaseViewController.h"
#include "app/shell/BroloWebView.h"
#include "app/shell/ChromeProgressBar.h"
#include "ui/view/Label.h"
#include "ui/view/WebView.h"

namespace screens {

class HTML5ViewController : public app::BaseViewController,
                            public app::BroloWebViewProgressDelegate,
                            public ui::WebViewDelegate {
 public:
  static constexpr double kLinkLabelHeight = 25;
  static constexpr double kLinkLabelWidth = 200;
  static constexpr double kProgressHeight = 2.0;

  // videoLink: the page to open (http or https; anything else fails to load and shows no
  // page). The tab bar hides while the page is pushed.
  explicit HTML5ViewController(std::string videoLink);
  ~HTML5ViewController() override;

  void loadView() override;
  void viewDidLoad() override;

  // Each finished resource of the page: the bar shows finished / total, and once everything
  // seen has finished the web view counts the next batch from zero.
  void webViewDidReceiveResource(app::BroloWebView& webView, int finished, int total) override;
  // Leaves the page (the back button and the right swipe).
  void backAction();

  const std::string& videoLink() const { return videoLink_; }
  const std::shared_ptr<app::BroloWebView>& webView() const { return webView_; }
  const std::shared_ptr<ui::Label>& videoLinkLabel() const { return videoLinkLabel_; }
  // The progress line ("html5.progress"); null before the page is loaded and after it left the
  // view tree.
  std::shared_ptr<app::ChromeProgressBar> chromeBar() const { return chromeBar_.lock(); }

 private:
  void addBackBarbuttonItem();
  void loadRequest();

  std::string videoLink_;
  std::shared_ptr<app::BroloWebView> webView_;
  std::shared_ptr<ui::Label> videoLinkLabel_;
  std::weak_ptr<app::ChromeProgressBar> chromeBar_;  // held by the view tree
};

}  // namespace screens
