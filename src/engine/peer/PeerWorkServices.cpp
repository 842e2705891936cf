// The peer layer's work-thread services.
#include "engine/peer/PeerWorkServices.h"

#include <atomic>
#include <cstdio>

#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/peer/MseHandshakeMgr.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/TcpListener.h"
#include "port/PortTick.h"

namespace {

// The listener of the work thread; it clears the pointer when the work thread deletes it.
class CEngineTcpListener;
std::atomic<CEngineTcpListener*> g_pListener{nullptr};

class CEngineTcpListener final : public CTcpListener {
 public:
  CEngineTcpListener() { g_pListener.store(this); }
  ~CEngineTcpListener() override {
    CEngineTcpListener* self = this;
    g_pListener.compare_exchange_strong(self, nullptr);
  }
};

class CPeerWorkServices final : public IEngineWorkServices {
 public:
  void CheckTcpPackets() override {
    // Relayed messages that came over the tracker's TCP link, on every pass.
    gNegotiationMgrEx.CheckTcpPackets();
    // Once a second: accepted links that stayed silent are closed.
    const uint64_t now = GetTickCount64();
    if (now - m_u64LastSweep < 1000) return;
    m_u64LastSweep = now;
    if (CEngineTcpListener* l = g_pListener.load()) l->CloseSilentClients();
    gMSEHandshakeMgr.CloseSilentHandshakes();
  }
  // Accepted links and handshakes are sockets of the work thread, which turns on short slices
  // while it has any; only relayed messages are handed over.
  uint64_t GetNextDueTick(uint64_t now) override { return gNegotiationMgrEx.HasTcpPackets() ? now : UINT64_MAX; }
  void DestroyMseHandshakes() override { gMSEHandshakeMgr.Destroy(); }
  CPortSocket* CreateTcpListener() override {
    static bool s_logged = false;
    if (!s_logged && GetEngineContext().m_custom.bNotVerifyHashBlock) {
      s_logged = true;
      std::fprintf(
          stderr,
          "engine: NotVerifyHashBlock is set in custom.ini: film blocks are stored without their SHA-1 check\n");
    }
    return new CEngineTcpListener();
  }

 private:
  uint64_t m_u64LastSweep = 0;
};

}  // namespace

IEngineWorkServices* GetPeerWorkServices() {
  static CPeerWorkServices services;
  return &services;
}
