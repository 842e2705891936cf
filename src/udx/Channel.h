// One direction of a link: the sending channel (numbering, resends, congestion window of methods
// 0, 1 and 2) and the receiving channel (in-order delivery, cumulative and bitmap acknowledgements).
#pragma once

#include <cstdint>
#include <vector>

#include "udx/BuffMapLists.h"

class CUdxBuff;
class CUdxSocket;

class CChannel {
 public:
  // Selection kinds of GetSendBuffs.
  enum { KIND_NEW = 0, KIND_BOTH = 1, KIND_OLD = 2 };
  static constexpr int kMaxScan = 1024;          // positions walked per selection
  static constexpr int kMaxLostSegment = 2;      // negative acknowledgements that mark a loss
  static constexpr uint32_t kAckBytes = 1280;    // bytes counted per acknowledged packet
  static constexpr uint32_t kDebugTextMs = 100;  // the overload debug line is renewed this often

  CChannel();
  ~CChannel();
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;

  void SetOwner(CUdxSocket* owner, bool bSend);
  bool IsSend() const { return bSend; }
  // Back to the empty state with the owner's configured window.
  void Reset();

  // --- sending channel
  // Numbers a packet (bytes 6-9), writes its type and length into the control word, keeps it.
  void AddSendBuff(CUdxBuff* buff, int type);
  // Sending: fewer than window packets numbered and not yet released. Receiving: always.
  bool IsHungry() const;
  // Sending: how many more packets the window takes (IsHungry while positive).
  int SendRoom() const { return m_nWindow - static_cast<int>(m_dwNextSeq - m_dwBase); }
  // New packets up to the congestion window (every sending pass).
  void SendBuffs();
  // Lost and timed-out packets (every 6th timer tick).
  void SendOldBuffs();
  // Selects up to n packets of a kind and hands them to the socket's immediate queue; returns
  // how many.
  int SendMultBuffs(int n, int kind);
  // An acknowledgement datagram (type 4, at least 18 + m bytes).
  void CheckAcks(CUdxBuff* ack);
  // Sent packets now past their retransmission time-out.
  int CheckTimeOutBuffs();
  // Time-out of a transmission: the cached RTO times 2 (first send) or 3, in 200..10000 ms.
  uint32_t GetTimeOutTime(int transmissions);
  // 1.25 times the cached RTO, in 50..10000 ms.
  uint32_t GetQuickSendTime();
  void IncreaseWndSize(bool ack, bool timeout);
  bool IsDataEmpty() const;
  void OnTimer();
  int GetCwnd() const;  // the congestion window in whole packets

  // --- receiving channel
  // A data packet of the peer (types 7, 8, 9).
  void AddReadBuff(CUdxBuff* buff);
  void AddAck(CUdxBuff* buff, bool duplicate);
  void SendAcks();
  void CheckResBuffs();
  // Writes base, speed hint and bitmap into an acknowledgement of 18 + m bytes.
  void FillResBuffs(uint8_t* ack);

  // --- speed tests (direction 1 upload, 0 download)
  bool IsOverLimitSpeed(int dir);
  bool IsLessLimitSpeed(int dir);
  bool IsOverSpeedHole(int dir);

  // a before b, with the 1024 rule: when either equals the previous base both are shifted by
  // 1024 before the unsigned comparison.
  bool Before(uint32_t a, uint32_t b) const;

  // --- congestion control (public so tables of updates can be checked)
  void Udx_IncreaseWndSize(bool ack, bool timeout);
  void TCP_IncreaseWndSize(bool ack, bool timeout);
  void OnVeags();
  bool IsOverLoadWnd();

  CBuffMapLists& GetSendMap() { return m_mapSend; }
  CBuffMapLists& GetAckedMap() { return m_mapAcked; }
  CBuffMapLists& GetReadMap() { return m_mapRead; }
  int GetAckLen() const { return static_cast<int>(m_ackTemplate.size()); }
  const uint8_t* GetAckTemplate() const { return m_ackTemplate.data(); }

  // State, in the owner's units (sequence numbers unsigned 32-bit, windows in packets).
  uint32_t m_dwBase = 0;       // sending: oldest not released; receiving: next expected
  uint32_t m_dwRightEdge = 0;  // base + window
  uint32_t m_dwPrevBase = 0;
  uint32_t m_dwNextSeq = 0;  // sending: next number to assign
  int m_nWindow = 128;
  int m_nPendingAcks = 0;
  int m_nInFlight = 0;
  int m_nAckedCount = 0;
  uint32_t m_dwNewAckBytes = 0;
  float m_fCwnd = 1.0f;
  float m_fSsthresh = 128.0f;
  float m_fSmoothWnd = 128.0f;
  float m_fMaxRate = 1.0f;  // packets per second
  float m_fMeanRate = 0.0f;
  uint32_t m_nOverloadCalls = 0;
  uint32_t m_dwDecayTick = 0;
  uint32_t m_dwLastLossTick = 0;
  bool m_bRecovery = false;
  uint32_t m_dwRecoverySeq = 0;
  uint32_t m_dwRecoveryTick = 0;
  uint32_t m_dwFirstNew = 0;    // sending: the lowest sequence number not yet handed to the wire
  bool m_bLostPending = false;  // sending: a packet reached the lost mark and may wait for a resend
  uint32_t m_dwDebugTick = 0;
  bool m_bDebugDone = false;

 private:
  void CheckAckHead(CUdxBuff* ack);
  void CheckLessIndexSendBuff(uint32_t next);
  void AckOne(CUdxBuff* buff);
  void CheckSendBuffs();
  void RaiseRecovery(uint32_t seq);

  CUdxSocket* m_pOwner = nullptr;
  bool bSend = false;
  CBuffMapLists m_mapSend{false};   // sending: numbered, not yet acknowledged
  CBuffMapLists m_mapAcked{false};  // sending: acknowledged, waiting for in-order release
  CBuffMapLists m_mapRead{false};   // receiving: arrived ahead of order
  std::vector<uint8_t> m_ackTemplate;
  std::vector<CUdxBuff*> m_vecHoles;  // CheckAckHead's scratch
};
