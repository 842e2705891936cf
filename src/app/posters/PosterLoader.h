// PosterLoader: the one way every grid, list and tile gets its posters. A poster comes from
// memory, else from its cache file (named by a digest of its URL), else from the image host;
// only bytes that decode as a picture are kept, each URL is fetched once per cache lifetime
// (callers asking for a URL already on its way wait for that fetch), and a result meant for a
// view that has since been given another poster is dropped.
//
// Main thread only: every call, every map and every callback. Reading, decoding and writing
// the files run on a background queue and hand their results back to the main queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/view/Image.h"

namespace ui {
class ImageView;
}

namespace app {

class PosterLoader {
 public:
  static constexpr size_t kDefaultMemoryLimit = 400;                // decoded posters kept in memory
  using Completion = std::function<void(const ui::Image& poster)>;  // an empty image: none to be had

  // The application's loader over Caches/CacheImageDir of the current home (made when missing);
  // when the home has changed since the last call it starts over there, with an empty memory.
  static PosterLoader& shared();

  // A loader over its own folder (which must exist), keeping at most memoryLimit posters in
  // memory (the least recently used go first; their files stay).
  explicit PosterLoader(std::string cacheFolder, size_t memoryLimit = kDefaultMemoryLimit);
  ~PosterLoader();
  PosterLoader(const PosterLoader&) = delete;
  PosterLoader& operator=(const PosterLoader&) = delete;

  // Shows the poster of url in view. The view shows the poster at once when it is in memory,
  // else the placeholder until the poster arrives; a failed fetch or bytes that are no picture
  // leave the placeholder. A later setPoster or cancelPoster for the same view drops this
  // request's result for it. An empty url only shows the placeholder.
  void setPoster(const std::shared_ptr<ui::ImageView>& view, const std::string& url, const ui::Image& placeholder);
  void cancelPoster(const ui::ImageView* view);

  // The poster of url for callers that draw it themselves. done runs at once for a poster in
  // memory, else later on the main thread, unless cancelLoad(ticket) came first. Answers the
  // ticket (0 when done already ran).
  uint64_t load(const std::string& url, Completion done);
  void cancelLoad(uint64_t ticket);

  // The poster when it is in memory; empty otherwise.
  ui::Image memoryImage(const std::string& url) const;
  // <folder>/<md5 of url>_thumbnail.png; the URL itself never becomes part of a path.
  std::string cacheFilePath(const std::string& url) const;
  // Forgets the posters in memory (their files stay); the cache folder's cleaning calls it.
  void clearMemory();

  // Figures: HTTP requests this loader sent, and fetches under way.
  uint64_t requestsSent() const;
  size_t pendingCount() const;

 private:
  // Forgets everything (memory, fetches under way, views) and goes on over another folder.
  void startOver(std::string cacheFolder);

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace app
