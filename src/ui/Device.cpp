/*
 * Reports fixed platform names, the kernel's machine name, the screen size to draw and an
 * identifier for this machine. identifier() hashes the address picked by hardwareAddress() and
 * turns to a random id kept on disk only when there is no address. screen() asks the test height
 * first, then the environment, and else keeps the defaults of ScreenSize. The test height is
 * atomic, so one thread can set it while another reads it.
 */
#include "ui/Device.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/utsname.h>
#include <QNetworkInterface>

#include "ui/AtomicFile.h"
#include "ui/Paths.h"

namespace ui {

namespace {

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1) return std::string();
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

std::string unameMachine() {
  struct utsname u {};
  if (uname(&u) != 0) return std::string();
  return u.machine;
}

}  // namespace

std::string Device::model() { return "Linux"; }
std::string Device::systemName() { return "Linux"; }
std::string Device::systemVersion() { return kSystemVersion; }
std::string Device::machine() { return unameMachine(); }
namespace {
std::atomic<double> gScreenHeightForTest{0};
}  // namespace

ScreenSize Device::screen() {
  ScreenSize s;
  const double forced = gScreenHeightForTest.load();
  if (forced > 0) {
    s.height = forced;
    return s;
  }
  const char* env = std::getenv("VEXO_SCREEN");
  if (env && (std::strcmp(env, "568") == 0 || std::strcmp(env, "320x568") == 0)) s.height = 568;
  return s;
}

void Device::setScreenHeightForTest(double height) {
  // Heights other than 480 and 568 are stored as 0, which screen() takes as no override.
  gScreenHeightForTest.store(height == 568 || height == 480 ? height : 0);
}

std::string Device::hardwareAddress() {
  auto all = QNetworkInterface::allInterfaces();
  // Sorted so the choice does not hang on the order in which the interfaces are listed.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name() < b.name(); });
  std::string wired;
  for (const auto& i : all) {
    if (i.flags() & QNetworkInterface::IsLoopBack) continue;
    const QString hw = i.hardwareAddress().toUpper();
    // Six pairs of digits and five colons make 17 characters.
    if (hw.size() != 17 || hw == QLatin1String("00:00:00:00:00:00")) continue;
    if (i.type() == QNetworkInterface::Wifi || i.name().startsWith(QLatin1String("wl"))) return hw.toStdString();
    // Only remembered, as a wireless link may still follow: with eth0 and wlan0, eth0 is held here
    // and wlan0 is returned.
    if (wired.empty()) wired = hw.toStdString();
  }
  return wired;
}

std::string Device::identifier() {
  const std::string hw = hardwareAddress();
  if (!hw.empty()) return md5Hex(hw);
  const std::string file = Paths::library() + "/device-id";
  if (auto kept = AtomicFile::read(file, 256); kept && kept->size() == 32) {
    // The kept text is hashed just as on the call that made it, so both calls give the same
    // identifier.
    return md5Hex(std::string(kept->begin(), kept->end()));
  }
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::string();
  std::string id;
  char buf[3];
  for (unsigned char c : raw) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    id += buf;
  }
  Paths::createFolder(Paths::library());
  if (!AtomicFile::write(file, id, 0600)) std::fprintf(stderr, "ui: cannot keep the device id\n");
  return md5Hex(id);
}

}  // namespace ui
