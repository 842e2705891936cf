#include "live/rtmp/RtmpCommon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

CRtmpCommon::CRtmpCommon(uint32_t firstRecvCapacity, uint32_t maxRecvCapacity)
    : m_nFirstRecvCapacity(firstRecvCapacity ? firstRecvCapacity : kFirstRecvCapacity),
      m_nMaxRecvCapacity(maxRecvCapacity),
      m_nRecvCapacity(0),
      m_nRecvLen(0),
      m_nSendCapacity(0),
      m_nSendOffset(0),
      m_nSendLen(0),
      m_bWriteWakeups(true),
      m_bDiscarded(false) {}

CRtmpCommon::~CRtmpCommon() { CPortSocket::Close(); }

int CRtmpCommon::OnClose(int) {
  CPortSocket::Close();
  return 0;
}

bool CRtmpCommon::GrowRecvBuffer() {
  // The largest unit (2^24 - 1 payload bytes cut into one-byte chunks, each with a
  // three-byte basic header and a repeated timestamp) stays far below 4 GiB.
  // At least 8096 bytes more; a half of what is there when that is more, so a message of
  // megabytes does not cost a copy of the whole buffer per 8 KiB received.
  const uint64_t step = m_nRecvCapacity / 2 > kRecvGrowth ? m_nRecvCapacity / 2 : kRecvGrowth;
  uint64_t cap = static_cast<uint64_t>(m_nRecvCapacity) + step;
  if (cap < m_nFirstRecvCapacity) cap = m_nFirstRecvCapacity;
  if (cap > m_nMaxRecvCapacity) cap = m_nMaxRecvCapacity;
  if (cap <= m_nRecvCapacity) return false;
  std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[cap]);
  if (!p) return false;
  if (m_nRecvLen) std::memcpy(p.get(), m_pRecvBuf.get(), m_nRecvLen);
  m_pRecvBuf = std::move(p);
  m_nRecvCapacity = static_cast<uint32_t>(cap);
  return true;
}

int CRtmpCommon::OnReceive(int nErrorCode) {
  if (m_nRecvLen >= m_nRecvCapacity && !GrowRecvBuffer()) {
    std::fprintf(stderr, "rtmp: receive buffer of %u bytes cannot grow\n", m_nRecvCapacity);
    CAutoRefBase_PTR hold(this);
    OnClose(0);
    return 0;
  }
  if (m_nRecvLen >= m_nRecvCapacity) return 0;
  CAutoRefBase_PTR hold(this);
  ssize_t n = 0;
  if (GetSocket() >= 0) {
    n = Receive(m_pRecvBuf.get() + m_nRecvLen, m_nRecvCapacity - m_nRecvLen);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS && errno != EINTR) {
        OnClose(0);
        return 0;
      }
      n = 0;
    } else if (n == 0 && nErrorCode != kProcessBuffered) {
      OnClose(0);
      return 0;
    }
  }
  m_nRecvLen += static_cast<uint32_t>(n);
  if (n > 0 || nErrorCode == kProcessBuffered) {
    if (ProcessData() < 0 && GetSocket() >= 0) OnClose(0);
  }
  return 0;
}

int CRtmpCommon::ProcessData() {
  m_bDiscarded = false;
  uint32_t off = 0;
  int units = 0;
  bool stop = false;
  while (!stop && off < m_nRecvLen) {
    const int64_t n = IsBufferReady(m_pRecvBuf.get() + off, m_nRecvLen - off);
    if (n < 0) {
      std::fprintf(stderr, "rtmp: chunk stream out of step, closing\n");
      return -1;
    }
    if (n == 0) break;
    const int r = ProcessPacket(m_pRecvBuf.get() + off, static_cast<uint32_t>(n), stop);
    if (m_bDiscarded) return r < 0 ? -1 : units + 1;  // the buffer was emptied meanwhile
    if (r < 0) return -1;
    off += static_cast<uint32_t>(n);
    ++units;
  }
  if (off) {
    std::memmove(m_pRecvBuf.get(), m_pRecvBuf.get() + off, m_nRecvLen - off);
    m_nRecvLen -= off;
  }
  return units;
}

void CRtmpCommon::DiscardBuffers() {
  m_nRecvLen = 0;
  m_nSendLen = 0;
  m_nSendOffset = 0;
  m_bDiscarded = true;
}

int CRtmpCommon::OnSend(int) {
  CAutoRefBase_PTR hold(this);
  SendData();
  return 0;
}

