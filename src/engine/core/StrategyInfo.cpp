// STRATEGY_INFO reading with the defaults and range rules of every field.
#include "engine/core/StrategyInfo.h"

#include "engine/core/STLIniFile.h"

namespace {

// Bounds that keep derived figures (ms conversions, doubled budgets) inside 32 bits.
constexpr int kMaxWindow = 65535;
constexpr int kMaxCount = 1000000;
constexpr int kMaxPingSeconds = 86400;

int CongMethod(const CSTLIniFile& ini, const char* section) {
  const int v = ini.readInt(section, "congmethod", 0);
  return (v < 0 || v >= 3) ? 0 : v;
}

}  // namespace

void ReadStrategyInfo(const CSTLIniFile& ini, STRATEGY_INFO& out) {
  out = STRATEGY_INFO{};
  int wnd = ini.readIntInRange("udx", "defsndwnd", 16, 0, kMaxWindow);
  out.nDefSndWnd = wnd < 8 ? 8 : wnd;
  const int defCong = ini.readInt("udx", "defcongmethod", 0);
  out.nDefCongMethod = (defCong < 0 || defCong >= 3) ? 0 : defCong;
  out.nCnl = ini.readIntInRange("global", "cnl", 10, 0, kMaxCount);
  out.nDaemonCongMethod = CongMethod(ini, "daemon");
  out.nDaemonMaxOut = ini.readIntInRange("daemon", "maxout", 50, 0, kMaxCount);
  out.nDaemonMinOut = ini.readIntInRange("daemon", "minout", 20, 0, kMaxCount);
  out.nDaemonMaxRTT = ini.readIntInRange("daemon", "maxRTT", 300, 0, kMaxCount);
  // pingInt is given in seconds and kept in ms; the bound keeps the product in range.
  out.nPingInt = ini.readIntInRange("global", "pingInt", 60, 1, kMaxPingSeconds) * 1000;
  out.nPlayCongMethod = CongMethod(ini, "play");
  out.nPlayMaxRTT = ini.readIntInRange("play", "maxRTT", 400, 0, kMaxCount);
  out.snd_emg_pnum = ini.readIntInRange("global", "snd_emg_pnum", 10, 0, kMaxCount);
  out.bCrc2Player = ini.readBool("global", "crc2player", true) ? 1 : 0;
  out.bCrcb2Send = ini.readBool("global", "crcb2send", true) ? 1 : 0;
  out.bCrcp2Send = ini.readBool("global", "crcp2send", true) ? 1 : 0;
  out.bSTimer = ini.readBool("global", "stimer", true) ? 1 : 0;
}

void ReadStrategyInfo(const char* pSource, STRATEGY_INFO& out) {
  CSTLIniFile ini;
  if (pSource && pSource[0] == '[') {
    ini.open_buffer(pSource);
  } else if (pSource) {
    ini.do_open(pSource);
  }
  ReadStrategyInfo(ini, out);
}
