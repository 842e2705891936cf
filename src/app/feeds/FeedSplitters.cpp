/*
 * Cuts script text from the services into records by plain text removal and splitting, with no
 * script parser. The divide functions yield pieces, and the comment functions strip labels and
 * punctuation from one piece.
 */
#include "app/feeds/FeedSplitters.h"

#include <initializer_list>

#include "app/toolbox/StringOps.h"

namespace app {

namespace {

std::string removeEach(std::string_view text, std::initializer_list<std::string_view> parts) {
  // Parts go in list order, each from the result of the one before.
  std::string t(text);
  for (std::string_view p : parts) t = removeAll(t, p);
  return t;
}

}  // namespace

std::vector<std::string> FeedSplitters::recommendDivide(std::string_view text, int videoID) {
  // For videoID 7, "jse.movList.searchData[ 7 ].push({id:'1'});" leaves the piece "(id:1".
  const std::string t = removeEach(text, {"'", "{", "}", ");"});
  return split(t, format("jse.movList.searchData[ %d ].push", videoID));
}

std::vector<std::string> FeedSplitters::commentDivide(std::string_view text) {
  std::string t = removeEach(text, {"\t", "({", "});", "<div class=quote><span>引用</span>"});
  t = replaceAll(t, "<br/>", "/");
  t = removeEach(t, {"</div>", "mini.review.navi.callback(mini.review);"});
  return split(t, "mini.review.contents.push");
}

std::string FeedSplitters::commentContent(std::string_view piece) {
  return removeEach(piece, {"'", "content:", ",", "\r", "\n"});
}

std::string FeedSplitters::commentUserNickName(std::string_view piece) {
  return removeEach(piece, {"'", "userNickName:", ",", "\""});
}

// Commas stay here, unlike in the other two fields.
std::string FeedSplitters::commentRevDate(std::string_view piece) { return removeEach(piece, {"'", "revDate:"}); }

}  // namespace app
