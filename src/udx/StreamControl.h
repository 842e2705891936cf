// Global speed control over every connected link: upload and download limits, and the upload
// budget shared out among links about once a second while upload control is on.
#pragma once

#include <cstdint>
#include <map>

#include "udx/PortFlexLock.h"

class CMultSocket;

class IStreamControl {
 public:
  virtual void SetUpLoadSpeed(unsigned bytesPerSecond) = 0;
  virtual void SetDownloadSpeed(unsigned bytesPerSecond) = 0;
  virtual void EnableControl(bool upload, bool on) = 0;
  virtual ~IStreamControl() = default;
};

// Links register when they are filed under an address and leave before they are released. The
// controller runs on the socket thread; limits may be set from any thread.
class CStreamControl : public IStreamControl {
 public:
  static constexpr int kTimerCalls = 40;  // SpeedContorl every 40 timer calls

  CStreamControl();
  void SetUpLoadSpeed(unsigned bytesPerSecond) override;
  void SetDownloadSpeed(unsigned bytesPerSecond) override;
  void EnableControl(bool upload, bool on) override;

  void Register(uint64_t key, CMultSocket* link);
  void Unregister(uint64_t key);
  // Every 40th timer call.
  void SpeedContorl();
  void Reset();

  unsigned GetUpLimit();
  unsigned GetDownLimit();
  unsigned GetBudget();
  bool IsRunning();

 private:
  void ControlUpLoad();
  // Sets the limit and hole switches of one direction on every connected link.
  void SwitchLinks(bool upload, bool on);

  CPortFlexLock m_lock;
  std::map<uint64_t, CMultSocket*> m_links;
  unsigned m_nUpLimit = 0;
  unsigned m_nDownLimit = 0;
  bool m_bUpControl = false;
  bool m_bDownControl = false;
  bool m_bRunning = false;
  float m_fBudget = 0;
};
