/*
 * Wires the peer layer into the engine: RegisterPeerServices hands over file-local singletons, and
 * the rest of the engine calls back through their interfaces. Tracker replies and admission look a
 * film up by its hash text in the file-session table; a reply is then posted to the film's own
 * thread instead of being handled in place. Two atomics are shared: one says whether the hash
 * library is open, so that the early opening and the work thread do not both call init, the other
 * points at the live TCP listener for the once-a-second sweep.
 */
#include "engine/peer/PeerServices.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerFileSession.h"
#include "engine/peer/TcpListener.h"
#include "engine/runtime/FileSessionMgrThread.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/session/HashDB2.h"
#include "engine/tracker/EngineTrackerHost.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortTick.h"

namespace {

std::atomic<bool> g_bHashLibraryOpen{false};

CPeerFileSession* FindPeerFilm(const char* hashText) {
  // Null both for an unknown film and for a session of another class, so callers need one test
  // only.
  IEngineFileSession* s = GetFileSessionTable().FindFileSession(hashText);
  return s ? dynamic_cast<CPeerFileSession*>(s) : nullptr;
}

// The listener of the work thread; it clears the pointer when the work thread deletes it.
class CEngineTcpListener;
std::atomic<CEngineTcpListener*> g_pListener{nullptr};

class CEngineTcpListener final : public CTcpListener {
 public:
  CEngineTcpListener() { g_pListener.store(this); }
  ~CEngineTcpListener() override {
    CEngineTcpListener* self = this;
    // Clears the pointer only while it still names this listener; if a newer listener has already
    // registered itself, that one stays.
    g_pListener.compare_exchange_strong(self, nullptr);
  }
};

class CPeerWorkServices final : public IEngineWorkServices {
 public:
  void OpenHashLibrary(const std::string& dir) override {
    if (!g_bHashLibraryOpen.exchange(true)) gHashDB2.init(dir.c_str());
  }
  void CloseHashLibrary() override {
    if (g_bHashLibraryOpen.exchange(false)) gHashDB2.deinit();
  }
  void CheckTcpPackets() override {
    // Once a second: accepted links that stayed silent are closed.
    const uint64_t now = GetTickCount64();
    if (now - m_u64LastSweep < 1000) return;
    m_u64LastSweep = now;
    if (CEngineTcpListener* l = g_pListener.load()) l->CloseSilentClients();
  }
  void DestroyMseHandshakes() override {}
  CPortSocket* CreateTcpListener() override {
    static bool s_logged = false;
    if (!s_logged && GetEngineContext().m_custom.bNotVerifyHashBlock) {
      s_logged = true;
      std::fprintf(stderr, "engine: NotVerifyHashBlock is set in custom.ini: film blocks are stored without their SHA-1 check\n");
    }
    return new CEngineTcpListener();
  }
  void DropPendingTcpConnects(void*) override {}

 private:
  uint64_t m_u64LastSweep = 0;
};

class CPeerTrackerRouting final : public ITrackerRouting {
 public:
  bool DeliverFilmReply(const char* hashText, stZRS_UDP_PACKET* rec) override {
    CPeerFileSession* s = FindPeerFilm(hashText);
    // False tells the caller that the record was not passed on to a film.
    if (!s || s->GetState() >= CFileSession::kStateDestroyRequested) return false;
    CPortThread* t = s->GetFileSessionMgrThread();
    if (!t) return false;
    t->PostThreadMsg(FSM_MSG_TRACKER_UDP_REPLY, reinterpret_cast<intptr_t>(rec), 0, s->AsMsgTarget());
    return true;
  }
  void DeliverFilmTcpReply(const char* hashText, const uint8_t* data, int len) override {
    CPeerFileSession* s = FindPeerFilm(hashText);
    if (!s || len <= 0 || s->GetState() > CFileSession::kStateCompleteAtOpen) return;
    CPortThread* t = s->GetFileSessionMgrThread();
    if (!t) return;
    // The message is handled later on the film's thread, when the caller's buffer may be gone, so
    // it carries its own copy, with the length beside it.
    void* copy = std::malloc(static_cast<size_t>(len) + 4);
    if (!copy) return;
    std::memcpy(copy, data, static_cast<size_t>(len));
    t->PostThreadMsg(FSM_MSG_TRACKER_TCP_REPLY, reinterpret_cast<intptr_t>(copy), len, s->AsMsgTarget());
  }
  // Connection negotiation through the tracker has no taker in this engine yet.
  void OnTrackerRecv(const uint8_t*, int, const sockaddr_in&) override {}
  void AddTcpPackets(const uint8_t*, int) override {}
  void SendProbePacket(uint32_t, uint16_t) override {}
};

class CPeerDirectory final : public IPeerSetDirectory {
 public:
  bool WithFilm(const std::string& hashText, void (*fn)(FILM_VIEW&, void*), void* ctx) override {
    CPeerFileSession* s = FindPeerFilm(hashText.c_str());
    if (!s) return false;
    // The view lives on this stack frame and holds a plain pointer to the peer set, so fn must not
    // keep it after it returns.
    FILM_VIEW v;
    v.pPeerSet = s->GetPeerSet();
    v.nState = s->GetState();
    v.bPaused = s->IsPaused();
    v.bHasSink = s->GetSink() != nullptr;
    v.bCompleteAtOpen = v.nState == CFileSession::kStateCompleteAtOpen;
    v.bFinished = s->IsFileComplete();
    fn(v, ctx);
    return true;
  }
};

CPeerWorkServices g_work;
CPeerTrackerRouting g_routing;
CPeerDirectory g_directory;
CPeerFileSessionFactory g_factory;

}  // namespace

void RegisterPeerServices(ENGINE_SERVICES& services) {
  services.pFileSessions = &g_factory;
  services.pWork = &g_work;
  SetTrackerRouting(&g_routing);
  gPeerAdmission.SetDirectory(&g_directory);
}

bool OpenHashLibraryEarly(const char* pConfigDir) {
  // The flag goes up before init runs, so a second caller does not start init as well. It is put
  // back when init fails, which lets a later call, or the work thread's start, try again.
  if (g_bHashLibraryOpen.exchange(true)) return true;
  if (gHashDB2.init(pConfigDir)) return true;
  g_bHashLibraryOpen.store(false);
  return false;
}
