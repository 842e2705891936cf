#include "ui/Reachability.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <QHostAddress>
#include <QNetworkInterface>

#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

namespace ui {

namespace {

struct Watch {
  std::weak_ptr<Reachability> monitor;
  const Reachability* key;
  NetworkStatus last;
};

std::mutex gReachabilityMutex;
std::shared_ptr<ReachabilitySource> gSource;
std::vector<Watch> gWatches;
std::shared_ptr<Timer> gPoll;

std::shared_ptr<ReachabilitySource> source() {
  std::lock_guard<std::mutex> lock(gReachabilityMutex);
  if (!gSource) gSource = std::make_shared<HostInterfaceReachability>();
  return gSource;
}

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
  if (local) return NetworkStatus::ReachableViaWiFi;
  return mobile ? NetworkStatus::ReachableViaWWAN : NetworkStatus::NotReachable;
}

NetworkStatus HostInterfaceReachability::localWiFiStatus() {
  for (const auto& i : QNetworkInterface::allInterfaces())
    if (usable(i) && !isMobile(i)) return NetworkStatus::ReachableViaWiFi;
  return NetworkStatus::NotReachable;
}

struct FakeReachability::State {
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
  dispatchMainAsync([] { Reachability::checkNow(); });
}

NetworkStatus FakeReachability::internetStatus() { return state_->internet.load(); }
NetworkStatus FakeReachability::localWiFiStatus() { return state_->wifi.load(); }

std::shared_ptr<Reachability> Reachability::forInternetConnection() {
  return std::shared_ptr<Reachability>(new Reachability(Kind::Internet));
}

std::shared_ptr<Reachability> Reachability::forLocalWiFi() {
  return std::shared_ptr<Reachability>(new Reachability(Kind::LocalWiFi));
}

std::shared_ptr<Reachability> Reachability::withHostName(const std::string&) { return forInternetConnection(); }

Reachability::~Reachability() { stopNotifier(); }

NetworkStatus Reachability::currentStatus() const {
  auto s = source();
  return kind_ == Kind::Internet ? s->internetStatus() : s->localWiFiStatus();
}

bool Reachability::startNotifier() {
  const NetworkStatus now = currentStatus();
  std::lock_guard<std::mutex> lock(gReachabilityMutex);
  for (const auto& w : gWatches)
    if (w.key == this) return true;
  gWatches.push_back(Watch{weak_from_this(), this, now});
  if (!gPoll || !gPoll->isValid())
    gPoll = RunLoop::scheduleTimer(kPollSeconds, true, [](Timer&) { Reachability::checkNow(); });
  return true;
}

void Reachability::stopNotifier() {
  std::shared_ptr<Timer> poll;
  {
    std::lock_guard<std::mutex> lock(gReachabilityMutex);
    gWatches.erase(std::remove_if(gWatches.begin(), gWatches.end(), [this](const Watch& w) { return w.key == this; }),
                   gWatches.end());
    if (gWatches.empty()) poll.swap(gPoll);
  }
  if (poll) poll->invalidate();
}

void Reachability::setSource(std::shared_ptr<ReachabilitySource> s) {
  {
    std::lock_guard<std::mutex> lock(gReachabilityMutex);
    gSource = std::move(s);
  }
  dispatchMainAsync([] { Reachability::checkNow(); });
}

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
      for (auto& w : gWatches)
        if (w.key == m.get()) w.last = s;
    }
    changed.push_back(m);
  }
  for (const auto& m : changed) NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, m.get());
}

}  // namespace ui
