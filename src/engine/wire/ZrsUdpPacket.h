// stZRS_UDP_PACKET: one datagram of the engine's UDP socket, received or to be sent, as the
// UDP receive thread, the tracker session and the transport pass it between them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

struct stZRS_UDP_PACKET {
  sockaddr_in addr;  // source of a received datagram; destination of one to send
  int32_t nLen;      // valid bytes at pData
  unsigned char buf[2048];
  unsigned char* pData;  // where the packet starts inside buf (buf + 2 when fresh)
  uint64_t u64Tick;      // receive time, or the next sending time of a packet to send
  int32_t nSendCount;
  int32_t nSentBytes;      // progress of a TCP send
  unsigned char hash[20];  // info hash (announces) or target peer id (relayed messages)
  int32_t nType;           // tracker action of a packet to send
  int32_t nEvent;          // announce event
  uint32_t dwTransID;
  uint32_t dwFlags;  // bit 0 of a logon: made by Login
};

// Largest datagram read into a record (room stays for the offset and a closing zero).
inline constexpr int kZrsUdpMaxRead = 2040;

// Clears address and length, points the data at buf + offset, clears tick to flags.
inline void Init_ZRS_UDP_PACKET(stZRS_UDP_PACKET* p, int offset) {
  std::memset(&p->addr, 0, sizeof(p->addr));
  p->nLen = 0;
  p->pData = p->buf + offset;
  p->u64Tick = 0;
  p->nSendCount = 0;
  p->nSentBytes = 0;
  std::memset(p->hash, 0, sizeof(p->hash));
  p->nType = 0;
  p->nEvent = 0;
  p->dwTransID = 0;
  p->dwFlags = 0;
}

// Moves the packet's bytes so that it starts at buf + offset.
inline void ALIGN_ZRS_UDP_PACKET(stZRS_UDP_PACKET* p, int offset) {
  unsigned char* to = p->buf + offset;
  if (p->pData == to) return;
  // Callers keep offset + nLen within the buffer.
  std::memmove(to, p->pData, static_cast<size_t>(p->nLen));
  p->pData = to;
}
