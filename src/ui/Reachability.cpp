/*
 * Tracks network status for started monitors and posts a notification when one changes. Each
 * started monitor has an entry with the last status seen; checkNow reads the current source again,
 * compares, and posts for those that differ. What triggers a check depends on the source: its own
 * announcement, a kernel netlink socket, or a repeating timer. refreshWatch picks among these
 * whenever the first monitor starts, the last one stops or the source is replaced. One mutex
 * guards the source, the entries and the timer, and it is released before a source is queried or a
 * notification posted.
 */
#include "ui/Reachability.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSocketNotifier>

#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

namespace ui {

namespace {

struct Watch {
  // Weak, so that being watched does not keep a monitor alive.
  std::weak_ptr<Reachability> monitor;
  // Used for comparison only. It still identifies the entry while the monitor is being destroyed,
  // when the weak pointer has already expired.
  const Reachability* key;
  NetworkStatus last;
};

// Not recursive: source() locks it, so currentStatus() must not be called with it held.
std::mutex gReachabilityMutex;
std::shared_ptr<ReachabilitySource> gSource;
std::vector<Watch> gWatches;
std::shared_ptr<Timer> gPoll;

// Main thread only: the kernel's link and address announcements, watched while a started monitor
// reads a source that does not announce its own changes.
int gLinkFd = -1;
QSocketNotifier* gLinkNotifier = nullptr;

void closeLinkWatch() {
  if (gLinkNotifier) {
    // The notifier goes before the descriptor is closed, so Qt does not go on watching a number
    // the system may hand out again.
    delete gLinkNotifier;
    gLinkNotifier = nullptr;
  }
  if (gLinkFd >= 0) ::close(gLinkFd);
  gLinkFd = -1;
}

void onLinkMessages() {
  // The messages only say that something changed; the interfaces are read again as a whole.
  char buf[8192];
  for (;;) {
    // Reads until the non-blocking socket is empty, so a burst of messages leads to a single
    // check.
    const ssize_t n = ::recv(gLinkFd, buf, sizeof buf, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) continue;  // some were lost: the check below covers them
    break;
  }
  Reachability::checkNow();
}

bool openLinkWatch() {
  if (gLinkNotifier) return true;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  // Link changes alone are not enough: usable() also depends on addresses, so both address
  // families are subscribed to.
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return false;
  }
  gLinkFd = fd;
  gLinkNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(gLinkNotifier, &QSocketNotifier::activated, gLinkNotifier, [] { onLinkMessages(); });
  return true;
}

void stopPoll() {
  std::shared_ptr<Timer> poll;
  {
    std::lock_guard<std::mutex> lock(gReachabilityMutex);
    // Taken out under the lock and invalidated after it, so no timer code runs with the mutex
    // held.
    poll.swap(gPoll);
  }
  if (poll) poll->invalidate();
}

// Main thread: how the started monitors learn of changes. A source that announces its own
// changes needs nothing; the host's interfaces are watched through the kernel's announcements,
// or looked at every kPollSeconds where those cannot be had.
void refreshWatch() {
  bool watching;
  std::shared_ptr<ReachabilitySource> s;
  {
    std::lock_guard<std::mutex> lock(gReachabilityMutex);
    watching = !gWatches.empty();
    s = gSource;
  }
  const bool announced = s && s->announcesChanges();
  // No source yet counts as the host, because source() creates a host reader on first use.
  const bool host = !s || dynamic_cast<HostInterfaceReachability*>(s.get()) != nullptr;
  if (!watching || announced) {
    closeLinkWatch();
    stopPoll();
    return;
  }
  // The timer is stopped only once the socket is open, so a failed open falls through to polling.
  if (host && openLinkWatch()) {
    stopPoll();
    return;
  }
  // Reached by a source that has to be polled, or by the host when the socket failed. A link watch
  // left from an earlier source is closed here.
  closeLinkWatch();
  std::lock_guard<std::mutex> lock(gReachabilityMutex);
  if (!gPoll || !gPoll->isValid())
    gPoll = RunLoop::scheduleTimer(Reachability::kPollSeconds, true, [](Timer&) { Reachability::checkNow(); });
}

// The Qt notifier and its descriptor belong to the main thread, so calls from other threads are
// posted there.
void refreshWatchOnMain() {
  if (RunLoop::isMainThread()) refreshWatch();
  else RunLoop::post(refreshWatch);
}

std::shared_ptr<ReachabilitySource> source() {
  std::lock_guard<std::mutex> lock(gReachabilityMutex);
  if (!gSource) gSource = std::make_shared<HostInterfaceReachability>();
  return gSource;
}

// Being up is not enough: an interface holding only a link-local address, such as one starting
// with fe80, does not count, while one further routable address makes it usable.
bool usable(const QNetworkInterface& i) {
  const auto f = i.flags();
  if (!(f & QNetworkInterface::IsUp) || !(f & QNetworkInterface::IsRunning) || (f & QNetworkInterface::IsLoopBack))
    return false;
  for (const auto& e : i.addressEntries()) {
    const QHostAddress a = e.ip();
    if (!a.isLoopback() && !a.isLinkLocal() && !a.isNull()) return true;
  }
  return false;
}

bool isMobile(const QNetworkInterface& i) {
  const auto t = i.type();
  // The reported type decides first; the name prefixes below catch modems that the system reports
  // as some other type.
  if (t == QNetworkInterface::Ppp || t == QNetworkInterface::Phonet || t == QNetworkInterface::Ieee80216) return true;
  const QString n = i.name();
  return n.startsWith(QLatin1String("wwan")) || n.startsWith(QLatin1String("rmnet")) ||
         n.startsWith(QLatin1String("ppp")) || n.startsWith(QLatin1String("usb"));
}

}  // namespace