bool CRtmpCommon::QueueSendData(const uint8_t* pData, uint32_t nLen) {
  if (m_nSendLen == 0) m_nSendOffset = 0;
  // Pending bytes sit at [offset, offset + len): sent bytes are skipped, not moved, and
  // the rest moves to the front only when the tail has no room.
  if (static_cast<uint64_t>(m_nSendOffset) + m_nSendLen + nLen > m_nSendCapacity) {
    if (static_cast<uint64_t>(m_nSendLen) + nLen <= m_nSendCapacity) {
      std::memmove(m_pSendBuf.get(), m_pSendBuf.get() + m_nSendOffset, m_nSendLen);
    } else {
      // What is needed and some slack, and at least half as much again as there was, so
      // many small appends to a queue that does not drain copy it a few times, not each time.
      uint64_t cap = static_cast<uint64_t>(m_nSendLen) + nLen + kSendSlack;
      const uint64_t grown = static_cast<uint64_t>(m_nSendCapacity) + m_nSendCapacity / 2;
      if (cap < grown) cap = grown;
      if (cap > 0xFFFFFFFFull) return false;
      std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[cap]);
      if (!p) return false;
      if (m_nSendLen) std::memcpy(p.get(), m_pSendBuf.get() + m_nSendOffset, m_nSendLen);
      m_pSendBuf = std::move(p);
      m_nSendCapacity = static_cast<uint32_t>(cap);
    }
    m_nSendOffset = 0;
  }
  std::memcpy(m_pSendBuf.get() + m_nSendOffset + m_nSendLen, pData, nLen);
  m_nSendLen += nLen;
  return true;
}

void CRtmpCommon::ConsumeSent(uint32_t k) {
  m_nSendOffset += k;
  m_nSendLen -= k;
  if (m_nSendLen == 0) m_nSendOffset = 0;
  ArmWrite();
}

void CRtmpCommon::ArmWrite() { AsyncSelect(m_nSendLen && m_bWriteWakeups ? kEventsReadWrite : kEventsRead); }

int CRtmpCommon::SendData(const uint8_t* pData, uint32_t nLen) {
  if (pData && nLen && m_nSendLen == 0 && GetSocket() >= 0) {
    // Nothing waits: the socket takes what it can straight from the caller's bytes.
    const ssize_t n = Send(pData, nLen);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS && errno != EINTR) {
      CAutoRefBase_PTR hold(this);
      OnClose(0);
      return -1;
    }
    const uint32_t k = n > 0 ? static_cast<uint32_t>(n) : 0;
    if (k < nLen && !QueueSendData(pData + k, nLen - k)) return -1;
    ArmWrite();
    return static_cast<int>(k);
  }
  if (pData && nLen && !QueueSendData(pData, nLen)) return -1;
  if (m_nSendLen == 0) {
    AsyncSelect(kEventsRead);
    return 0;
  }
  if (GetSocket() < 0) return 0;
  const ssize_t n = Send(m_pSendBuf.get() + m_nSendOffset, m_nSendLen);
  if (n > 0) {
    ConsumeSent(static_cast<uint32_t>(n));
    return static_cast<int>(n);
  }
  if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR) {
    ArmWrite();
    return 0;
  }
  CAutoRefBase_PTR hold(this);
  OnClose(0);
  return -1;
}

int CRtmpCommon::SendRtmpPacket(std::unique_ptr<CRtmpPacket> pkt, uint32_t chunkSize) {
  std::vector<uint8_t> bytes;
  if (!pkt || !pkt->AppendChunks(bytes, chunkSize)) return -1;
  pkt.reset();
  return SendData(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int CRtmpCommon::SendRtmpPackets(uint32_t chunkSize, int count, std::unique_ptr<CRtmpPacket>* pkts) {
  std::vector<uint8_t> bytes;
  bool ok = pkts != nullptr;
  for (int i = 0; ok && i < count; ++i) ok = pkts[i] && pkts[i]->AppendChunks(bytes, chunkSize);
  for (int i = 0; pkts && i < count; ++i) pkts[i].reset();
  if (!ok) return -1;
  return SendData(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int64_t CRtmpCommon::CheckBuffer(const uint8_t* pData, uint32_t nLen, uint32_t chunkSize, RtmpHeaderMap& headers) {
  uint32_t csid = 0, size = 0;
  if (nLen == 0 || !CRtmpPacket::ReadBasicHeader(pData, nLen, csid, size)) return 0;
  return CRtmpPacket::IsHaveRtmpPacket(pData, nLen, chunkSize, headers[csid]);
}

std::unique_ptr<CRtmpPacket> CRtmpCommon::ParsePacket(const uint8_t* pData, uint32_t nLen, uint32_t chunkSize,
                                                      RtmpHeaderMap& headers) {
  uint32_t csid = 0, size = 0;
  if (nLen == 0 || !CRtmpPacket::ReadBasicHeader(pData, nLen, csid, size)) return nullptr;
  return CRtmpPacket::ParseRtmpPacket(pData, nLen, chunkSize, headers[csid]);
}
