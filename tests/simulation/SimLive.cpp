// The swarm's live channels: a live manager per engine whose threads also run the driver's
// closures, and the channels' application sink. Kept out of the unity batches: the live
// channel's headers and the engine's peer set each name a record RES_PEER_INFO.
#include <functional>
#include <memory>

#include "simulation/SimSwarm.h"
#include "live/channel/LiveSession.h"
#include "live/channel/LiveThread.h"

namespace vexo_sim {

namespace {

// A message of the swarm's driver: wParam a std::function<void()>* run on the live thread.
constexpr int32_t kSimMsgRunClosure = 9101;

class CSimLiveThread final : public CLiveThread {
 public:
  explicit CSimLiveThread(CLiveManager* mgr) : CLiveThread(mgr, true) { Start(); }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CLiveThread::OnThreadMsg(msg);
    if (r < 0 || msg.nMsgID != kSimMsgRunClosure) return r;
    auto* fn = reinterpret_cast<std::function<void()>*>(msg.wParam);
    (*fn)();
    delete fn;
    return 0;
  }
};

}  // namespace

CLiveThread* CSimLiveManager::NewLiveThread() { return new CSimLiveThread(this); }

bool CSimLiveManager::Post(CLiveSession* s, std::function<void()> fn) {
  CLiveThread* t = s ? s->GetThread() : nullptr;
  if (!t) return false;
  auto* p = new std::function<void()>(std::move(fn));
  if (t->PostThreadMsg(kSimMsgRunClosure, reinterpret_cast<intptr_t>(p), 0, 0)) return true;
  delete p;
  return false;
}

void CSimLiveSink::OnDestroy() {
  if (IFileSessionBase* c = channel.exchange(nullptr)) c->OnDestroyConfirmed();
}

void CSimSwarm::EnableLive(SimPeer& p) {
  if (p.live) return;
  p.live = std::make_unique<CSimLiveManager>();
  p.liveSink = std::make_unique<CSimLiveSink>();
}

CLiveSession* CSimSwarm::StartChannel(SimPeer& p, const std::string& hashText, const char* sourceUrl, int blockKB,
                                      int pieceKB) {
  if (!p.engine || !p.live || p.channel) return nullptr;
  // The engine's work thread sets its live manager up (server mode, the player listener) when
  // it first runs: until then a channel would be made as a client's.
  if (!RunUntil([&] { return p.live->GetListenPort() != 0; }, 10000, 10)) return nullptr;
  IFileSessionBase* c =
      p.engine->Facade()->DownloadFile(sourceUrl, hashText.c_str(), 0, p.liveSink.get(), false, true);
  if (!c) return nullptr;
  p.liveSink->channel.store(c);
  c->SetLiveSessionInfo(80, 60, blockKB, pieceKB, true, true);
  p.channel = static_cast<CLiveSession*>(c);
  return p.channel;
}

}  // namespace vexo_sim