NetworkStatus HostInterfaceReachability::internetStatus() {
  bool local = false, mobile = false;
  for (const auto& i : QNetworkInterface::allInterfaces()) {
    if (!usable(i)) continue;
    if (isMobile(i)) mobile = true;
    else local = true;
  }
  // A local link wins over a mobile one: with both an Ethernet and a ppp interface usable, the
  // answer is ReachableViaWiFi.
  if (local) return NetworkStatus::ReachableViaWiFi;
  return mobile ? NetworkStatus::ReachableViaWWAN : NetworkStatus::NotReachable;
}

NetworkStatus HostInterfaceReachability::localWiFiStatus() {
  for (const auto& i : QNetworkInterface::allInterfaces())
    if (usable(i) && !isMobile(i)) return NetworkStatus::ReachableViaWiFi;
  return NetworkStatus::NotReachable;
}

struct FakeReachability::State {
  // Atomic because set() may run on one thread while a check reads the status on another.
  std::atomic<NetworkStatus> internet;
  std::atomic<NetworkStatus> wifi;
};

FakeReachability::FakeReachability(NetworkStatus internet, NetworkStatus localWiFi)
    : state_(std::make_shared<State>()) {
  state_->internet = internet;
  state_->wifi = localWiFi;
}

void FakeReachability::set(NetworkStatus internet, NetworkStatus localWiFi) {
  state_->internet = internet;
  state_->wifi = localWiFi;
  // Queued after both stores, so the check it causes sees the new values.
  dispatchMainAsync([] { Reachability::checkNow(); });
}

NetworkStatus FakeReachability::internetStatus() { return state_->internet.load(); }
NetworkStatus FakeReachability::localWiFiStatus() { return state_->wifi.load(); }
// Makes refreshWatch() use neither socket nor timer, since set() asks for the check itself.
bool FakeReachability::announcesChanges() const { return true; }

std::shared_ptr<Reachability> Reachability::forInternetConnection() {
  return std::shared_ptr<Reachability>(new Reachability(Kind::Internet));
}

std::shared_ptr<Reachability> Reachability::forLocalWiFi() {
  return std::shared_ptr<Reachability>(new Reachability(Kind::LocalWiFi));
}

std::shared_ptr<Reachability> Reachability::withHostName(const std::string&) { return forInternetConnection(); }

// Removes the entry by its key; without this a raw pointer to a dead monitor would stay in the
// list.
Reachability::~Reachability() { stopNotifier(); }

NetworkStatus Reachability::currentStatus() const {
  auto s = source();
  return kind_ == Kind::Internet ? s->internetStatus() : s->localWiFiStatus();
}

bool Reachability::startNotifier() {
  // Read before locking, as currentStatus() takes the same mutex. It becomes the baseline, so
  // starting posts nothing by itself and only a later difference does.
  const NetworkStatus now = currentStatus();
  {
    std::lock_guard<std::mutex> lock(gReachabilityMutex);
    // A second start keeps the existing entry and its last status, so a monitor is not listed
    // twice.
    for (const auto& w : gWatches)
      if (w.key == this) return true;
    gWatches.push_back(Watch{weak_from_this(), this, now});
  }
  refreshWatchOnMain();
  return true;
}

void Reachability::stopNotifier() {
  bool none;
  {
    std::lock_guard<std::mutex> lock(gReachabilityMutex);
    gWatches.erase(std::remove_if(gWatches.begin(), gWatches.end(), [this](const Watch& w) { return w.key == this; }),
                   gWatches.end());
    none = gWatches.empty();
  }
  // While other monitors remain, the current way of watching still serves them.
  if (none) refreshWatchOnMain();
}

void Reachability::setSource(std::shared_ptr<ReachabilitySource> s) {
  {
    std::lock_guard<std::mutex> lock(gReachabilityMutex);
    gSource = std::move(s);
  }
  dispatchMainAsync([] {
    // The way of watching is fitted to the new source first. The check then compares it with the
    // statuses seen from the old one, so swapping sources can itself post a change.
    refreshWatch();
    Reachability::checkNow();
  });
}

// Works in three steps: copy the entries under the lock, compare statuses without it, then post.
// For example, a monitor last seen as ReachableViaWiFi that now reads NotReachable posts once; the
// next check finds the two equal and stays silent.
void Reachability::checkNow() {
  std::vector<std::shared_ptr<Reachability>> changed;
  std::vector<std::pair<std::shared_ptr<Reachability>, NetworkStatus>> monitors;
  {
    std::lock_guard<std::mutex> lock(gReachabilityMutex);
    for (const auto& w : gWatches)
      if (auto m = w.monitor.lock()) monitors.emplace_back(m, w.last);
  }
  for (auto& [m, last] : monitors) {
    const NetworkStatus s = m->currentStatus();
    if (s == last) continue;
    {
      std::lock_guard<std::mutex> lock(gReachabilityMutex);
      // Looked up again by key, because entries may have been added or removed while the lock was
      // free.
      for (auto& w : gWatches)
        if (w.key == m.get()) w.last = s;
    }
    changed.push_back(m);
  }
  // Posted after the statuses are stored, so an observer that calls checkNow() does not set off
  // the same change again.
  for (const auto& m : changed) NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, m.get());
}

}  // namespace ui
