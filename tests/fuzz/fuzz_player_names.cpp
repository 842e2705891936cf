// Hostile names for the player: an input name is refused or opened as exactly one kind, and the
// display name made from a film link's file name stays within it (GB 18030 or not).
#include <cstdint>
#include <string>

#include "player/PlayerFigures.h"
#include "player/PlayerInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const PlayerInput::Kind kind = PlayerInput::Classify(text.c_str());
  // A name with a scheme other than the film link, file: and http(s): is never a local file.
  if (kind == PlayerInput::Kind::kLocalFile && text.rfind("ftp:", 0) == 0) __builtin_trap();
  const std::string shown = player::ShowFileNameFrom(text);
  // GB 18030 yields at most three UTF-8 bytes per two bytes of the name; names shrink from there.
  if (shown.size() > 2 * text.size()) __builtin_trap();
  return 0;
}
