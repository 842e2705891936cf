// The stop-and-wait message channel of a link: the send list (window of 2, resent once per round
// trip until acknowledged) and the receive list (in-order delivery); identifiers wrap at 2^28 - 1.
#pragma once

#include <atomic>
#include <cstdint>

#include "udx/BuffMapLists.h"

class CUdxBuff;
class CUdxSocket;

constexpr uint32_t UDX_MSG_ID_MOD = 268435455u;  // identifiers 0 .. 2^28 - 2
inline uint32_t UdxMsgIdNext(uint32_t id) { return id + 1 >= UDX_MSG_ID_MOD ? 0 : id + 1; }
// Forward distance from base to id, both valid identifiers.
inline uint32_t UdxMsgIdDistance(uint32_t base, uint32_t id) {
  return id >= base ? id - base : id + (UDX_MSG_ID_MOD - base);
}

class CUdxSendMsgList {
 public:
  CUdxSendMsgList();
  void SetOwner(CUdxSocket* owner) { m_pOwner = owner; }

  // Numbers a message (the packet holds its body from byte 12) and stores it.
  void AddBuff(CUdxBuff* buff);
  // The message at base + index when present and not acknowledged, with a reference for the
  // caller; null otherwise.
  CUdxBuff* GetSendBuff(int index);
  int GetQuickSendSize() const { return m_size; }
  // A message acknowledgement naming the peer's next expected identifier.
  void CheckMsgBuff(uint32_t id);
  void Reset();

  int GetCount();
  // Without the lock: whether any message waits (the sending pass looks every time).
  bool IsEmpty() const { return m_nHeld.load(std::memory_order_acquire) == 0; }
  uint32_t GetBase() const { return m_dwBase; }
  uint32_t GetNextId() const { return m_dwNextId; }

 private:
  CUdxSocket* m_pOwner = nullptr;
  CBuffMapLists m_map{true};
  std::atomic<int> m_nHeld{0};  // the map's count, readable without the lock
  uint32_t m_dwNextId = 0;
  uint32_t m_dwBase = 0;
  int m_size = 2;
};

class CUdxReadMsgList {
 public:
  CUdxReadMsgList() = default;
  void SetOwner(CUdxSocket* owner) { m_pOwner = owner; }
  // Identifiers at or beyond base + window are refused (bounds what a peer can make us hold).
  void SetWindow(int window) { m_nWindow = window; }

  // Stores a message and delivers what is now in order. False when ignored (old, too far
  // ahead, a duplicate or not a valid identifier); it is acknowledged either way.
  bool AddBuff(CUdxBuff* buff);
  void CheckReadBuff();
  void Reset();

  uint32_t GetBase() const { return m_dwBase; }
  int GetCount() const { return m_map.GetCount(); }

 private:
  CUdxSocket* m_pOwner = nullptr;
  CBuffMapLists m_map{false};
  uint32_t m_dwBase = 0;
  int m_nWindow = 128;
};
