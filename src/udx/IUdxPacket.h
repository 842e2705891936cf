// What applications see of a received stream packet: its payload after the 2-byte stream
// sub-header. They give it back through the manager's AddUdxPacketPool.
#pragma once

#include <cstdint>

class IUdxPacket {
 public:
  virtual uint8_t* GetPacketPoint() = 0;
  virtual int GetPacketLen() = 0;

 protected:
  ~IUdxPacket() = default;
};
