// Bandwidth filter of one link, fed with the bytes each acknowledgement newly covers: an
// estimate in bytes per millisecond used by congestion control method 0.
#pragma once

#include <cstdint>

class CRtt;

class CBew {
 public:
  CBew() = default;
  void SetRtt(CRtt* rtt) { m_pRtt = rtt; }

  void OnAck(uint32_t bytes);
  float GetBew() const { return m_fBew; }
  float GetInterval() const { return m_fInterval; }
  void SetBew(float v) { m_fBew = v; }
  void SetLastTick(uint32_t t) { m_dwLastTick = t; }

 private:
  CRtt* m_pRtt = nullptr;
  uint32_t m_dwLastTick = 0;
  float m_fBew = 1.0f;       // bytes per millisecond
  float m_fInterval = 0.0f;  // mean sample interval, ms
};
