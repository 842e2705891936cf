#include "app/data/TempCleanup.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/data/AppFolders.h"
#include "ui/DispatchQueue.h"
#include "ui/Paths.h"

namespace fs = std::filesystem;

namespace app {

namespace {

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);  // errors of single deletions are ignored; links are not followed
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void TempCleanup::run() {
  const std::string tmp = ui::Paths::tmp();  // ends with "/"
  // Only ever our own scratch folder: never the system's temporary folder or anything else.
  if (tmp.size() < 2 || !ui::Paths::isInsideHome(tmp)) {
    std::fprintf(stderr, "app: temporary clean-up skipped: %s is not ours\n", tmp.c_str());
    return;
  }

  AppFolders::forEachEntry(ui::Paths::caches(), [](const fs::path& p, const fs::file_status& st) {
    if (!fs::is_directory(st) && lower(p.extension().string()) == ".localstorage") removeQuietly(p);
  });
  AppFolders::forEachEntry(tmp, [](const fs::path& p, const fs::file_status& st) {
    if (!fs::is_directory(st)) removeQuietly(p);
  });
  AppFolders::forEachEntry(tmp + "mp4Documents", [](const fs::path& p, const fs::file_status&) { removeQuietly(p); });

  const std::string mediaCache = tmp + "MediaCache";
  uint64_t total = 0;
  AppFolders::forEachEntry(mediaCache, [&](const fs::path& p, const fs::file_status& st) {
    if (!fs::is_regular_file(st)) return;
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (!ec) total += n;  // 64-bit: a folder of a few huge files cannot wrap the sum
  });
  if (total > kMediaCacheLimit) {
    AppFolders::forEachEntry(mediaCache, [](const fs::path& p, const fs::file_status&) { removeQuietly(p); });
  }
}

void TempCleanup::deleteTmpFileWhenPastLimit(std::function<void()> done) {
  ui::DispatchQueue::serial(kQueueLabel)->async([done = std::move(done)] {
    run();
    if (done) done();
  });
}

}  // namespace app
