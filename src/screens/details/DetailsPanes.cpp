// The information panes of the details screen: fixed styling, the fields of the feed with their
// fall-backs, the grade stars, the poster, the scrolling title, the rotating names and the
// introduction.
#include <cstdio>
#include <limits>

#include "app/Utility.h"
#include "app/posters/PosterLoader.h"
#include "port/PortLog.h"
#include "screens/common/PosterURL.h"
#include "screens/details/DetailsViewController.h"
#include "ui/view/Window.h"

namespace screens {

namespace {

// The wrap width for measuring names and titles. It has to stay above kNameShownWidth and
// kTitleStillWidth, or wrapped lines could not measure past those limits.
constexpr double kMeasureWidth = 156;
constexpr double kNameShownWidth = 125;
constexpr double kTitleStillWidth = 120;
constexpr double kTitleBoxWidth = 156;
constexpr double kIntroWidth = 290;
// A height bound large enough that only the width limits a measurement.
constexpr double kUnlimited = 1e7;

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

std::string textOf(const ui::Dictionary& info, const char* key) { return info[key].stringValue(); }

// Empty parts are kept, so "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
// The result therefore has at least one element.
std::vector<std::string> splitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as it would be found at every position
// and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

void DetailsViewController::initDetailsAllColorAndFont() {
  detailsScrollView->setShowsVerticalScrollIndicator(false);
  // The page stays invisible until addDetailsInfo fades it in, so the captions are not seen beside
  // empty values.
  detailsScrollView->setAlpha(0);
  detailsImageView->setCornerRadius(2);
  detailsImageView->setBorderWidth(1);
  detailsImageView->setBorderColor(ui::Color::rgb255(208, 207, 207));
  detailsImageView->setClipsToBounds(true);
  const ui::Font font = ui::Font::named("Helvetica", 13);
  const ui::Color header = uiColor(app::Palette::colorForDetailsLabelHeader());
  const ui::Color value = uiColor(app::Palette::colorForDetailsLabel());
  const std::pair<std::shared_ptr<ui::Label>, const char*> captions[] = {{leadingRollHeaderLabel, "主演:"},
                                                                         {directorHeaderLabel, "导演:"},
                                                                         {zoneHeaderLabel, "地区:"},
                                                                         {yearHeaderLabel, "年份:"}};
  for (const auto& [label, text] : captions) {
    label->setText(text);
    label->setFont(font);
    label->setTextColor(header);
  }
  for (const auto& label : {leadingRollLabel, directorLabel, zoneLabel, yearLabel}) {
    label->setText("");
    label->setFont(font);
    label->setTextColor(value);
    label->setLineBreakMode(ui::LineBreakMode::TailTruncation);
  }
  gradeLabel->setText("");
  gradeLabel->setFont(font);
  gradeLabel->setTextColor(header);
  videoNameUnderLine->setBackgroundColor(uiColor(app::Palette::colorForDetailsTitleUnderLineBG()));
  playAtOnceBtn->setBackgroundImage(ui::Image::fromBundle("playAtOnceBtnBG", "png"));
  collectionBtn->setBackgroundImage(ui::Image::fromBundle("collectionBtnBG", "png"));
  collectionBtn->setBackgroundImage(ui::Image::fromBundle("collectionBtnBGYes", "png"), ui::ControlStateSelected);
  // The selected state brings up the "collectionBtnBGYes" picture, so a film already flagged as a
  // favourite shows it from the start.
  if (isCollection) collectionBtn->setSelected(true);
  downloadBtn->setBackgroundImage(ui::Image::fromBundle("offlineBtnBG", "png"));
  downloadBtn->titleLabel()->setFont(ui::Font::named("Helvetica-Bold", 14));
  downloadBtn->setTitleColor(ui::Color::black());
  downloadBtn->setTitleColor(ui::Color::black(), ui::ControlStateSelected);
  playAtOnceBtn->titleLabel()->setFont(ui::Font::named("Helvetica-Bold", 14));
  playAtOnceBtn->setTitleColor(ui::Color::white());
  cateBGView->setNeedsLayout();
}

// Fills the panes from a parsed detail feed. The name and the poster link are stored first because
// showVideoName and loadPoster read them from the screen; the introduction is only stored here,
// and videoIntroinfoShow lays it out.
void DetailsViewController::addDetailsInfo(const ui::Dictionary& info) {
  pageShown = true;
  auto page = detailsScrollView;
  ui::View::animate(kFadeInSeconds, [page] { page->setAlpha(1); });

  // A feed without the name key leaves the name the opener passed in.
  if (const ui::Value* name = info.find(app::DetailFeedReader::kNameKey)) videoName = name->stringValue();
  videoImgLink = posterURL("/movies/126X168/", textOf(info, app::DetailFeedReader::kImageKey));
  showVideoName();

  // This has to come before the two showDetailsLabel calls: they overwrite a timer without
  // invalidating it, and for a short text leave it alone, so an old timer would keep ticking.
  stopNameTimers();
  showDetailsLabel(textOf(info, app::DetailFeedReader::kActorKey), leadingRollLabel, actorNameArr, actorRepeatInt,
                   actorShowTimer_, &DetailsViewController::showActorName);
  showDetailsLabel(textOf(info, app::DetailFeedReader::kDirectorKey), directorLabel, directorNameArr, directorRepeatInt,
                   directorShowTimer_, &DetailsViewController::showDirectorName);

  const std::string area = textOf(info, app::DetailFeedReader::kAreaKey);
  zoneLabel->setText(area.empty() ? kUnknown : area);
  const std::string year = textOf(info, app::DetailFeedReader::kYearKey);
  // Only the first four characters are shown, so "2013-05-01" reads 2013; anything shorter counts
  // as unknown.
  yearLabel->setText(year.size() >= 4 ? year.substr(0, 4) : kUnknown);

  gradeLabel->setText("评分:");
  const ui::Image silver = ui::Image::fromBundle("sliver", "png");
  const ui::Image gold = ui::Image::fromBundle("gold", "png");
  gradeBackgroundImageView->setBackgroundColor(uiColor(app::Palette::patternColor("sliver")));
  ui::Rect back = gradeBackgroundImageView->frame();
  // The background is a repeating star pattern, so the width of the view decides how many stars
  // show: five here.
  back.size.width = 5 * silver.size().width;
  gradeBackgroundImageView->setFrame(back);
  gradeForegroundImageView->setBackgroundColor(uiColor(app::Palette::patternColor("gold")));
  ui::Rect front = gradeForegroundImageView->frame();
  // Both rows start at the same x, so the gold stars lie exactly over the silver ones.
  front.origin.x = back.origin.x;
  const double grade = gradeFloat < 0 ? 0 : (gradeFloat > 5 ? 5 : gradeFloat);
  // A grade of 3.5 makes the view three and a half pictures wide, which shows three gold stars and
  // half of the fourth.
  front.size.width = grade * gold.size().width;
  gradeForegroundImageView->setFrame(front);

  loadPoster();
  videoIntro = textOf(info, app::DetailFeedReader::kDetailsKey);
}

// Takes the poster from the thumbnail file when that can be read, and otherwise downloads it and
// saves it there for the next time. With an empty thumbnail path the file is neither read nor
// written.
void DetailsViewController::loadPoster() {
  const std::string thumbnail = app::AppFolders::thumbnailPath(detailsID);
  if (!thumbnail.empty()) {
    ui::Image cached = ui::Image::fromFile(thumbnail);
    if (cached) {
      detailsImageView->setImage(cached);
      return;
    }
  }
  if (videoImgLink.empty()) return;
  // One download at a time: a poster still on its way is cancelled, so it cannot arrive later and
  // replace the newer one.
  if (posterTicket_) app::PosterLoader::shared().cancelLoad(posterTicket_);
  auto weak = weakSelf();
  // The path is captured by value because the screen may have moved to another film by the time
  // the reply comes; the picture must be saved under the film it was asked for.
  posterTicket_ = app::PosterLoader::shared().load(videoImgLink, [weak, thumbnail](const ui::Image& poster) {
    auto self = weak.lock();
    if (!self) return;
    self->posterTicket_ = 0;
    if (!poster) {
      port::Logf(port::kLogInfo, "Error downloading image: %s\n", self->videoImgLink.c_str());
      // The default picture fills only an empty view, so a poster handed over by the opener
      // survives a failed download.
      if (!self->detailsImageView->image())
        self->detailsImageView->setImage(ui::Image::fromBundle("detailsDefaultImg", "png"));
      return;
    }
    self->detailsImageView->setImage(poster);
    if (!thumbnail.empty()) {
      // Written beside the target and then renamed, so a failed or interrupted write does not
      // leave a broken picture under the name that is read as the cache.
      const std::string part = thumbnail + ".part";
      if (poster.writePNG(part)) std::rename(part.c_str(), thumbnail.c_str());
    }
  });
}

// Shows one field of names, either still or, when it is too wide, one name at a time on a timer.
// The list, counter and timer are the screen's own members, passed by reference so that the tick
// method finds them later.
void DetailsViewController::showDetailsLabel(const std::string& text, const std::shared_ptr<ui::Label>& label,
                                             std::vector<std::string>& names, int& counter,
                                             std::shared_ptr<ui::Timer>& timer, void (DetailsViewController::*tick)()) {
  const double width =
      leadingRollLabel->font().sizeOf(text, {kMeasureWidth, kUnlimited}, ui::LineBreakMode::WordWrap).width;
  if (width > kNameShownWidth) {
    names.clear();
    if (text.find(',') != std::string::npos) names = splitAt(text, ',');
    // Spaces win over commas when a text has both: "A B,C D" becomes "A", "B,C" and "D".
    if (text.find(' ') != std::string::npos) names = splitAt(text, ' ');
    if (names.empty()) {
      // One long name that cannot be split: shown whole, cut at its tail.
      label->setText(text);
      return;
    }
    // Zero matches the first name, which is set below; the first tick raises it to 1 and brings
    // the second.
    counter = 0;
    auto weak = weakSelf();
    timer = ui::RunLoop::scheduleTimer(kNameRotationSeconds, true, [weak, tick](ui::Timer& t) {
      auto self = weak.lock();
      if (!self) {
        t.invalidate();
        return;
      }
      ((*self).*tick)();
    });
    label->setText(names.front());
    return;
  }
  names.clear();
  label->setText(text.empty() ? kUnknown : text);
}

void DetailsViewController::showActorName() { rotateName(leadingRollLabel, actorNameArr, actorRepeatInt); }

void DetailsViewController::showDirectorName() { rotateName(directorLabel, directorNameArr, directorRepeatInt); }

// One tick of a rotation: advances the counter, fades the label out and half a second later sets
// the next name and fades it in.
void DetailsViewController::rotateName(const std::shared_ptr<ui::Label>& label, std::vector<std::string>& names,
                                       int& counter) {
  ++counter;
  // A single name has nothing to change to, so it is not faded.
  if (names.size() < 2) return;
  auto weak = weakSelf();
  std::weak_ptr<ui::Label> weakLabel = label;
  // The counter and the list live in the screen; the completion finds them through it.
  const bool actor = &names == &actorNameArr;
  // Fade out over 0.5 s, then the next name fades in. The change is timed on its own rather than
  // on the fade's end, so a fade that is cut short never holds the names up.
  ui::View::animate(0.5, [label] { label->setAlpha(0); });
  ui::RunLoop::postAfter(0.5, [weak, weakLabel, actor] {
    auto self = weak.lock();
    auto l = weakLabel.lock();
    if (!self || !l) return;
    std::vector<std::string>& list = actor ? self->actorNameArr : self->directorNameArr;
    int& count = actor ? self->actorRepeatInt : self->directorRepeatInt;
    if (list.empty()) return;
    ui::View::animate(0.5, [l] { l->setAlpha(1); });
    // The remainder wraps the count against the list as it is now, which may have been refilled
    // during the fade. With three names, a count of 3 gives index 0, the first name again.
    const int index = static_cast<int>(static_cast<size_t>(count) % list.size());
    l->setText(list[index]);
    count = index;
  });
}

// Resetting the pointers after invalidating makes a repeated call harmless. The loop goes over the
// members' addresses so that the members themselves are cleared, not copies.
void DetailsViewController::stopNameTimers() {
  for (auto* t : {&actorShowTimer_, &directorShowTimer_}) {
    if (*t) (*t)->invalidate();
    t->reset();
  }
}

// Ends everything that moves by itself, the names and the title. backAction calls it before
// leaving, and resetForProgramme before another film's texts go in.
void DetailsViewController::stopMarquees() {
  stopNameTimers();
  if (paoma_) paoma_->stop();
  paoma_.reset();
}

// Builds the title anew on each call: a short one stands still, a longer one scrolls inside a
// clipping box. An empty name leaves the title already shown.
void DetailsViewController::showVideoName() {
  if (videoName.empty()) return;
  if (paoma_) paoma_->stop();
  paoma_.reset();
  // Both resetForProgramme and addDetailsInfo lead here for one film, so without this the title
  // boxes would pile up on each other.
  for (const auto& l : detailsScrollView->subviewsOfType<DetailsTitleLabel>()) l->removeFromSuperview();
  const ui::Font measure = ui::Font::named("Helvetica-Bold", 16);
  const ui::Font shown = ui::Font::named("Helvetica-Bold", 17);
  const ui::Color colour = uiColor(app::Palette::colorForDetailsLabelHeader());
  auto box = std::make_shared<DetailsTitleLabel>(ui::Rect{130, 15, kTitleBoxWidth, 30});
  box->setIdentifier("details.title");
  box->setFont(shown);
  box->setTextColor(colour);
  box->setBackgroundColor(ui::Color::clear());
  box->setLineBreakMode(ui::LineBreakMode::TailTruncation);
  box->setUserInteractionEnabled(false);
  detailsScrollView->addSubview(box);
  const double width = measure.sizeOf(videoName, {kMeasureWidth, kUnlimited}, ui::LineBreakMode::WordWrap).width;
  if (width < kTitleStillWidth) {
    box->setText(videoName);
    return;
  }
  // The label inside is wider than the box or moves beyond it, and must show only within the box.
  box->setClipsToBounds(true);
  const double w = shown.widthOf(videoName);
  auto moving = std::make_shared<ui::Label>(ui::Rect{20, 0, w, 30});
  moving->setIdentifier("details.titleText");
  moving->setFont(shown);
  moving->setTextColor(colour);
  moving->setBackgroundColor(ui::Color::clear());
  moving->setUserInteractionEnabled(false);
  moving->setText(videoName);
  box->addSubview(moving);
  // The duration grows with the text: a title 312 points wide gets 5 * 312 / 156 = 10. It travels
  // from x 20 to 125 - 312 = -187, where its right end stands at 125, inside the 156 point box.
  paoma_ = ui::RepeatingAnimation::start(
      moving, "paomaAnimation", 5 * w / kTitleBoxWidth, ui::AnimationCurve::Linear,
      [](ui::View& v) {
        ui::Rect f = v.frame();
        f.origin.x = 20;
        v.setFrame(f);
      },
      [w](ui::View& v) {
        ui::Rect f = v.frame();
        f.origin.x = 125 - w;
        v.setFrame(f);
      });
}

// Lays the introduction out under the tab area and sizes the scrolled page to it. The markup is
// replaced before measuring, since the line breaks add to the height.
void DetailsViewController::videoIntroinfoShow() {
  std::string text = videoIntro.empty() ? std::string(kNoIntro) : videoIntro;
  replaceAll(text, "<br/>", "\n");
  replaceAll(text, "    ", "\n");
  const ui::Font font = ui::Font::named("Helvetica", 13);
  const double h = font.sizeOf(text, {kIntroWidth, kUnlimited}, ui::LineBreakMode::WordWrap).height;
  for (const auto& t : detailsScrollView->subviewsOfType<CateInfoTextView>()) t->removeFromSuperview();
  const ui::Rect cate = cateBGView->frame();
  auto intro = std::make_shared<CateInfoTextView>(ui::Rect{15, cate.origin.y + cate.size.height, kIntroWidth, h + 120});
  intro->setIdentifier("details.intro");
  intro->setBackgroundColor(ui::Color::clear());
  intro->setFont(font);
  intro->setTextColor(uiColor(app::Palette::colorForDetailsLabelHeader()));
  intro->setEditable(false);
  intro->setUserInteractionEnabled(false);
  intro->setText(text);
  detailsScrollView->addSubview(intro);
  const ui::Size page = view()->bounds().size;
  // The same 120 extra points as in the text view's frame; if the two differ, the page ends before
  // or after the view does.
  const double bottom = cate.origin.y + cate.size.height + h + 120;
  // The content is at least as high as the page, so a short introduction does not shrink it.
  detailsScrollView->setContentSize({page.width, std::max(page.height, bottom)});
}

}  // namespace screens
