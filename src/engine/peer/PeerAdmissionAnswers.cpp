// CPeerAdmission: the answers to connection requests that arrive through the tracker, with
// the rule that what a sender says of other users is used only where the tracker listed it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "crypto/HashText.h"
#include "engine/core/EngineContext.h"
#include "engine/ILiveEngineServices.h"
#include "engine/ILiveManager.h"
#include "engine/core/PeerId.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/Person.h"
#include "port/WireCursor.h"

namespace {

// Travels through WithFilm's void pointer and lives on the stack of OnDownloadFileReq. ReqInFilm
// leaves one of two results: posted set, or a refusal code with recs filled when the requester
// wants the list.
struct REQ_CTX {
  CPeerAdmission* self;
  const DOWNLOAD_REQ_INFO* req;
  uint32_t code;
  bool posted;
  bool wantList;  // the requester reads the binary answer with its peer list
  std::vector<ZRS_PEER_ADDR_INFO> recs;
};

// The film's peers the requester can reach over UDP, for an answer with a code.
void FillAnswerList(IPeerSetDirectory::FILM_VIEW& film, REQ_CTX& c) {
  // The 20 matches the most records a kind 5 answer carries. Without wantList or a peer set, recs
  // stays empty and the code stands alone.
  if (c.wantList && film.pPeerSet)
    c.recs = film.pPeerSet->GetAnswerPeerList(c.req->nUID, static_cast<int>(c.req->nNatType), 20);
}

// The checks run in order and the first that fails sets the code, so a paused film answers 5 even
// to a user who is also over the limit. A request that passes them all is handed to the film's own
// message queue.
void ReqInFilm(IPeerSetDirectory::FILM_VIEW& film, void* p) {
  REQ_CTX& c = *static_cast<REQ_CTX*>(p);
  if (film.nState < 2 || film.nState > 7) {
    c.code = 10;
    FillAnswerList(film, c);
    return;
  }
  if (film.bPaused || !film.bHasSink) {
    c.code = 5;
    FillAnswerList(film, c);
    return;
  }
  // Only a film that was complete when opened applies the per-user rules here; other running films
  // take the request without them. The user limit is tested first, so a user who fails both tests
  // gets 3, not 1.
  if (film.bCompleteAtOpen) {
    // A fetcher a finished film turns away learns the film's other peers with the code.
    if (c.self->IsSingleUserLimit(c.req->nUID)) {
      c.code = 3;
      FillAnswerList(film, c);
      return;
    }
    if (c.self->CheckUserChannelType(c.req->nUID, c.req->bChannel) == 0) {
      c.code = 1;
      FillAnswerList(film, c);
      return;
    }
  }
  // The request is copied into the payload because c.req points at a local of the caller that may
  // be gone when the message is handled. A failed post falls through to code 10, the same answer
  // as for a film that is not running.
  if (film.pPeerSet && film.pPeerSet->PostOwnedFileSessionThreadMessage(
                           FSM_MSG_DOWNLOAD_REQ, std::make_unique<TThreadPayload<DOWNLOAD_REQ_INFO>>(*c.req), 0)) {
    c.posted = true;
    return;
  }
  c.code = 10;
  FillAnswerList(film, c);
}

// One message to a film: plain (w, l), or owning payload (l) when it is set.
struct POST_CTX {
  // When payload is set it is posted with l and w is ignored. The post moves the payload out, so
  // such a context serves one post only.
  int32_t id;
  intptr_t w, l;
  bool needRunningUnfinished;
  bool posted;
  std::unique_ptr<CThreadPayload> payload;
  bool needRunning = false;
};

void PostToFilm(IPeerSetDirectory::FILM_VIEW& film, void* p) {
  POST_CTX& c = *static_cast<POST_CTX*>(p);
  // This condition also turns away a finished film, while needRunning below accepts one. Either
  // way posted stays false and the payload is freed with the context.
  if (c.needRunningUnfinished && (film.nState < 2 || film.nState > 7 || film.bFinished)) return;
  if (c.needRunning && (film.nState < 2 || film.nState > 7)) return;
  if (!film.pPeerSet) return;
  c.posted = c.payload ? film.pPeerSet->PostOwnedFileSessionThreadMessage(c.id, std::move(c.payload), c.l)
                       : film.pPeerSet->PostFileSessionThreadMessage(c.id, c.w, c.l);
}

// Only the success of the conversion matters; the decoded bytes are dropped. Null is refused
// before the conversion.
bool ValidHashText(const char* hashText) {
  unsigned char h[20];
  return hashText && HashFromString(hashText, h) != 0;
}

}  // namespace

