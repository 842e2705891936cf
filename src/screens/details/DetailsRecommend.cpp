// The details screen's recommendations pane: the reply (its cached copy when there is one that
// shows a tile, else the feed), six poster tiles in two rows of three, and the in-place reload
// for a tapped tile.
#include "screens/details/DetailsRecommend.h"

#include <charconv>
#include <cstdio>

#include "app/Utility.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/feeds/FeedCache.h"
#include "app/feeds/FeedRequest.h"
#include "app/feeds/FeedSplitters.h"
#include "port/PortLog.h"
#include "screens/common/PosterURL.h"
#include "screens/details/DetailsEntry.h"
#include "screens/details/DetailsViewController.h"
#include "ui/RunLoop.h"
#include "ui/view/Screen.h"

namespace screens {

namespace {

constexpr double kTileLeft = 18;
constexpr double kTileTop = 12;  // under the tab bar
constexpr double kTileStepX = 100;
constexpr double kTileStepY = 127;
constexpr double kPaneHeight = 12 + 2 * kTileStepY + 50;
constexpr double kFlipSeconds = 0.5;

// The integer value of an id of digits; false when it does not fit an int (the reply's marker
// carries it as one).
bool filmNumber(const std::string& filmId, int& out) {
  if (!app::AppFolders::isSafeFilmId(filmId)) return false;
  const char* end = filmId.data() + filmId.size();
  auto [at, ec] = std::from_chars(filmId.data(), end, out);
  return ec == std::errc() && at == end;
}

// The line with its field name taken off; false when the line does not start with it.
bool field(const std::string& line, std::string_view name, std::string& out) {
  if (line.compare(0, name.size(), name) != 0) return false;
  out = line.substr(name.size());
  return true;
}

}  // namespace

std::vector<VideoItem> RecommendReply::parse(std::string_view text, const std::string& filmId) {
  std::vector<VideoItem> items;
  int number = 0;
  if (!filmNumber(filmId, number)) return items;
  const std::vector<std::string> pieces = app::FeedSplitters::recommendDivide(text, number);
  // The first piece is the text before the first item.
  for (size_t i = 1; i < pieces.size() && i <= kTileCount; ++i) {
    std::string piece = pieces[i].substr(0, pieces[i].find('"'));
    std::erase(piece, ',');
    std::vector<std::string> lines;
    size_t start = 0;
    while (lines.size() < kItemLines) {
      const size_t end = piece.find('\n', start);
      std::string line = piece.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (lines.size() < kItemLines) continue;
    VideoItem item;
    std::string poster;
    if (!field(lines[2], "mov_id:", item.videoID) || !field(lines[3], "mov_name:", item.name) ||
        !field(lines[4], "desc:", item.intro) || !field(lines[5], "mark:", item.grade) ||
        !field(lines[6], "mov_pic:", poster) || !app::AppFolders::isSafeFilmId(item.videoID))
      continue;
    item.imageLink = posterURL(poster);
    items.push_back(std::move(item));
  }
  return items;
}

std::string RecommendReply::posterURL(const std::string& posterFile) {
  const size_t at = posterFile.find("clientwww3");
  if (at != std::string::npos) return screens::posterURL("/imgupload/", posterFile.substr(at));
  return screens::posterURL("/movies/126X168/", posterFile);
}

// ---- The pane.

void DetailsViewController::recommendViewShow() {
  clearRecommendations();
  const ui::Rect cate = cateBGView->frame();
  detailsScrollView->setContentSize(
      {ui::Screen::main().bounds().size.width, cate.origin.y + cate.size.height + kPaneHeight});

  // A cached copy answers whatever its age, until the cache is cleaned; one that shows no tile
  // is no better than none, and the feed is asked again.
  const std::string cachePath = app::AppFolders::recommendFeedCachePath(detailsID);
  if (!cachePath.empty()) {
    if (std::optional<ui::Data> cached = app::FeedCache::read(cachePath)) {
      if (recommendInfoParser(std::string(cached->begin(), cached->end())) > 0) return;
    }
  }

  int number = 0;
  if (!filmNumber(detailsID, number)) return;
  const std::string url = app::AppSettings::url(app::AppSettings::recommendHost(), "/re?mid=" + std::to_string(number));
  auto weak = weakSelf();
  const std::string filmId = detailsID;
  recommendRequest_ = app::FeedRequest::fetch(url, [weak, url, cachePath, filmId](const ui::HttpResponse& reply) {
    auto self = weak.lock();
    if (!self) return;
    self->recommendRequest_ = 0;
    if (!reply.ok()) {
      port::Logf(port::kLogInfo, "Error downloading link: %s\n", url.c_str());
      return;
    }
    const std::vector<VideoItem> items = RecommendReply::parse(reply.text(), filmId);
    app::FeedCache::storeReply(reply, !items.empty(), cachePath);
    // The pane may have gone meanwhile (another tab, another programme); a reply without one
    // whole item leaves what shows.
    if (items.empty() || self->cateShowNum != 2 || self->detailsID != filmId) return;
    self->clearRecommendations();
    self->buildRecommendTiles(items);
  });
}

int DetailsViewController::recommendInfoParser(const std::string& text) {
  const std::vector<VideoItem> items = RecommendReply::parse(text, detailsID);
  buildRecommendTiles(items);
  return static_cast<int>(items.size());
}

void DetailsViewController::buildRecommendTiles(const std::vector<VideoItem>& items) {
  const ui::Rect cate = cateBGView->frame();
  const double bottom = cate.origin.y + cate.size.height;
  auto weak = weakSelf();
  for (size_t i = 0; i < items.size() && i < RecommendReply::kTileCount; ++i) {
    auto tile = std::make_shared<VideoItemViewController>();
    const ui::ViewPtr v = tile->view();
    v->setFrame({kTileLeft + static_cast<double>(i % 3) * kTileStepX,
                 bottom + kTileTop + static_cast<double>(i / 3) * kTileStepY, VideoItemViewController::kWidth,
                 VideoItemViewController::kHeight});
    v->setBackgroundColor(ui::Color::clear());
    tile->showVideo(items[i]);
    tile->addTileTapAction([weak](VideoItemViewController& tapped) {
      if (auto self = weak.lock()) self->recommendOther(tapped);
    });
    detailsScrollView->addSubview(v);
    recommendTiles_.push_back(std::move(tile));
  }
}

void DetailsViewController::clearRecommendations() {
  if (recommendRequest_) ui::HttpClient::cancel(recommendRequest_);
  recommendRequest_ = 0;
  if (recommendTiles_.empty()) return;
  for (const auto& tile : recommendTiles_) tile->view()->removeFromSuperview();
  // A tile's own tap may be what clears the pane: the tiles go on the next turn, once that tap
  // has returned.
  auto retired = std::make_shared<std::vector<std::shared_ptr<VideoItemViewController>>>(std::move(recommendTiles_));
  recommendTiles_.clear();
  ui::RunLoop::post([retired] { retired->clear(); });
}

// ---- The in-place reload.

void DetailsViewController::recommendOther(VideoItemViewController& tile) {
  const VideoItem item = tile.videoItem();
  if (!app::AppFolders::isSafeFilmId(item.videoID)) return;
  // Offline the programme can only come from its cached detail feed: without one the screen
  // keeps the programme it shows.
  if (!services_.isConnection()) {
    const std::optional<ui::Data> cached = app::FeedCache::read(app::AppFolders::detailFeedCachePath(item.videoID));
    if (!cached || app::DetailFeedReader::parserDetailsWithXML(*cached).empty()) {
      services_.netNotGood();
      return;
    }
  }
  const ui::Image poster = tile.videoImageView() ? tile.videoImageView()->image() : ui::Image();
  resetForProgramme(item, poster);
  loadDetailFeed();
  ui::AnimationOptions flip;
  flip.curve = ui::AnimationCurve::EaseOut;
  flip.transition = ui::Transition::FlipFromLeft;
  ui::View::transition(view(), kFlipSeconds, flip, [] {});
}

void DetailsViewController::takeDownSourceRow() {
  if (!ishaveThirdPart) return;
  closeSourceStrip();
  for (const auto& l : detailsScrollView->subviewsOfType<ThirdPartLabel>()) l->removeFromSuperview();
  for (const auto& l : detailsScrollView->subviewsOfType<ThirdPartBackgroundView>()) l->removeFromSuperview();
  thirdPartBackgroundView.reset();
  thirdPartLogoImageView.reset();
  thirdPartButtonIndicator.reset();
  // Everything the source row pushed down goes back up.
  const double playY = playAtOnceBtn->frame().origin.y;
  for (const ui::ViewPtr& v : detailsScrollView->subviews()) {
    if (v->frame().origin.y >= playY) {
      ui::Rect f = v->frame();
      f.origin.y -= 30;
      v->setFrame(f);
    }
  }
  ishaveThirdPart = false;
}

void DetailsViewController::resetForProgramme(const VideoItem& item, const ui::Image& poster) {
  clearRecommendations();
  takeDownSourceRow();
  removeEpisodeGrid();
  for (const auto& t : detailsScrollView->subviewsOfType<CateInfoTextView>()) t->removeFromSuperview();
  for (const auto& l : detailsScrollView->subviewsOfType<NoLinkLabel>()) l->removeFromSuperview();
  stopMarquees();

  // The decimal text of the id's value: leading zeros go.
  const size_t first = item.videoID.find_first_not_of('0');
  detailsID = first == std::string::npos ? "0" : item.videoID.substr(first);
  videoDetailLink = detailFeedURL(detailsID);
  videoImgLink = item.imageLink;
  if (poster) detailsImageView->setImage(poster);
  gradeFloat = gradeOf(ui::Value(item.grade));
  videoIntro = item.intro;
  videoName = item.name;

  // Nothing of the programme shown before stays: its sources and links, its play record and
  // its information, until the new feed fills them.
  listDic.clear();
  logoNamesortedArray.clear();
  userSelectThirdPart.clear();
  videoLinkArr.clear();
  videoLinkStr.clear();
  isReceiveVideoLink = false;
  detailsSerialID.clear();
  playSecondForSeek = 0;
  videoPressNum = 0;
  isPlay = false;
  thirdPartName.clear();
  actorNameArr.clear();
  directorNameArr.clear();
  for (const auto& label : {leadingRollLabel, directorLabel, zoneLabel, yearLabel}) label->setText("");
  ui::Rect gold = gradeForegroundImageView->frame();
  gold.size.width = 0;
  gradeForegroundImageView->setFrame(gold);
  showVideoName();
  isCollection = isFavourite();
  syncCollectionBtn();
  downloadBtnStatus();

  // The episodes tab is the one shown; its pane waits for the new links.
  cateBGView->episodeForRecomend();
  cateShowNum = 1;
  seeSerialAndDivide();
}

}  // namespace screens
