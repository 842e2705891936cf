// The peer layer's work-thread services.
#include "engine/peer/PeerWorkServices.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/peer/MseHandshakeMgr.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/TcpListener.h"
#include "port/PortTick.h"

namespace {

// The listener of the work thread; it clears its slot when the work thread deletes it.
class CEngineTcpListener final : public CTcpListener {
 public:
  CEngineTcpListener(CEngineContext& ctx, std::atomic<CEngineTcpListener*>& slot) : CTcpListener(ctx), m_slot(slot) {
    m_slot.store(this);
  }
  ~CEngineTcpListener() override {
    CEngineTcpListener* self = this;
    m_slot.compare_exchange_strong(self, nullptr);
  }

 private:
  std::atomic<CEngineTcpListener*>& m_slot;
};

class CPeerWorkServices final : public IEngineWorkServices {
 public:
  explicit CPeerWorkServices(CEngineContext& ctx) : m_ctx(ctx) {}

  void CheckTcpPackets() override {
    // Relayed messages that came over the tracker's TCP link, on every pass.
    m_ctx.Negotiation().CheckTcpPackets();
    // Once a second: accepted links that stayed silent are closed.
    const uint64_t now = GetTickCount64();
    if (now - m_u64LastSweep < 1000) return;
    m_u64LastSweep = now;
    if (CEngineTcpListener* l = m_pListener.load()) l->CloseSilentClients();
    m_ctx.MseHandshakes().CloseSilentHandshakes();
  }
  // Accepted links and handshakes are sockets of the work thread, which turns on short slices
  // while it has any; only relayed messages are handed over.
  uint64_t GetNextDueTick(uint64_t now) override {
    return m_ctx.Negotiation().HasTcpPackets() ? now : UINT64_MAX;
  }
  void DestroyMseHandshakes() override { m_ctx.MseHandshakes().Destroy(); }
  CPortSocket* CreateTcpListener() override {
    if (!m_bLogged && m_ctx.m_custom.bNotVerifyHashBlock) {
      m_bLogged = true;
      std::fprintf(
          stderr,
          "engine: NotVerifyHashBlock is set in custom.ini: film blocks are stored without their SHA-1 check\n");
    }
    return new CEngineTcpListener(m_ctx, m_pListener);
  }

 private:
  CEngineContext& m_ctx;
  std::atomic<CEngineTcpListener*> m_pListener{nullptr};
  uint64_t m_u64LastSweep = 0;
  bool m_bLogged = false;
};

}  // namespace

std::unique_ptr<IEngineWorkServices> MakePeerWorkServices(CEngineContext& ctx) {
  return std::make_unique<CPeerWorkServices>(ctx);
}