// True means a live channel matched or a film's queue took the request. False covers bad input as
// well as refusals, including those already answered through the sender.
bool CPeerAdmission::OnDownloadFileReq(const DOWNLOAD_REQ_INFO& in) {
  if (!ValidHashText(in.szHashText) || in.nUID == 0) return false;
  // Works on a copy, so a peer id that came as all zeros can be built from the user id and client
  // code without touching the caller's record.
  DOWNLOAD_REQ_INFO req = in;
  bool any = false;
  for (uint8_t b : req.peerId) any |= b != 0;
  if (!any)
    ZrUID2BtPeerID(&m_ctx, req.nUID, 0, req.szClientCode, '-', false, false, false, false, false, false, false, false,
                   reinterpret_cast<char*>(req.peerId));
  // A live channel of that hash takes the request (the record becomes the channel's).
  ILiveManager* live = m_ctx.LiveManager();
  if (CLiveSession* channel = live->FindLiveSession(req.szHashText)) {
    auto rec = std::make_unique<LIVE_DOWNLOAD_REQ>();
    MakeLiveDownloadReq(req, *rec);
    // The message carries a bare pointer, so ownership passes only when the post succeeds;
    // otherwise rec still owns the record and frees it.
    if (live->PostLiveSessionMessage(channel, FSM_MSG_DOWNLOAD_REQ, reinterpret_cast<long>(rec.get()), 0))
      rec.release();
    return true;
  }
  uint32_t uid = 0, version = 0;
  bool bits[8] = {};
  // bits is read only after CheckPeerId accepts the id; an id it rejects counts as not wanting the
  // list.
  const bool wantList = CPerson::CheckPeerId(m_ctx, req.peerId, uid, version, bits) && bits[5];
  REQ_CTX c{this, &req, 0, false, wantList, {}};
  const bool found = m_pDirectory && m_pDirectory->WithFilm(req.szHashText, &ReqInFilm, &c);
  if (found && c.posted) return true;
  if (!found) {
    // With no film there are no peers to name, so the answer is the text form: 3 for a user over
    // the limit, otherwise 6 when the channel check gives nonzero and 1 when it gives zero.
    c.code = IsSingleUserLimit(req.nUID) ? 3 : (CheckUserChannelType(req.nUID, req.bChannel) != 0 ? 6 : 1);
    if (m_pSender) m_pSender->SendDownloadFileRsp(req, c.code);
    return false;
  }
  if (m_pSender && wantList) m_pSender->SendDownloadFileRsp2(req, c.code, c.recs);
  return false;
}

void CPeerAdmission::MakeLiveDownloadReq(const DOWNLOAD_REQ_INFO& in, LIVE_DOWNLOAD_REQ& out) {
  out = LIVE_DOWNLOAD_REQ();
  out.nUID = in.nUID;
  out.nNatType = in.nNatType;
  out.dwExternalIP = in.dwExternalIP;
  out.dwLocalIP = in.dwLocalIP;
  out.wExternalPort = in.wExternalPort;
  out.wLocalPort = in.wLocalPort;
  // The copy takes the destination's size, so the build must stop if the two arrays ever differ.
  // The last byte is then zeroed, which keeps the text terminated even if the source filled the
  // whole array.
  static_assert(sizeof(out.szHashText) == sizeof(in.szHashText));
  std::memcpy(out.szHashText, in.szHashText, sizeof(out.szHashText));
  out.szHashText[sizeof(out.szHashText) - 1] = 0;
  std::memcpy(out.infoHash, in.infoHash, sizeof(out.infoHash));
  std::memcpy(out.peerId, in.peerId, sizeof(out.peerId));
  out.bReconnectAllowed = in.bUdpPossible;
  static_assert(sizeof(out.szClientCode) == sizeof(in.szClientCode));
  std::memcpy(out.szClientCode, in.szClientCode, sizeof(out.szClientCode));
  out.szClientCode[sizeof(out.szClientCode) - 1] = 0;
  static_assert(sizeof(out.szTransport) == sizeof(in.szTransport));
  std::memcpy(out.szTransport, in.szTransport, sizeof(out.szTransport));
  out.szTransport[sizeof(out.szTransport) - 1] = 0;
  out.bNegotiationBarred = in.bLastFlag;
}

std::vector<PEER_ADDR_INFO> CPeerAdmission::ParsePeerListText(const char* text) {
  std::vector<PEER_ADDR_INFO> out;
  if (!text) return out;
  const std::string s(text);
  size_t start = 0;
  while (start <= s.size() && out.size() < 50) {
    size_t end = s.find('&', start);
    if (end == std::string::npos) end = s.size();
    const std::string entry = s.substr(start, end - start);
    std::vector<std::string> f;
    size_t a = 0;
    for (;;) {
      const size_t b = entry.find(':', a);
      f.push_back(entry.substr(a, b == std::string::npos ? std::string::npos : b - a));
      if (b == std::string::npos) break;
      a = b + 1;
    }
    if (f.size() == 8) {
      // Parsing in 64 bits keeps addresses above 2^31 intact, and a negative number wraps to its
      // unsigned form: -1062731520 becomes 3232235776, which is 192.168.1.0. Text that is no
      // number gives 0.
      auto num = [](const std::string& t) { return static_cast<uint32_t>(std::strtoll(t.c_str(), nullptr, 10)); };
      PEER_ADDR_INFO e;
      e.nUID = num(f[0]);
      e.dwExternalIP = num(f[1]);
      e.dwLocalIP = num(f[2]);
      e.wExternalPort = static_cast<uint16_t>(num(f[3]));
      e.wLocalPort = static_cast<uint16_t>(num(f[4]));
      e.nNatType = static_cast<uint16_t>(num(f[5]));
      e.cFamily = f[6].empty() ? 0 : f[6][0];
      e.nLast = num(f[7]);
      out.push_back(e);
    }
    if (end == s.size()) break;
    start = end + 1;
  }
  return out;
}

