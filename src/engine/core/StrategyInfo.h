// STRATEGY_INFO: the transfer strategy (windows, congestion methods, ping interval, CRC and
// timer switches) read from strategy.cfg or from the tracker's strategy text.
#pragma once

#include <cstdint>

struct STRATEGY_INFO {
  int32_t nDefSndWnd = 16;        // [udx] defsndwnd, 8..65535
  int32_t nDefCongMethod = 0;     // [udx] defcongmethod, 0..2
  int32_t nCnl = 10;              // [global] cnl
  int32_t nDaemonCongMethod = 0;  // [daemon] congmethod, 0..2
  int32_t nDaemonMaxOut = 50;     // [daemon] maxout
  int32_t nDaemonMinOut = 20;     // [daemon] minout
  int32_t nDaemonMaxRTT = 300;    // [daemon] maxRTT
  int32_t nPingInt = 60000;       // [global] pingInt, stored in ms
  int32_t nPlayCongMethod = 0;    // [play] congmethod, 0..2
  int32_t nPlayMaxRTT = 400;      // [play] maxRTT
  int32_t snd_emg_pnum = 10;      // [global] snd_emg_pnum, emergency pieces per 2 s period
  uint8_t bCrc2Player = 1;        // [global] crc2player
  uint8_t bCrcb2Send = 1;         // [global] crcb2send
  uint8_t bCrcp2Send = 1;         // [global] crcp2send
  uint8_t bSTimer = 1;            // [global] stimer
};

class CSTLIniFile;

// Fills every field from an INI text (when source starts with '[') or from a file path.
// Missing values give the defaults; values out of range are taken as the bound they pass (a
// congestion method of 3 or more as 0).
void ReadStrategyInfo(const char* pSource, STRATEGY_INFO& out);
// The same from an already loaded INI.
void ReadStrategyInfo(const CSTLIniFile& ini, STRATEGY_INFO& out);
