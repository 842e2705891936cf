// Reading the recommendation reply: a script text that pushes one item after another into a
// list; each item gives a film id, a name, an introduction, a grade and a poster file on lines 2
// to 6. Only whole items come out, so a short or broken reply never shows a half-made tile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screens/common/VideoItemViewController.h"

namespace screens {

struct RecommendReply {
  static constexpr size_t kTileCount = 6;
  static constexpr size_t kItemLines = 7;

  // The items among the first six of the reply to filmId that have all five fields, in reply
  // order. An item is left out when it has fewer than seven lines, when a field line lacks its
  // name ("mov_id:", "mov_name:", "desc:", "mark:", "mov_pic:"), or when its film id is not a
  // film id of digits. A film id that is no number gives no items.
  static std::vector<VideoItem> parse(std::string_view text, const std::string& filmId);

  // The poster URL of a poster file text: the image host's "/imgupload/" and the text from
  // "clientwww3" on when it holds that word, else "/movies/126X168/" and the whole text.
  static std::string posterURL(const std::string& posterFile);
};

}  // namespace screens
