/*
 * Builds the screen for a link and hides which class backs it: the presence of the
 * HTML5ViewController header decides at compile time between that page and a plain one holding
 * just a web view. Callers hold only a ui::ViewController pointer either way.
 */
#include "screens/details/DetailsWebPage.h"

#if __has_include("screens/details/HTML5ViewController.h")
#include "screens/details/HTML5ViewController.h"
#define VEXO_HAVE_HTML5_PAGE 1
#else
#include "ui/view/WebView.h"
#endif

namespace screens {

#ifdef VEXO_HAVE_HTML5_PAGE

std::shared_ptr<ui::ViewController> makeDetailsWebPage(const std::string& url) {
  return std::make_shared<HTML5ViewController>(url);
}

#else

namespace {

// Until the web page screen is in: a plain page that loads the link.
class PlainWebPage : public ui::ViewController {
 public:
  explicit PlainWebPage(std::string url) : url_(std::move(url)) {}
  void viewDidLoad() override {
    auto web = std::make_shared<ui::WebView>(view()->bounds());
    // HTML5ViewController gives its web view the same identifier, so a lookup by it works in
    // either build.
    web->setIdentifier("html5.web");
    web->setAutoresizingMask(ui::FlexibleSize);
    view()->addSubview(web);
    web->loadURL(url_);
  }

 private:
  std::string url_;
};

}  // namespace

std::shared_ptr<ui::ViewController> makeDetailsWebPage(const std::string& url) {
  return std::make_shared<PlainWebPage>(url);
}

#endif

}  // namespace screens
