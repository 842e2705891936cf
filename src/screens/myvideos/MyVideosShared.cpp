/*
 * Gives the my-videos screens one replaceable table of outside calls and the rules by which
 * records map to film ids, files and bar widths. The screens fetch the table through
 * myVideosServices, whose defaults go on to the application object or the toolbox. The file rules
 * build on one another: removeOwnedFiles compares the paths httpFilesOf derives for a record with
 * those of the other records, and afterHttpStopped lets a caller delay such a removal until
 * transfers have ended.
 */
#include "screens/myvideos/MyVideosShared.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/Utility.h"
#include "app/data/RecordKeys.h"
#include "app/downloads/DownloadFiles.h"
#include "app/downloads/DownloadTransfers.h"
#include "app/shell/AppDelegate.h"
#include "port/PortLog.h"
#include "screens/details/DetailsEntry.h"
#include "screens/details/DetailsWebPage.h"

namespace screens::myvideos {

// The application object is looked up inside the calls and not captured here, so the table can be
// made before that object exists. While it is null, calls that need it do nothing or answer false
// or empty.
MyVideosServices MyVideosServices::standard() {
  using app::AppDelegate;
  MyVideosServices s;
  s.isConnection = [] { return app::Utility::isConnection(); };
  s.whichKindNetName = [] { return app::Utility::whichKindNetName(); };
  s.netNotGood = [] {
    if (auto d = AppDelegate::appDelegate()) d->netNotGood();
  };
  s.hideTabBar = [](bool hide) {
    if (auto d = AppDelegate::appDelegate()) d->hideTabBar(hide);
  };
  s.startPlayback = [](const std::string& link, const std::string& key, const std::string& name, double start) {
    auto d = AppDelegate::appDelegate();
    return d ? d->startPlayback(link, key, name, start) : false;
  };
  s.suspendDownLoad = [](const ui::Dictionary& r) {
    if (auto d = AppDelegate::appDelegate()) d->suspendDownLoad(r);
  };
  s.recoveryDownLoad = [](const ui::Dictionary& r) {
    if (auto d = AppDelegate::appDelegate()) d->recoveryDownLoad(r);
  };
  s.deleteP2PData = [](const ui::Dictionary& r) {
    if (auto d = AppDelegate::appDelegate()) d->deleteP2PData(r);
  };
  s.offLineDelItemFindNext = [] {
    if (auto d = AppDelegate::appDelegate()) d->offLineDelItemFindNext();
  };
  s.freezeAndFindNext = [] {
    if (auto d = AppDelegate::appDelegate()) d->freezeAndFindNext();
  };
  s.isTransferring = [](const std::string& key, const std::string& link) {
    auto d = AppDelegate::appDelegate();
    return d && d->isTransferring(key, link);
  };
  s.changeBadgeValueWhenEdit = [] {
    if (auto d = AppDelegate::appDelegate()) d->changeBadgeValueWhenEdit();
  };
  s.setBadgeValueNil = [] {
    if (auto d = AppDelegate::appDelegate()) d->setBadgeValueNil();
  };
  s.exitCurrentThread = [] {
    if (auto d = AppDelegate::appDelegate()) d->exitCurrentThread();
  };
  s.afterHttpStopped = [](std::function<void()> fn) {
    if (auto d = AppDelegate::appDelegate()) {
      d->afterHttpTransferStops(std::move(fn));
    } else {
      // Without the application object there is no transfer to wait for, and the caller's work
      // must still be done.
      fn();
    }
  };
  s.playingCachePrefixes = []() -> std::vector<std::string> {
    auto d = AppDelegate::appDelegate();
    if (!d || !d->myplayer) return {};
    const std::string& link = d->playingLink();
    if (link.empty()) return {};
    if (app::Validators::downLoadStyle(link) == 1) {
      const std::string hash = d->downloadTransfers().filmHash(link);
      // An empty hash must not be handed out: as a prefix it would match every name.
      if (hash.empty()) return {};
      return {hash};
    }
    const std::string caches = app::AppFolders::cachePath() + "/";
    // Accepts a file lying directly in Caches: with the folder /c/Caches, the link /c/Caches/a.mp4
    // gives a.mp4, while /c/Caches/d/a.mp4 gives nothing. The slash added above keeps /c/Caches2
    // from matching.
    if (link.compare(0, caches.size(), caches) == 0 && link.find('/', caches.size()) == std::string::npos)
      return {link.substr(caches.size())};
    return {};
  };
  s.playingLink = []() -> std::string {
    auto d = AppDelegate::appDelegate();
    return d && d->myplayer ? d->playingLink() : std::string();
  };
  s.freePercent = [] { return static_cast<double>(app::Utility::freePercent()); };
  s.usedAndFreeText = [] { return app::Utility::usedAndFreeText(); };
  s.mobLogEvent = [](const std::string& id, const std::string& label) { app::Utility::mobLogEvent(id, label); };
  s.openDetails = [](ui::NavigationController* nav, const std::string& filmId, const ui::Value& record, bool history) {
    DetailsOpening opening;
    opening.grade = record[app::kDetailsVideoGrade].floatValue();
    // A grade that is infinite or not a number is opened as 0.
    if (!std::isfinite(opening.grade)) opening.grade = 0;
    opening.imageLink = recordText(record, app::kCategoryVideoImageLink);
    opening.isCollection = app::Utility::isCollectionVideo(filmId);
    const std::string thumb = app::AppFolders::thumbnailPath(filmId);
    if (!thumb.empty()) opening.poster = ui::Image::fromFile(thumb);
    screens::openDetails(nav, filmId, history ? DetailsOrigin::History : DetailsOrigin::Favourites, opening);
  };
  s.makeWebPage = [](const std::string& url) { return makeDetailsWebPage(url); };
  return s;
}

// Built on the first call and kept until the program ends. The reference stays valid when
// setMyVideosServices assigns a new table, and then shows the new calls.
MyVideosServices& myVideosServices() {
  static MyVideosServices services = MyVideosServices::standard();
  return services;
}

// Replaces the whole table. A field left unset becomes an empty std::function, which throws when
// called, so callers test optional ones first.
void setMyVideosServices(MyVideosServices services) { myVideosServices() = std::move(services); }

std::string recordText(const ui::Value& record, const char* key) {
  const ui::Value& v = record[key];
  if (const std::string* s = v.string()) return *s;
  if (v.isNumber()) return v.stringValue();
  return "";
}

// Key 98712 with name Film.12 gives 987. With name Film.3 the endings differ, and with key 12
// nothing would be left, so both keep the whole key.
std::string recoverFilmId(const std::string& key, const ui::Value& record) {
  const std::string name = recordText(record, app::kDetailsVideoName);
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return key;
  const std::string episode = name.substr(dot + 1);
  // The size test must come before the subtractions below, which would wrap round for an episode
  // longer than the key.
  if (episode.empty() || episode.size() >= key.size()) return key;
  if (!std::all_of(episode.begin(), episode.end(), [](char c) { return c >= '0' && c <= '9'; })) return key;
  if (key.compare(key.size() - episode.size(), episode.size(), episode) != 0) return key;
  return key.substr(0, key.size() - episode.size());
}

// A grade of 4.5 gives 94.5 points; 16 would give 336 and is cut to 320.
double starWidth(double grade) {
  constexpr double kStar = 21, kRow = 320;
  if (!std::isfinite(grade) || !(grade > 0)) return 0;
  // Past the row nothing shows; a width of that order would only strain the drawing.
  return std::min(grade * kStar, kRow);
}

double usedWidth(double width, double freeShare) {
  // Written as a negated test so that not-a-number, which fails every comparison, becomes 0
  // together with the negatives.
  if (!(freeShare >= 0)) freeShare = 0;
  freeShare = std::min(freeShare, 1.0);
  // The upper bound is raised to at least 0 because std::clamp needs its bounds in order; a
  // negative width thus gives 0.
  return std::clamp(width * (1 - freeShare), 0.0, std::max(width, 0.0));
}

std::vector<std::string> httpFilesOf(const ui::Value& record) {
  const std::string link = recordText(record, app::kDetailsVideoLink);
  if (app::Validators::downLoadStyle(link) == 1) return {};
  const std::string name = recordText(record, app::kDetailsVideoName);
  return {app::DownloadFiles::httpOutputPath(name, link), app::DownloadFiles::httpStatePath(name, link)};
}

// others must not contain the record itself, or its own paths would count as shared and nothing
// would be removed.
std::vector<std::string> removeOwnedFiles(const ui::Value& record, const ui::Dictionary& others) {
  std::set<std::string> shared;
  for (const auto& [id, other] : others) {
    for (const std::string& path : httpFilesOf(other)) shared.insert(path);
  }
  std::vector<std::string> removed;
  for (const std::string& path : httpFilesOf(record)) {
    if (shared.count(path)) continue;
    struct stat st;
    // lstat looks at a symbolic link itself and not at its target, as unlink does. Missing paths
    // and directories are passed over silently.
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    port::Logf(port::kLogInfo, "%s\n", path.c_str());
    // A file that cannot be removed is logged and left out of the answer, and the loop goes on
    // with the next one.
    if (unlink(path.c_str()) == 0) {
      removed.push_back(path);
    } else {
      std::fprintf(stderr, "video item %s: %s\n", path.c_str(), std::strerror(errno));
    }
  }
  return removed;
}

// fn may run before this returns or some time later, so it must not hold references to the
// caller's locals.
void afterHttpStopped(std::function<void()> fn) {
  const MyVideosServices& s = myVideosServices();
  if (s.afterHttpStopped) {
    s.afterHttpStopped(std::move(fn));
  } else {
    fn();
  }
}

// Links are compared as exact text, and a record without a link reads as an empty one, so an empty
// link matches it. As above, others must leave out the record being asked about.
bool linkSharedWith(const std::string& link, const ui::Dictionary& others) {
  for (const auto& [id, other] : others) {
    if (recordText(other, app::kDetailsVideoLink) == link) return true;
  }
  return false;
}

}  // namespace screens::myvideos
