// Text replies and fields read from outside: the recommendation and comment splitters, the
// suggestion extractor, stored play positions, names cut for the next part, and the form
// validators. Nothing may crash, positions stay non-negative, cut names stay valid UTF-8
// prefixes of the original. Host settings are read the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/data/AppSettings.h"
#include "app/feeds/FeedSplitters.h"
#include "app/feeds/ParseString.h"
#include "app/data/RecordQueries.h"
#include "app/toolbox/StringOps.h"
#include "app/toolbox/Validators.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& piece : app::FeedSplitters::recommendDivide(text, 999)) (void)app::split(piece, "\n");
  for (const auto& piece : app::FeedSplitters::commentDivide(text)) {
    (void)app::FeedSplitters::commentContent(piece);
    (void)app::FeedSplitters::commentUserNickName(piece);
    (void)app::FeedSplitters::commentRevDate(piece);
  }
  (void)app::ParseString::parseString(text, "v=\"", "\" n=", "<Rs");
  if (app::RecordQueries::secondsFromPlayTime(text) < 0) std::abort();
  for (size_t n = 0; n < 4; ++n) {
    const std::string cut = app::dropLastCharacters(text, n);
    if (text.compare(0, cut.size(), cut) != 0) std::abort();
  }
  const std::string trimmed = app::trimWhitespaceAndNewlines(text);
  if (trimmed.size() > text.size()) std::abort();
  (void)app::Validators::validateEmail(text);
  (void)app::Validators::clientCipher(text);
  (void)app::Validators::clientValidateHypocorism(text);
  (void)app::Validators::downLoadStyle(text);
  (void)app::AppSettings::isValidHost(text);
  return 0;
}
