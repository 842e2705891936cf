/*
 * Shows one link in a web view under a thin progress bar. Loading the view creates the web view;
 * viewDidLoad then adds the title and back button, registers the page as both delegates, and
 * starts the request. From there the web view's resource counts drive the bar, while the back
 * button and the right swipe both end in backAction.
 */
#include "screens/details/HTML5ViewController.h"

#include "app/Utility.h"
#include "ui/view/Button.h"
#include "ui/view/Font.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/Image.h"
#include "ui/view/NavigationController.h"

namespace screens {

HTML5ViewController::HTML5ViewController(std::string videoLink) : videoLink_(std::move(videoLink)) {
  // Every opener of this page pushes it over a hidden tab bar.
  setHidesBottomBarWhenPushed(true);
}

HTML5ViewController::~HTML5ViewController() {
  // A page still loading reports to nobody once the screen is gone.
  if (webView_) webView_->stopLoading();
}

void HTML5ViewController::loadView() {
  app::BaseViewController::loadView();
  webView_ = ui::View::make<app::BroloWebView>(view()->bounds());
  webView_->setAutoresizingMask(ui::FlexibleSize);
  webView_->setIdentifier("html5.web");
  view()->addSubview(webView_);
}

void HTML5ViewController::viewDidLoad() {
  app::BaseViewController::viewDidLoad();
  addBackBarbuttonItem();

  videoLinkLabel_ = ui::View::make<ui::Label>(ui::Rect(0, 0, kLinkLabelWidth, kLinkLabelHeight));
  videoLinkLabel_->setBackgroundColor(app::Utility::uiColor(app::Utility::colorForViewBackground()));
  videoLinkLabel_->setCornerRadius(2.0);
  videoLinkLabel_->setClipsToBounds(true);
  videoLinkLabel_->setFont(ui::Font::named("Helvetica", 13));
  videoLinkLabel_->setTextColor(app::Utility::uiColor(app::Utility::colorForDetailsLabelHeader()));
  videoLinkLabel_->setText(videoLink_);
  videoLinkLabel_->setIdentifier("html5.link");
  navigationItem().setTitleView(videoLinkLabel_);

  auto self = std::static_pointer_cast<HTML5ViewController>(shared_from_this());
  // Both delegates are in place before loadRequest, so the first reports of the load reach this
  // page. They are weak because the page already owns the web view.
  webView_->setDelegate(std::weak_ptr<ui::WebViewDelegate>(self));
  webView_->setProgressDelegate(std::weak_ptr<app::BroloWebViewProgressDelegate>(self));

  loadRequest();

  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  // The page's view holds the recognizer, which holds this closure; a strong pointer here would
  // close a cycle and keep the page alive for good.
  std::weak_ptr<HTML5ViewController> weak = self;
  swipe->addAction([weak](ui::GestureRecognizer&) {
    if (auto page = weak.lock()) page->backAction();
  });
  view()->addGestureRecognizer(swipe);
}

void HTML5ViewController::addBackBarbuttonItem() {
  const ui::Image normal = ui::Image::named("back.png");
  const ui::Image lit = ui::Image::named("backLight.png");
  auto button = ui::View::make<ui::Button>(ui::Rect(0, 0, normal.size().width, normal.size().height));
  button->setBackgroundImage(normal.stretchable(7, 0), ui::ControlStateNormal);
  button->setBackgroundImage(lit.stretchable(7, 0), ui::ControlStateHighlighted);
  button->setIdentifier("html5.back");
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  button->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto page = std::static_pointer_cast<HTML5ViewController>(weak.lock())) page->backAction();
  });
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(button));
}

void HTML5ViewController::loadRequest() {
  auto bar = std::make_shared<app::ChromeProgressBar>(ui::Rect(0, 0, view()->bounds().width(), kProgressHeight));
  bar->setAutoresizingMask(ui::FlexibleWidth);
  bar->setIdentifier("html5.progress");
  // The bar has to sit above the web view, which fills the whole page and would cover it. The view
  // tree is its owner, and chromeBar_ just watches it.
  view()->insertSubviewAbove(bar, webView_.get());
  chromeBar_ = bar;
  webView_->loadURL(videoLink_);
}

void HTML5ViewController::webViewDidReceiveResource(app::BroloWebView& webView, int finished, int total) {
  // Guards the division below against a zero total.
  if (total <= 0) return;
  // With 3 of 12 resources finished the bar stands at 0.25. Once the bar has left the view tree
  // the lock fails and only the counters are handled.
  if (auto bar = chromeBar_.lock()) bar->setProgress(static_cast<double>(finished) / total, false);
  // Everything counted so far is done, say 12 of 12. Clearing both counters makes later resources
  // start a new fraction instead of adding to the old one.
  if (finished == total) {
    webView.resourceCount = 0;
    webView.resourceCompletedCount = 0;
  }
}

void HTML5ViewController::backAction() {
  // Without a navigation controller there is nothing to pop, and the call does nothing.
  if (ui::NavigationController* nav = navigationController()) nav->popViewController(true);
}

}  // namespace screens