// The code is posted before the list and whatever the film's state, while the list needs a
// running, unfinished film. True means the film was found, not that either message was queued.
bool CPeerAdmission::OnDownloadFileRsp(const char* hashText, uint32_t uid, uint32_t code, const char* peerList) {
  if (!ValidHashText(hashText) || !m_pDirectory) return false;
  POST_CTX c{FSM_MSG_DOWNLOAD_RSP, static_cast<intptr_t>(uid), static_cast<intptr_t>(code), false, false, nullptr};
  if (!m_pDirectory->WithFilm(hashText, &PostToFilm, &c)) return false;
  if (peerList && *peerList) {
    std::vector<PEER_ADDR_INFO> list;
    // Passing uid as the sender lets the sender's own entry through without a tracker listing.
    for (const PEER_ADDR_INFO& e : ParsePeerListText(peerList))
      if (IsVouched(hashText, e.nUID, e.dwExternalIP, uid)) list.push_back(e);
    if (!list.empty()) {
      POST_CTX p{FSM_MSG_PEER_INFO,
                 0,
                 0,
                 true,
                 false,
                 std::make_unique<TThreadPayload<std::vector<PEER_ADDR_INFO>>>(std::move(list))};
      m_pDirectory->WithFilm(hashText, &PostToFilm, &p);
    }
  }
  return true;
}

bool CPeerAdmission::OnDownloadFileRsp2(const char* hashText, uint32_t uid, uint32_t code, const uint8_t* list,
                                        int len) {
  if (!ValidHashText(hashText) || !m_pDirectory) return false;
  POST_CTX c{FSM_MSG_DOWNLOAD_RSP, static_cast<intptr_t>(uid), static_cast<intptr_t>(code), false, false, nullptr};
  if (!m_pDirectory->WithFilm(hashText, &PostToFilm, &c)) return false;
  if (list && len >= 4) {
    // Two records need 4 + 72 = 76 bytes; extra bytes are ignored. A count out of range or a short
    // buffer drops the whole list, but the code has already been posted.
    const uint32_t count = GetBE32(list);
    // count <= 30, so the needed length stays small.
    if (count >= 1 && count <= 30 && static_cast<uint64_t>(len) >= 4 + 36ull * count) {
      // A holder the tracker named for the film vouches for the peers it names; anyone else's
      // list is taken only where the tracker listed the entry itself.
      const bool listedSender = IsVouchedUser(hashText, uid);
      std::vector<ZRS_PEER_ADDR_INFO> recs;
      for (uint32_t i = 0; i < count; ++i) {
        ZRS_PEER_ADDR_INFO r;
        ZrsGetPeerAddrInfo(list + 4 + 36 * i, r);
        // The user id checked is the one inside the record's peer id, paired with the record's
        // external address.
        if (listedSender || IsVouched(hashText, PeerIdUid(r.peerId), r.externalIp, uid)) recs.push_back(r);
      }
      if (!recs.empty()) {
        POST_CTX p{FSM_MSG_ZRS_PEER_LIST,
                   0,
                   0,
                   true,
                   false,
                   std::make_unique<TThreadPayload<std::vector<ZRS_PEER_ADDR_INFO>>>(std::move(recs))};
        m_pDirectory->WithFilm(hashText, &PostToFilm, &p);
      }
    }
  }
  return true;
}

bool CPeerAdmission::OnRetryConnect(const char* hashText, const RETRY_CONN_NOTIFY_INFO& info) {
  if (!ValidHashText(hashText) || !m_pDirectory || info.nUID == 0) return false;
  POST_CTX p{FSM_MSG_RETRY_CONN, 0, 0, false, false, std::make_unique<TThreadPayload<RETRY_CONN_NOTIFY_INFO>>(info)};
  // A finished film still takes this request, unlike a peer list, so needRunning is used rather
  // than needRunningUnfinished. Here the result does depend on the post succeeding.
  p.needRunning = true;
  return m_pDirectory->WithFilm(hashText, &PostToFilm, &p) && p.posted;
}
