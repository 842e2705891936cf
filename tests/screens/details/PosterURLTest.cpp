// Poster names from the feeds go into URLs through the URL coder: a name with a space, "%", "?",
// "#" and Chinese stays one file name of the poster folder (the details screen's poster request
// reaches the image host with that path, nothing in its query); names that would leave the
// folder give no URL.
#include <gtest/gtest.h>

#include <string>

#include "DetailsTestSupport.h"
#include "screens/common/PosterURL.h"
#include "screens/details/DetailsRecommend.h"
#include "screens/search/SearchResultViewController.h"
#include "ui/RunLoop.h"

namespace detailstest {
namespace {

constexpr const char* kOddName = "海报 50%?#1.jpg";
constexpr const char* kOddPath = "%E6%B5%B7%E6%8A%A5%2050%25%3F%231.jpg";

class PosterURLTest : public DetailsTest {
 protected:
  std::string image(const std::string& path) const { return "http://" + server_.host() + path; }
};

TEST_F(PosterURLTest, NamesArePercentEncodedPartByPart) {
  const struct {
    const char* folder;
    const char* name;
    std::string url;  // "" none
  } cases[] = {
      {"/movies/126X168/", "100001.jpg", image("/movies/126X168/100001.jpg")},
      {"/movies/126X168/", kOddName, image(std::string("/movies/126X168/") + kOddPath)},
      {"/movies/126X168/", "a b/c+d.jpg", image("/movies/126X168/a%20b/c%2Bd.jpg")},
      {"/imgupload/", "clientwww3/新 图.png", image("/imgupload/clientwww3/%E6%96%B0%20%E5%9B%BE.png")},
      {"/movies/126X168/", "", ""},
      {"/movies/126X168/", "../../etc/passwd", ""},
      {"/movies/126X168/", "a//b.jpg", ""},
      {"/movies/126X168/", "/abs.jpg", ""},
      {"/movies/126X168/", "a/./b.jpg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screens::posterURL(c.folder, c.name), c.url);
  }
  // The screens that build poster links from feed names: recommendations (both folders) and
  // search results.
  EXPECT_EQ(screens::RecommendReply::posterURL(kOddName), image(std::string("/movies/126X168/") + kOddPath));
  EXPECT_EQ(screens::RecommendReply::posterURL("x/clientwww3/a b.jpg"), image("/imgupload/clientwww3/a%20b.jpg"));
  EXPECT_EQ(screens::search::SearchResultViewController::posterURL(kOddName),
            image(std::string("/movies/126X168/") + kOddPath));
}

TEST_F(PosterURLTest, TheDetailsPosterOfAnOddNameIsAskedForByItsWholeName) {
  auto d = openWithFeed(feedXml({.name = "怪名海报", .img = kOddName}));
  EXPECT_EQ(d->videoImgLink, image(std::string("/movies/126X168/") + kOddPath));
  ASSERT_TRUE(ui::RunLoop::runUntil([this] { return !server_.RequestsTo("/movies/126X168/").empty(); }, 10));
  const auto requests = server_.RequestsTo("/movies/126X168/");
  EXPECT_EQ(requests[0].path, std::string("/movies/126X168/") + kOddPath);
  EXPECT_EQ(requests[0].query, "");
}

}  // namespace
}  // namespace detailstest
