// Network reachability: none, Wi-Fi (any local link) or mobile, from the host's interfaces or
// from a fake that tests set; monitors post their changes on the main thread.
#pragma once

#include <memory>
#include <string>

namespace ui {

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

// Posted on the main thread by a started monitor whose status changed; object: the monitor.
constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

// Where statuses come from.
class ReachabilitySource {
 public:
  virtual ~ReachabilitySource() = default;
  virtual NetworkStatus internetStatus() = 0;   // any route out
  virtual NetworkStatus localWiFiStatus() = 0;  // the local link (Wi-Fi or wired): WiFi or NotReachable
  // True when every change of the source makes the started monitors look again by itself, so
  // they need not look on a timer.
  virtual bool announcesChanges() const { return false; }
};

// The host's interfaces: an interface that is up and running with an address other than a
// loopback or link-local one counts. Wireless and wired links count as Wi-Fi; point-to-point and
// cellular modems (ppp, wwan) as mobile.
class HostInterfaceReachability : public ReachabilitySource {
 public:
  NetworkStatus internetStatus() override;
  NetworkStatus localWiFiStatus() override;
};

// Statuses set by hand; every change is checked by the started monitors at once.
class FakeReachability : public ReachabilitySource {
 public:
  explicit FakeReachability(NetworkStatus internet = NetworkStatus::ReachableViaWiFi,
                            NetworkStatus localWiFi = NetworkStatus::ReachableViaWiFi);
  void set(NetworkStatus internet, NetworkStatus localWiFi);
  NetworkStatus internetStatus() override;
  NetworkStatus localWiFiStatus() override;
  bool announcesChanges() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  static constexpr double kPollSeconds = 2.0;

  static std::shared_ptr<Reachability> forInternetConnection();
  static std::shared_ptr<Reachability> forLocalWiFi();
  // Answers as the internet monitor does (no name look-up is made).
  static std::shared_ptr<Reachability> withHostName(const std::string& host);

  ~Reachability();
  NetworkStatus currentStatus() const;
  // Starts watching: the host's interfaces on the kernel's link and address announcements
  // (looked at every kPollSeconds on the main run loop where those cannot be had), a source that
  // announces its changes (the fake) at each change, any other source every kPollSeconds. Any
  // thread; notifications arrive on the main thread.
  bool startNotifier();
  void stopNotifier();

  // Process-wide source; nullptr goes back to the host's interfaces.
  static void setSource(std::shared_ptr<ReachabilitySource> source);
  // Re-reads the source for every started monitor now (main thread), posting changes.
  static void checkNow();

 private:
  enum class Kind { Internet, LocalWiFi };
  explicit Reachability(Kind kind) : kind_(kind) {}

  Kind kind_;
};

}  // namespace ui
