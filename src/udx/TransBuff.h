// A pooled list of packet copies with a command number, bounded below 64 KiB in all. The
// transport keeps a process-wide pool of them; nothing in the system sends them yet.
#pragma once

#include <cstdint>
#include <vector>

#include "udx/Ref.h"

class ITransBuff {
 public:
  virtual int GetCmd() = 0;
  virtual void SetCmd(int cmd) = 0;
  virtual int GetBuffCount() = 0;
  // The index-th copy and its length; null for an index out of range.
  virtual const uint8_t* GetBuffPoint(int index, int& len) = 0;
  // Appends a copy; refuses (0) when the total would reach 65536 bytes or len is negative.
  virtual int AddBuff(const uint8_t* data, int len) = 0;
  // The length of the longest copy held.
  virtual int GetMaxBuffLong() = 0;
  virtual void Destroy() = 0;  // drops the caller's reference

 protected:
  ~ITransBuff() = default;
};

class CTransBuff : public CRef, public ITransBuff {
 public:
  static constexpr int kMaxTotal = 65535;

  int GetCmd() override { return m_nCmd; }
  void SetCmd(int cmd) override { m_nCmd = cmd; }
  int GetBuffCount() override { return static_cast<int>(m_vecBuffs.size()); }
  const uint8_t* GetBuffPoint(int index, int& len) override;
  int AddBuff(const uint8_t* data, int len) override;
  int GetMaxBuffLong() override;
  void Destroy() override { Release(); }
  void Reset() override;

 private:
  int m_nCmd = 0;
  int m_nTotal = 0;
  std::vector<std::vector<uint8_t>> m_vecBuffs;
};
