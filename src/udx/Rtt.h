// Round-trip estimator of one link: smoothed round trip, variation, minimum and retransmission
// time-out in milliseconds, from echoed time codes, plus the time-out cached once per round trip.
#pragma once

#include <cstdint>

class CRtt {
 public:
  static constexpr float kMaxSampleMs = 10000.0f;  // samples above are ignored
  static constexpr float kMaxSrttMs = 5000.0f;

  CRtt() { Reset(); }
  void Reset();

  // A sample from a time code this side sent and the peer echoed: now − timeCode.
  void CaculateRto(uint32_t timeCode);
  // The same for a sample already measured in milliseconds.
  void AddSample(float s);

  float GetRTT() const { return m_fSrtt; }
  float GetRto() const { return m_fRto; }
  float GetMinTTL() const { return m_fMinRtt; }
  float GetD() const { return m_fRttVar; }
  void SetRtt(float v) { m_fSrtt = v; }
  void SetRto(float v) { m_fRto = v; }
  void SetMinRtt(float v) { m_fMinRtt = v; }
  void SetD(float v) { m_fRttVar = v; }

  // max(50, RTO), refreshed at most once per smoothed round trip.
  float GetTimeOutRto();

 private:
  float m_fSrtt = 1000.0f;
  float m_fRto = 1000.0f;
  float m_fRttVar = 0.0f;
  float m_fMinRtt = 1000.0f;
  float m_fCachedRto = 1000.0f;
  uint32_t m_dwCacheTick = 0;
};
