/*
 * Classifies the device by its hardware identifier. One path turns the identifier into a number by
 * prefix and that number into a text by array index; a second path looks up a marketing name by
 * exact match. The two are independent, so an identifier can have a type code and still be
 * "Unknown" by name, as "iPhone5,2" does.
 */
#include "app/data/DeviceIdentity.h"

#include <array>
#include <utility>

#include "ui/Device.h"

namespace app {

namespace {

// substr stops at the end of s, so an s shorter than p compares unequal instead of reading past
// its end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::string DeviceIdentity::macaddress() { return ui::Device::hardwareAddress(); }

std::string DeviceIdentity::uuid() { return ui::Device::identifier(); }

std::string DeviceIdentity::platform() { return ui::Device::machine(); }

int DeviceIdentity::platformType() { return platformType(platform(), ui::Device::screen().width); }

int DeviceIdentity::platformType(std::string_view id, double screenWidth) {
  // First match wins, in this order.
  if (id == "iFPGA") return 22;
  if (id == "iPhone1,1") return 4;
  if (id == "iPhone1,2") return 5;
  // The numbered prefixes must stay ahead of the bare family names: "iPhone5,1" stops at "iPhone5"
  // with 9, and would give 19 if "iPhone" came first. "iPhone6,1" matches no numbered entry and
  // does give 19.
  static const std::array<std::pair<const char*, int>, 16> kPrefixes = {{
      {"iPhone2", 6},
      {"iPhone3", 7},
      {"iPhone4", 8},
      {"iPhone5", 9},
      {"iPod1", 10},
      {"iPod2", 11},
      {"iPod3", 12},
      {"iPod4", 13},
      {"iPad1", 14},
      {"iPad2", 15},
      {"iPad3", 16},
      {"AppleTV2", 17},
      {"iPhone", 19},
      {"iPod", 20},
      {"iPad", 21},
      {nullptr, 0},
  }};
  for (const auto& [prefix, code] : kPrefixes) {
    // The closing entry has a null prefix, which must be skipped before startsWith builds a view
    // from it.
    if (prefix && startsWith(id, prefix)) return code;
  }
  // The suffix covers "i386"; "x86_64" ends in "64" and needs its own test. A width of 320 gives
  // 2, and 768 gives 3.
  if (endsWith(id, "86") || id == "x86_64") return screenWidth < 768 ? 2 : 3;
  return 0;
}

const std::string& DeviceIdentity::platformString() { return platformString(platformType()); }

const std::string& DeviceIdentity::platformString(int type) {
  // The type code is the index, so the order here and the numbers in platformType must change
  // together: "iPhone4,1" gives 8, and entry 8 is "iPhone4S".
  static const std::string kTexts[] = {
      "UnknowniOSdevice", "iPhoneSimulator", "iPhoneSimulator", "iPadSimulator", "iPhone1G",    "iPhone3G",
      "iPhone3GS",        "iPhone4",         "iPhone4S",        "iPhone5",       "iPodtouch1G", "iPodtouch2G",
      "iPodtouch3G",      "iPodtouch4G",     "iPad1G",          "iPad2G",        "iPad3G",      "AppleTV2G",
      "UnknownAppleTV",   "UnknowniPhone",   "UnknowniPod",     "UnknowniPad",   "iFPGA",
  };
  // Codes outside the array give the text of code 0.
  if (type < 0 || type >= static_cast<int>(std::size(kTexts))) return kTexts[0];
  return kTexts[type];
}

const std::string& DeviceIdentity::platformName() { return platformName(platform()); }

const std::string& DeviceIdentity::platformName(std::string_view id) {
  // One text object per name; identifiers that share a name point at the same one.
  static const std::string kSimulator = "Simulator";
  static const std::string kUnknown = "Unknown";
  static const std::array<std::pair<const char*, std::string>, 24> kNames = {{
      {"iPhone1,1", "iPhone 1G"},
      {"iPhone1,2", "iPhone 3G"},
      {"iPhone2,1", "iPhone 3GS"},
      {"iPhone3,1", "iPhone 4"},
      {"iPhone3,2", "iPhone 4 CDMA"},
      {"iPhone4,1", "iPhone 4S"},
      {"iPhone5,1", "iPhone 5"},
      {"iPod1,1", "iPod Touch 1G"},
      {"iPod2,1", "iPod Touch 2G"},
      {"iPod3,1", "iPod Touch 3G"},
      {"iPod4,1", "iPod Touch 4G"},
      {"iPod5,1", "iPod Touch 5G"},
      {"iPad1,1", "iPad"},
      {"iPad2,1", "iPad 2 WiFi"},
      {"iPad2,2", "iPad 2 GSM"},
      {"iPad2,3", "iPad 2 CDMA"},
      {"iPad2,4", "iPad 2 CDMAS"},
      {"iPad2,5", "iPad Mini Wifi"},
      {"iPad2,6", "iPad Mini (Wi-Fi + Cellular)"},
      {"iPad2,7", "iPad Mini (Wi-Fi + Cellular MM)"},
      {"iPad3,1", "iPad 3 WiFi"},
      {"iPad3,2", "iPad 3 CDMA"},
      {"iPad3,3", "iPad 3 GSM"},
      {"iPad3,4", "iPad 4 Wifi"},
  }};
  if (id == "i386" || id == "x86_64") return kSimulator;
  // The loop binds by reference because the name is returned by reference: it must be the one in
  // the static table, not a copy that ends with the loop.
  for (const auto& [ident, name] : kNames) {
    if (id == ident) return name;
  }
  return kUnknown;
}

}  // namespace app
