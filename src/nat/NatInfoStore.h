// INatInfoStore: where the NAT test keeps its cached result (natinfo.cfg in the engine's
// configuration folder, section NatInfo: ip, nattype, testtime), behind a narrow interface.
#pragma once

#include <cstdint>

class INatInfoStore {
 public:
  virtual ~INatInfoStore() = default;
  // Reads the cached record: public IPv4 (host order), engine NAT type, and when it was decided
  // (seconds since 1970). Missing fields, or a missing or unreadable file, read as 0.
  // 1 when the record gives a non-zero address, else 0.
  virtual int GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime) = 0;
  // Loads the file, sets the three fields and writes it back through a temporary file that
  // replaces it. 1 on success, 0 on failure. Called from the engine's work thread and from the
  // test thread: implementations serialise their calls.
  virtual int SetNatInfo(uint32_t dwIP, int nType, int64_t nTestTime) = 0;
};
