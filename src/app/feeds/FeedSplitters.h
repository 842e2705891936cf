// Plain text cutting of the recommendation and comment replies (script-like texts, not XML):
// markup removed, then split into pieces the details and comment screens read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

class FeedSplitters {
 public:
  FeedSplitters() = delete;

  // Removes every "'", "{", "}" and ");", then splits at "jse.movList.searchData[ <id> ].push".
  static std::vector<std::string> recommendDivide(std::string_view text, int videoID);
  // Removes tabs, "({", "});" and the quote markup, turns "<br/>" into "/", removes "</div>"
  // and the navigation call, then splits at "mini.review.contents.push" (callers drop the
  // first piece).
  static std::vector<std::string> commentDivide(std::string_view text);
  static std::string commentContent(std::string_view piece);       // less "'", "content:", ",", CR, LF
  static std::string commentUserNickName(std::string_view piece);  // less "'", "userNickName:", ",", '"'
  static std::string commentRevDate(std::string_view piece);       // less "'", "revDate:"
};

}  // namespace app
