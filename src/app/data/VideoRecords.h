// The small records the catalogue feeds turn into: a list item, a hot keyword, a detail, a
// category and a related item. A field the feed did not give is nullopt, never "".
#pragma once

#include <optional>
#include <string>

namespace app {

using OptionalText = std::optional<std::string>;

// One "vx_data" entry of a catalogue list feed.
struct VideoBasicRecord {
  OptionalText videoName;          // "name", every "(TS)" removed
  OptionalText imageURLString;     // "img"
  OptionalText videoIDString;      // "id"
  OptionalText videoIcon;          // an image; no parser sets it (screens keep the decoded poster)
  OptionalText videoType;          // "type"
  OptionalText videoNumberString;  // "dafen_num"
};

// One hot keyword ("video_name").
struct VideoSearchRecord {
  OptionalText videoName;
};

// One programme of a detail feed.
struct VideoDetailRecord {
  OptionalText videoName;
  OptionalText videoPlayActorStr;
  OptionalText videoDirectorStr;
  OptionalText videoYearStr;
  OptionalText videoAreaStr;
  OptionalText videoGradeStr;
  OptionalText videoDetailsStr;
};

struct CategoryRoughRecord {
  OptionalText categoryName;
  OptionalText imageURLString;
  OptionalText categoryIDString;
  OptionalText categoryIcon;
};

// Reverse order of the category ids compared as texts: <0 when a comes first (its id sorts
// later), 0 for equal ids.
inline int categoryRoughRecordCompare(const CategoryRoughRecord& a, const CategoryRoughRecord& b) {
  const std::string x = a.categoryIDString.value_or(""), y = b.categoryIDString.value_or("");
  return x == y ? 0 : (x > y ? -1 : 1);
}

struct FindRelatedItem {
  std::string URLStr;
  std::string name;
  static FindRelatedItem relatedItemWithType(std::string url, std::string name) {
    return {std::move(url), std::move(name)};
  }
};

}  // namespace app
