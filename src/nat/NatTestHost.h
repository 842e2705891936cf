// INatTestHost: what the NAT test manager reads of the engine it serves (its NAT type, public
// address, bind setting, NAT-test server and work thread), so the manager needs no engine header.
#pragma once

#include <cstdint>
#include <string>

class CPortThread;

class INatTestHost {
 public:
  virtual ~INatTestHost() = default;
  // The engine's NAT type now. Any thread.
  virtual int GetNatType() = 0;
  // The engine's public IPv4 address as the tracker reported it, host order. Any thread.
  virtual uint32_t GetExternalIP() = 0;
  // True when a bind address is configured. Work thread.
  virtual bool HasBindAddr() = 0;
  // The NAT-test server (host name or dotted address) and its STUN port. Work thread.
  virtual void GetStunServer(std::string& strHost, uint16_t& wPort) = 0;
  // The thread that receives message 2204 (the engine's work thread); null: nothing is posted.
  // Work thread.
  virtual CPortThread* GetWorkThread() = 0;
};
