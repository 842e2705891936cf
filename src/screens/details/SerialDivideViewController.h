// The episode-range strip and the episode buttons shared by the details screen's episode grid and
// the episode download picker: ranges of twenty episodes ("1~20", "21~40", ..., a last range of
// one episode titled with its number), the strip's range buttons with their edge arrows, and the
// two kinds of episode button.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/ScrollView.h"
#include "ui/view/ViewController.h"

namespace screens {

// One range of episodes: the first and last episode numbers, their count and the button title.
struct EpisodeRange {
  int prior = 0;
  int last = 0;
  int total = 0;
  std::string title;
};

// The ranges of count episodes, twenty to a range (none for no episode).
std::vector<EpisodeRange> episodeRanges(size_t count);

// A range button of the strip.
class DivideButton : public ui::Button {
 public:
  using ui::Button::Button;
  int priorInt = 0;
  int lastInt = 0;
  int totalInt = 0;
};

// An episode button of the details screen's grid.
class PlaySerialButton : public ui::Button {
 public:
  using ui::Button::Button;
  std::string serialID;  // the episode number
};

// An episode button of the download picker.
class SerialButton : public ui::Button {
 public:
  using ui::Button::Button;
  enum Status { kFree = 0, kTicked = 1, kTaken = 2 };
  std::string serialID;  // the episode number
  int status = kFree;
};

// The holder of the range strip: a background, a horizontal scroll view of range buttons and an
// arrow at each end.
class SerialDivideViewController : public ui::ViewController {
 public:
  static constexpr const char* kName = "SerialDivideViewController";
  static constexpr double kHeight = 40;
  static constexpr double kButtonStep = 60;

  std::shared_ptr<ui::ImageView> serialBGImageView;
  std::shared_ptr<ui::ScrollView> serialDivideScrollView;
  std::shared_ptr<ui::ImageView> serialLeftArrowView;
  std::shared_ptr<ui::ImageView> serialRightArrowView;

  void loadView() override;

  // Fills the strip with one button per range (range 0 selected), each calling onTap, and sets
  // the content size and arrows; delegate gets the scroll view's drags.
  std::vector<std::shared_ptr<DivideButton>> buildRanges(const std::vector<EpisodeRange>& ranges,
                                                         const std::shared_ptr<ui::Responder>& target,
                                                         std::function<void(DivideButton&)> onTap);
  // Selects button and deselects every other range button of the strip.
  void selectRange(const DivideButton& button);
  std::vector<std::shared_ptr<DivideButton>> rangeButtons() const;
  // The arrows while the strip is dragged and when it comes to rest.
  void willBeginDragging();
  void didEndDecelerating();
};

}  // namespace screens
