// The links of a manager filed by peer address, with the pool they come from and go back to
// and the stream control they register with.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "udx/PortFlexLock.h"
#include "udx/Ref.h"

class CMultSocket;
class CStreamControl;

// Any thread may look links up or file new ones; the socket thread walks them (OnTimer,
// SendBuffs) over a snapshot it renews when the generation changes, and removes unused ones.
// Every link handed out carries a reference for the caller.
class CAddressMap {
 public:
  CAddressMap(ICreator* creator, CStreamControl* control);
  ~CAddressMap();
  CAddressMap(const CAddressMap&) = delete;
  CAddressMap& operator=(const CAddressMap&) = delete;

  // The link filed under addr, or a new one from the pool filed there (created says which).
  CMultSocket* Push(const sockaddr_in& addr, bool* created = nullptr);
  // The link filed under addr, or null.
  CMultSocket* GetSocket(const sockaddr_in& addr);
  // Every filed link, each with a reference for the caller.
  void Snapshot(std::vector<CMultSocket*>& out);
  // Changes whenever a link is filed or unfiled.
  uint64_t GetGeneration() const { return m_u64Gen.load(std::memory_order_acquire); }
  // Unfiles links that are not connected and either counted more than maxTicks timer calls so
  // or were made for a request that never proved its sender; the map's references move to out.
  void RemoveUnused(int maxTicks, std::vector<CMultSocket*>& out);
  // Closes every link and releases the map's references.
  void CloseAll();
  int GetCount();

 private:
  struct AddrNode {
    sockaddr_in addr;
    CMultSocket* link;
  };

  CPortFlexLock m_lock;
  std::map<uint64_t, AddrNode> m_map;
  CRefPool m_pool;
  CStreamControl* m_pControl;
  std::atomic<uint64_t> m_u64Gen{0};
};
