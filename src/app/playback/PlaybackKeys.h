// History keys of the items the playback coordinator starts: the key of an announced part, the
// key of a film's episode, and the episode number and film id read back from a key and its name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

class PlaybackKeys {
 public:
  // A part's key: its video id, "_", its section ("12_3"), so no two parts share one ("12"+"3"
  // and "1"+"23" differ). Records written earlier under the two numbers run together stay
  // readable: legacyPartKey names them.
  static std::string partKey(int videoId, int section);
  static std::string legacyPartKey(int videoId, int section);
  // An episode's key: the film id followed by the episode number ("%@%d").
  static std::string episodeKey(const std::string& filmId, int episode);

  struct Episode {
    std::string number;  // the episode number as text, "1" when the item has none
    std::string filmId;  // the key without the episode number (and a part key's "_")
  };
  // The name's characters after its last "." say how many trailing characters of the key are the
  // episode number. Only digits after the "." count, and only when the key has that many trailing
  // digits and at least one character before them; any other name ("Mr. Bean", none at all) is
  // an item without episodes: number "1" and the whole key as film id.
  static Episode episodeOfKey(const std::string& key, const std::optional<std::string>& name);
  // The name up to and including its last "." followed by the episode number; a name without an
  // episode number is kept unchanged.
  static std::string episodeName(const std::string& name, int episode);
  // The name without its trailing ".<digits>" (unchanged without them).
  static std::string titleOfName(const std::string& name);
  // The number of trailing digits after the last "." of a name (0 when it has none).
  static size_t episodeDigits(const std::string& name);

  // The history record's name (nullopt without the history file, the record or its name).
  static std::optional<std::string> historyName(const std::string& key);
  // The episode of the playing key: read from its history record's name; without a history file
  // the key less as many trailing characters as the known episode number has.
  static Episode playingEpisode(const std::string& key, const std::string& thisVideoNum);
  // The film's episode links in order (the source "维索" of its cached detail feed): nullopt when
  // no detail feed of the film is cached, empty when it lists no such source.
  static std::optional<std::vector<std::string>> cachedEpisodeLinks(const std::string& filmId);
};

}  // namespace app
