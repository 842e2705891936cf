// Facts about the machine the client runs on: model and system names, the 320x480-point 2x
// screen it draws, the hardware address of its network link and a stable device identifier.
#pragma once

#include <string>

namespace ui {

struct ScreenSize {
  double width = 320;   // points
  double height = 480;  // points
  double scale = 2;     // pixels per point
};

class Device {
 public:
  static std::string model();       // "Linux"
  static std::string systemName();  // "Linux"
  // The platform layer's own version, kSystemVersion (a fixed text, read as a number by the
  // callers that choose between an older and a newer road: here they always take the newer).
  static constexpr const char* kSystemVersion = "6.1";
  static std::string systemVersion();
  static std::string machine();  // the hardware identifier, e.g. "x86_64"
  // The phone screen the client draws: 320x480 points at 2x, or the tall 320x568 when
  // $VEXO_SCREEN is "568" or "320x568" (or a test chose it).
  static ScreenSize screen();
  // Tests: choose the height (480 or 568); 0 goes back to the environment.
  static void setScreenHeightForTest(double height);

  // "%02X:%02X:%02X:%02X:%02X:%02X" of the first wireless interface, else of the first other
  // non-loopback interface with a hardware address (sorted by name); "" when there is none.
  static std::string hardwareAddress();
  // 32 lower-case hexadecimal characters: the MD5 of hardwareAddress(); without an address, of
  // a random id made once and kept in Library/device-id. Stable for a machine and home.
  static std::string identifier();
};

}  // namespace ui
