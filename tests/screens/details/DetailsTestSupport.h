// Fixture of the details screen's tests: the feed double on a loopback port with every host
// setting pointed at it, the client's drawn pictures as the bundle, the cache folders, and a
// details screen on a navigation controller in a window whose outside calls (network status,
// status messages, the player's start, the web page) are recorded here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "doubles/feed/FeedDouble.h"
#include "screens/details/DetailsViewController.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Window.h"

namespace detailstest {

struct Start {
  std::string link, key, name;
  double second = 0;
};

class DetailsTest : public apptest::AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A details screen of filmId with the services below, pushed on the window's navigation
  // controller (the feed road starts when its view loads).
  std::shared_ptr<screens::DetailsViewController> open(const std::string& filmId, float grade = 0);
  // The same screen fed with bytes instead of a fetch (no request is made).
  std::shared_ptr<screens::DetailsViewController> openWithFeed(const std::string& xml, float grade = 0,
                                                               const std::string& filmId = "100001");
  bool waitShown(const screens::DetailsViewController& d, double seconds = 20);
  // Runs the main loop (and the virtual clock) for that long.
  static void advance(double seconds);
  std::string cacheFile(const std::string& filmId) const;
  // The settings rows the play and download roads read: badge 0, mobile network not accepted,
  // no resume, no screen lock while downloading.
  static void createRoadSettings();

  vexo_double::FeedDouble server_{VEXO_FEED_FIXTURES};
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::NavigationController> nav_;
  bool online_ = true;
  std::optional<std::string> kind_ = std::string("ReachableViaWiFi");
  int netNotGood_ = 0;
  int dataLoading_ = 0;
  std::vector<Start> starts_;
  std::vector<std::string> webPages_;
};

// A detail feed with the given fields; an empty text leaves its element out.
struct FeedFields {
  std::string name = {}, img = {}, actor = {}, director = {}, year = {}, area = {}, desc = {};
  std::string playlist = "<list><url>vxfilm://hashid=A|size=1|name=a.mp4</url></list>";
};
std::string feedXml(const FeedFields& f);

}  // namespace detailstest
