// Routing of tracker replies and negotiation answers to the running films.
#include "engine/session/FilmRouting.h"

#include <memory>

#include "engine/core/EngineContext.h"
#include "engine/core/ThreadPayload.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/session/FileSession.h"
#include "engine/wire/ZrsUdpPacket.h"

namespace {

// The film of that hash with a reference held for the caller, or null.
class CFilmRef {
 public:
  // The base pointer is kept beside the cast one: if the session is not a CFileSession the film
  // reads as null, yet the reference taken by the lookup must still be released by the destructor.
  CFilmRef(CEngineContext& ctx, const char* hashText) {
    m_pSession = ctx.Films().FindAndAddRef(hashText);
    m_pFilm = m_pSession ? dynamic_cast<CFileSession*>(m_pSession) : nullptr;
  }
  ~CFilmRef() {
    if (m_pSession) m_pSession->Release();
  }
  CFilmRef(const CFilmRef&) = delete;
  CFilmRef& operator=(const CFilmRef&) = delete;
  CFileSession* operator->() const { return m_pFilm; }
  CFileSession* Get() const { return m_pFilm; }
  explicit operator bool() const { return m_pFilm != nullptr; }

 private:
  IEngineFileSession* m_pSession = nullptr;
  CFileSession* m_pFilm = nullptr;
};

}  // namespace

// The reply's bytes travel in the message; the record stays the tracker session's.
bool CFilmRouting::DeliverFilmReply(const char* hashText, stZRS_UDP_PACKET* rec) {
  CFilmRef film(m_ctx, hashText);
  // Relies on the order of the state values: a film at kStateDestroyRequested or beyond gets no
  // more replies.
  if (!film || film->GetState() >= CFileSession::kStateDestroyRequested) return false;
  PostOwnedFilmMsg(film->GetFileSessionMgrThread(), film.Get(), FSM_MSG_TRACKER_UDP_REPLY,
                   std::make_unique<TRACKER_REPLY_PAYLOAD>(rec->pData, rec->nLen), 0);
  // False after a successful post too, so the result does not tell whether the film was reached.
  return false;
}

void CFilmRouting::DeliverFilmTcpReply(const char* hashText, const uint8_t* data, int len) {
  CFilmRef film(m_ctx, hashText);
  // A different limit from the UDP path: states above kStateCompleteAtOpen are refused here.
  if (!film || len <= 0 || film->GetState() > CFileSession::kStateCompleteAtOpen) return;
  PostOwnedFilmMsg(film->GetFileSessionMgrThread(), film.Get(), FSM_MSG_TRACKER_TCP_REPLY,
                   std::make_unique<TRACKER_REPLY_PAYLOAD>(data, len), 0);
}

// Runs fn on the calling thread before returning, with the film's reference held throughout. The
// view is a local and the reference ends with this call, so fn must not keep the view or rely on
// its peer set pointer afterwards. True means only that fn was called.
bool CFilmRouting::WithFilm(const std::string& hashText, void (*fn)(FILM_VIEW&, void*), void* ctx) {
  CFilmRef film(m_ctx, hashText.c_str());
  if (!film) return false;
  FILM_VIEW v;
  v.pPeerSet = film->GetPeerSet();
  v.nState = film->GetState();
  v.bPaused = film->IsPaused();
  v.bHasSink = film->GetSink() != nullptr;
  // Derived from the state already copied, not from a second GetState, so the two fields of the
  // view cannot disagree.
  v.bCompleteAtOpen = v.nState == CFileSession::kStateCompleteAtOpen;
  v.bFinished = film->IsFileComplete();
  fn(v, ctx);
  return true;
}

// Needs no film lookup; the body and the sender's address go straight to the negotiation.
void CFilmRouting::OnTrackerRecv(const uint8_t* body, int len, const sockaddr_in& from) {
  m_ctx.Negotiation().OnTrackerRecv(body, len, from, false);
}

void CFilmRouting::AddTcpPackets(const uint8_t* frame, int len) { m_ctx.Negotiation().AddTcpPackets(frame, len); }
