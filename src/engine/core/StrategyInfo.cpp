// STRATEGY_INFO reading with the defaults and range rules of every field.
#include "engine/core/StrategyInfo.h"

#include <cstdio>

#include "engine/core/STLIniFile.h"

namespace {

// Bounds of our own where none is given, that keep derived figures (ms conversions, doubled
// budgets) inside 32 bits.
constexpr int kMaxWindow = 65535;
constexpr int kMaxCount = 1000000;
constexpr int kMaxPingSeconds = 86400;

// Every integer field: where it is read, its default and its bounds. A value below the lower
// bound is read as that bound and one above the upper as that one, but for the congestion
// methods, where 3 or more names no method and is read as 0.
struct STRATEGY_INT_FIELD {
  const char* section;
  const char* key;
  int32_t STRATEGY_INFO::*field;
  int32_t def, lo, hi;
  bool bZeroAboveHi;
  int32_t scale;  // kept as value x scale (hi x scale stays inside 32 bits)
};

int32_t ReadIntField(const CSTLIniFile& ini, const STRATEGY_INT_FIELD& f) {
  const int64_t v = ini.readInt64(f.section, f.key, f.def);
  int64_t taken = v;
  if (v < f.lo) taken = f.lo;
  else if (v > f.hi) taken = f.bZeroAboveHi ? 0 : f.hi;
  if (taken != v)
    std::fprintf(stderr, "strategy: [%s] %s=%lld is out of range %d..%d; %lld is used\n", f.section, f.key,
                 static_cast<long long>(v), f.lo, f.hi, static_cast<long long>(taken));
  return static_cast<int32_t>(taken) * f.scale;
}

}  // namespace

void ReadStrategyInfo(const CSTLIniFile& ini, STRATEGY_INFO& out) {
  out = STRATEGY_INFO{};
  // The table lives on the stack: nothing of it stays as process-wide data.
  constexpr STRATEGY_INT_FIELD kIntFields[] = {
      {"udx", "defsndwnd", &STRATEGY_INFO::nDefSndWnd, 16, 8, kMaxWindow, false, 1},
      {"udx", "defcongmethod", &STRATEGY_INFO::nDefCongMethod, 0, 0, 2, true, 1},
      {"global", "cnl", &STRATEGY_INFO::nCnl, 10, 0, kMaxCount, false, 1},
      {"daemon", "congmethod", &STRATEGY_INFO::nDaemonCongMethod, 0, 0, 2, true, 1},
      {"daemon", "maxout", &STRATEGY_INFO::nDaemonMaxOut, 50, 0, kMaxCount, false, 1},
      {"daemon", "minout", &STRATEGY_INFO::nDaemonMinOut, 20, 0, kMaxCount, false, 1},
      {"daemon", "maxRTT", &STRATEGY_INFO::nDaemonMaxRTT, 300, 0, kMaxCount, false, 1},
      {"global", "pingInt", &STRATEGY_INFO::nPingInt, 60, 1, kMaxPingSeconds, false, 1000},
      {"play", "congmethod", &STRATEGY_INFO::nPlayCongMethod, 0, 0, 2, true, 1},
      {"play", "maxRTT", &STRATEGY_INFO::nPlayMaxRTT, 400, 0, kMaxCount, false, 1},
      {"global", "snd_emg_pnum", &STRATEGY_INFO::snd_emg_pnum, 10, 0, kMaxCount, false, 1},
  };
  for (const STRATEGY_INT_FIELD& f : kIntFields) out.*(f.field) = ReadIntField(ini, f);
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
