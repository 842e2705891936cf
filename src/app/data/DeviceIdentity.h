// The device identifier (MD5 of the network link's hardware address) and the device model
// codes, texts and marketing names the feedback request, the settings database and the media
// layer's capability check read.
#pragma once

#include <string>
#include <string_view>

namespace app {

class DeviceIdentity {
 public:
  DeviceIdentity() = delete;

  // "%02X:%02X:%02X:%02X:%02X:%02X" of the network link; "" when the machine has none.
  static std::string macaddress();
  // 32 lower-case hexadecimal characters, stable for the machine: the MD5 of macaddress(), or,
  // on a machine without a readable hardware address, of an id made once and kept in the home.
  static std::string uuid();
  // The identifier the settings database keeps in its UGID table.
  static std::string uniqueGlobalDeviceId() { return uuid(); }

  // The platform identifier ("iPhone4,1" on the phone; the hardware name here, e.g. "x86_64").
  static std::string platform();
  // Type code and text of the current device, and of a given identifier (screenWidth decides
  // the two simulator codes: below 768 points the phone one).
  static int platformType();
  static int platformType(std::string_view identifier, double screenWidth);
  static const std::string& platformString();
  static const std::string& platformString(int type);
  // Marketing name by exact identifier. The texts are shared constants: equal names are the
  // same object, so callers may compare addresses.
  static const std::string& platformName();
  static const std::string& platformName(std::string_view identifier);
};

}  // namespace app
