// The details screen's readers of outside text: the recommendation reply (for the film id 999),
// the comment page and the comment post's answer. Nothing may crash; at most six tiles come
// out, each with a film id of digits; every comment read from UTF-8 text stays UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/data/AppFolders.h"
#include "app/toolbox/UrlCoding.h"
#include "screens/details/CommentViewController.h"
#include "screens/details/CommentWriteViewController.h"
#include "screens/details/DetailsRecommend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto items = screens::RecommendReply::parse(text, "999");
  if (items.size() > screens::RecommendReply::kTileCount) std::abort();
  for (const auto& item : items)
    if (!app::AppFolders::isSafeFilmId(item.videoID)) std::abort();
  if (const auto comments = screens::CommentPage::parse(text)) {
    for (const auto& c : *comments)
      if (!app::UrlCoding::isValidUtf8(c.text) || !app::UrlCoding::isValidUtf8(c.nickName)) std::abort();
  }
  const auto message = screens::CommentPost::message(text);
  if (message && message->size() > text.size()) std::abort();
  (void)screens::CommentPost::accepted(text);
  if (screens::CommentPost::length(text) > static_cast<int>(text.size())) std::abort();
  return 0;
}
