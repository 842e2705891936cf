/*
 * Registers a factory for each of four account controllers, so that other pages can make them from
 * a name string. The login and registration pages get their title and hide the bottom bar before
 * they are handed out; the two logout controllers come out plain.
 */
#include "screens/account/AccountScreens.h"

#include <memory>

#include "screens/account/AccountPanels.h"
#include "screens/account/LoginViewController.h"
#include "screens/account/RegisterViewController.h"

namespace screens {

void registerAccountScreens() {
  // Each call makes a new page, so typed text and a pending request never carry over from an
  // earlier one.
  ui::ViewController::registerFactory("LoginViewController", [] {
    auto page = std::make_shared<LoginViewController>();
    page->naviTitle = "登陆";
    page->setHidesBottomBarWhenPushed(true);
    return page;
  });
  ui::ViewController::registerFactory("RegisterViewController", [] {
    auto page = std::make_shared<RegisterViewController>();
    page->naviTitle = "注册";
    page->setHidesBottomBarWhenPushed(true);
    return page;
  });
  ui::ViewController::registerFactory("CancelClientCenterDataViewController",
                                      [] { return std::make_shared<CancelClientCenterDataViewController>(); });
  ui::ViewController::registerFactory("CancelRegisterCoverViewController",
                                      [] { return std::make_shared<CancelRegisterCoverViewController>(); });
}

}  // namespace screens
