// The read-only questions the screens, the player and the scheduler ask of the record stores:
// resume positions, whether a film is fully on the device or downloading now, favourites,
// poster links, downloaded bytes, store emptiness and the next part's name; plus the texts
// the writers store for positions and download percents.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/Value.h"

namespace app {

class RecordQueries {
 public:
  RecordQueries() = delete;

  // Resume position in seconds of a history record's playTimeKey: 0 when the file, the record
  // or the key is missing, or for "Tail".
  static int timeVideoPlay(const std::string& id);
  // "H:M:S" (the three leading numbers) to seconds, 0 for "Tail"; clamped to 0..INT_MAX.
  static int secondsFromPlayTime(std::string_view text);
  // The text a position is stored as: "%ld:%ld:%ld" without leading zeros.
  static std::string playTimeText(long seconds);

  // The film is fully on the device: its download record's percent is 100 (as an integer, or
  // within 1e-10 as a float), or else its history record's percent is within 1e-10 of 100.
  static bool downLoadStatus(const std::string& id);
  // The download record's detailsVideoIsDownLoad has a non-zero integer value.
  static bool downLoadStatusJustFromOffLinePlist(const std::string& id);
  // The download record's detailsVideoIsDownLoad is exactly "1".
  static bool isNowDownLoad(const std::string& id);
  static bool isCollectionVideo(const std::string& filmId);
  // The history record's categoryVideoImageLink; nullopt when the file or the record is missing.
  static std::optional<std::string> videoImgLink(const std::string& id);
  // Bytes already downloaded: the sum over the download records of size x percent / 100.
  static float offLineSpace();
  static float offLineSpace(const ui::Dictionary& downloads);
  static bool hasHistoryData();
  static bool hasCollectionData();
  static bool hasOfflineData();
  // {NextName: the name of part n + 1, VideoImgLink: the record's image link} when the record's
  // name ends in the one digit n; an empty dictionary when no next name can be formed; nullopt
  // when the history file or the record is missing.
  static std::optional<ui::Dictionary> nextVideoName(const std::string& id, int n);
  static ui::Dictionary nextVideoName(const ui::Dictionary& record, int n);

  // The percent text a download record stores for the HTTP downloader ("%.1f"): "100.0" only
  // when every byte is there, never for a transfer that rounds up to it (99.96 gives "99.9").
  static std::string httpPercentText(float percent, bool complete);
  static bool isCompletePercent(const ui::Value& percent);
};

}  // namespace app
