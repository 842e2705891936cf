/*
 * Keeps process-wide settings behind one mutex and hands web addresses to a replaceable opener.
 * openURL records the request, filters it, then calls the opener given to setURLOpener or, without
 * one, starts xdg-open. The idle-timer flag and the badge are plain stored values.
 */
#include "ui/ApplicationState.h"

#include <mutex>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ui {

namespace {

std::mutex gAppStateMutex;
bool gIdleTimerDisabled = false;
int64_t gBadge = 0;
std::vector<std::string> gOpened;
std::function<bool(const std::string&)> gOpener;

bool desktopOpen(const std::string& url) {
  const QString exe = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (exe.isEmpty()) return false;
  // True says only that the process started, not that a page opened.
  return QProcess::startDetached(exe, QStringList{QString::fromStdString(url)});
}

}  // namespace

void ApplicationState::setIdleTimerDisabled(bool disabled) {
  std::lock_guard<std::mutex> lock(gAppStateMutex);
  gIdleTimerDisabled = disabled;
}

bool ApplicationState::idleTimerDisabled() {
  std::lock_guard<std::mutex> lock(gAppStateMutex);
  return gIdleTimerDisabled;
}

void ApplicationState::setBadgeNumber(int64_t n) {
  std::lock_guard<std::mutex> lock(gAppStateMutex);
  gBadge = n;
}

int64_t ApplicationState::badgeNumber() {
  std::lock_guard<std::mutex> lock(gAppStateMutex);
  return gBadge;
}

bool ApplicationState::openURL(const std::string& url) {
  std::function<bool(const std::string&)> opener;
  {
    std::lock_guard<std::mutex> lock(gAppStateMutex);
    // Recorded before the check, so refused addresses are listed too, as the caller wrote them.
    gOpened.push_back(url);
    // Copied so that the opener runs without the mutex, which is not recursive: the opener may
    // itself call back into this class.
    opener = gOpener;
  }
  const QUrl u(QString::fromStdString(url), QUrl::TolerantMode);
  // An upper-case HTTP scheme passes, as QUrl lowercases it; a mail address or one without a host
  // is refused.
  const bool web = u.isValid() && !u.host().isEmpty() &&
                   (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"));
  if (!web) return false;
  // The normalised form goes out, so the argument is always a well-formed web address.
  const std::string clean = u.toString(QUrl::FullyEncoded).toStdString();
  return opener ? opener(clean) : desktopOpen(clean);
}

std::vector<std::string> ApplicationState::openedURLs() {
  std::lock_guard<std::mutex> lock(gAppStateMutex);
  return gOpened;
}

void ApplicationState::setURLOpener(std::function<bool(const std::string&)> opener) {
  std::lock_guard<std::mutex> lock(gAppStateMutex);
  gOpener = std::move(opener);
}

void ApplicationState::resetForTest() {
  std::lock_guard<std::mutex> lock(gAppStateMutex);
  gIdleTimerDisabled = false;
  gBadge = 0;
  gOpened.clear();
  // An empty opener brings back desktopOpen.
  gOpener = nullptr;
}

}  // namespace ui
