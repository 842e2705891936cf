// What the my-videos tab and its three lists share: the notifications they talk through, the
// marker views their rows and the storage bar are found by, the outside calls they make (the
// defaults reach the application object and the toolbox; tests put their own in), and the small
// record rules every list keeps (records found by key, files named by the downloader's own rule).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/Value.h"
#include "ui/view/View.h"
#include "ui/view/ViewController.h"

namespace screens::myvideos {

// List indices: segment tags, the tab's segmentControlTag and every notification value.
inline constexpr int kHistoryList = 0;
inline constexpr int kCollectionList = 1;
inline constexpr int kOffLineList = 2;
inline constexpr int kNoList = 999;

// Notifications between the tab and its lists (no object) and their keys.
inline constexpr const char* kHistoryDeleteAllNotify = "historyDeteleAllNotify";
inline constexpr const char* kCollectionDeleteAllNotify = "collectionDeleteAllNotify";
inline constexpr const char* kOffLineDeleteAllNotify = "offLineDeteleAllNotify";
inline constexpr const char* kEditChildViewCtrlRowNotify = "editChildViewCtrlRowNotify";
inline constexpr const char* kEditChildViewCtrlRowKey = "editChildViewCtrlRowKey";
inline constexpr const char* kCollectionReloadNotify = "videoDetailsCollectionReloadNotify";
inline constexpr const char* kMyVideoInfoShowNotify = "myVideoInfoShowNotify";
inline constexpr const char* kMyVideoInfoShowKey = "myVideoInfoShowKey";
inline constexpr const char* kOfflineProgressChangeNotify = "offlineProgressChangeNotify";
inline constexpr const char* kDetailsShowNotify = "historyOrCollectionDetailsShowNotify";
inline constexpr const char* kHistoryOrCollectionKey = "historyOrCollectionKey";
inline constexpr const char* kDetailsVideoIDKey = "historyOrCollectionDetailsVideoIDKey";
inline constexpr const char* kHistoryPost = "historyPost";
inline constexpr const char* kCollectionPost = "collectionPost";
inline constexpr const char* kPushHtml5Notify = "pushHtml5OnMyVideoNotify";
inline constexpr const char* kPushHtml5Key = "pushHtml5OnMyVideoKey";
inline constexpr const char* kCollectionViewRemoveNotify = "videoDetailsCollectionViewRemoveNotify";
inline constexpr const char* kOffLineTimerFreezeNotify = "offLineVideoTimerFreezeNotify";
inline constexpr const char* kOffLineTimerRecoveryNotify = "offLineVideoTimerRecoveryNotify";

// Marker views: no state of their own, found by exact class.
class OfflineProgressView : public ui::View {
 public:
  using ui::View::View;
};
class EditCoverView : public ui::View {
 public:
  using ui::View::View;
};
class DeleteCoverView : public ui::View {
 public:
  using ui::View::View;
};

// The outside calls of the tab and its lists.
struct MyVideosServices {
  std::function<bool()> isConnection;
  std::function<std::optional<std::string>()> whichKindNetName;
  std::function<void()> netNotGood;
  std::function<void(bool)> hideTabBar;
  // AppDelegate::startPlayback: link, record key, display name, start second.
  std::function<bool(const std::string&, const std::string&, const std::string&, double)> startPlayback;
  // The scheduler.
  std::function<void(const ui::Dictionary&)> suspendDownLoad, recoveryDownLoad, deleteP2PData;
  std::function<void()> offLineDelItemFindNext, freezeAndFindNext, changeBadgeValueWhenEdit, setBadgeValueNil,
      exitCurrentThread;
  // The scheduler transfers the record of that key and link now (started, maybe not marked yet).
  std::function<bool(const std::string& key, const std::string& link)> isTransferring;
  // Runs its argument on the main thread once the HTTP transfers asked to stop have stopped, so
  // their files are removed only when no downloader writes them any more.
  std::function<void(std::function<void()>)> afterHttpStopped;
  // Names of the Caches entries of the film that plays or streams now (its output file, or the
  // prefix every engine file of its film starts with); a delete-all spares them.
  std::function<std::vector<std::string>()> playingCachePrefixes;
  // The link of the film that plays now ("" when none).
  std::function<std::string()> playingLink;
  // The storage figures.
  std::function<double()> freePercent;
  std::function<std::string()> usedAndFreeText;
  std::function<void(const std::string& eventId, const std::string& label)> mobLogEvent;
  // The details screen of a film id, pushed on nav, from history (true) or favourites.
  std::function<void(ui::NavigationController* nav, const std::string& filmId, const ui::Value& record, bool history)>
      openDetails;
  // The web page of another site's link.
  std::function<std::shared_ptr<ui::ViewController>(const std::string& url)> makeWebPage;

  static MyVideosServices standard();
};

// The tab's services, shared by the lists it builds (standard ones until a test sets its own).
MyVideosServices& myVideosServices();
void setMyVideosServices(MyVideosServices services);

// Record fields as text ("" when missing or not text; a number is written in its usual form).
std::string recordText(const ui::Value& record, const char* key);

// The film id a history record's key stands for: an episode's key is the film id followed by
// the episode number, its name the film's name, "." and that number. The number is taken from
// the record's name only when the key really ends with those digits and something is left;
// any other record keeps its key.
std::string recoverFilmId(const std::string& key, const ui::Value& record);

// Width of the coloured star bar of a grade: 21 points a star, so a grade of 5 fills the
// 105-point grey bar and a larger one reaches past it (at most the row's 320 points); a
// negative grade, or one that is no finite number, draws none.
double starWidth(double grade);
// The used part of a storage bar of width w for a free share (clamped to 0..1; not-a-number
// counts as nothing free).
double usedWidth(double width, double freeShare);

// The HTTP output file and its state file a download record owns in the Caches folder, named by
// the downloader's own rule (never outside the folder); empty for a record of a film link.
std::vector<std::string> httpFilesOf(const ui::Value& record);
// Removes the files of record that no record of others (id -> record) shares; answers the
// paths removed.
std::vector<std::string> removeOwnedFiles(const ui::Value& record, const ui::Dictionary& others);
// Runs fn once the HTTP transfers asked to stop have stopped (at once without that service).
void afterHttpStopped(std::function<void()> fn);
// Another record of others carries the same link.
bool linkSharedWith(const std::string& link, const ui::Dictionary& others);

}  // namespace screens::myvideos
