// CPerson's data path: requests with pipelining and time-outs, piece intake, serving the
// peer's requests under the per-peer, per-session and engine-wide budgets, and rates.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/MD5Wrapper.h"
#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/HttpSourceState.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

// Looks only at this peer's own outstanding requests; the same piece may also be pending with
// another peer.
bool CPerson::IsPiecesRequested(uint32_t nBlock, uint32_t nPiece) const {
  for (const REQ_CACHE& r : m_vecRequests)
    if (r.nBlock == nBlock && r.nPiece == nPiece) return true;
  return false;
}

// Returns 1 once the request is recorded and 0 when it is refused, with nothing changed. New
// entries go to the back of m_vecRequests with the current tick, so the front is the oldest one;
// RunRequestTimeouts depends on that order.
int CPerson::Send_Request(uint32_t nBlock, uint32_t nPiece, bool bFlush) {
  IPeerSession* s = Session();
  if (!s || !m_bHandshaken || !m_pConn) return 0;
  // Two ranges are accepted: ordinary blocks below GetNumBlocks(), and numbers from kHashBlockBase
  // up that the session recognises.
  if (!(nBlock < s->GetNumBlocks() || (nBlock >= IPeerSession::kHashBlockBase && s->IsBlockNumber(nBlock)))) return 0;
  if (nPiece >= s->GetNumPieces(nBlock) || s->GetPieceState(nBlock, nPiece) == IPeerSession::kPiecePresent) return 0;
  m_pSet->CountRequest();
  // Both inbound budgets are charged when asking, not on arrival, and by a full piece even if this
  // one is shorter. RequestBatch stops once the engine-wide pre-count is no longer positive.
  m_nInBudget -= static_cast<int32_t>(kPeerPieceSize);
  m_ctx.Flow().m_lMaxLimInBytesPreCount.fetch_sub(static_cast<int32_t>(kPeerPieceSize));
  m_nLastRequestedBlock = static_cast<int32_t>(nBlock);
  s->SetPieceState(nBlock, nPiece, IPeerSession::kPieceRequested);
  // The queue length is read before the push, so a request made on an empty queue passes 0.
  s->AddPieceRequestNum(nBlock, nPiece, static_cast<uint32_t>(m_vecRequests.size()));
  s->SetBlockState(nBlock, IPeerSession::kBlockDownloading);
  REQ_CACHE r;
  r.nBlock = nBlock;
  r.nPiece = nPiece;
  r.u64Tick = GetTickCount64();
  // Starts the waiting clock only if none is running. TakePiece restarts it with each well-placed
  // piece and clears it when the queue empties.
  if (m_u64WaitingSince == 0) m_u64WaitingSince = r.u64Tick;
  m_vecRequests.push_back(r);
  // Traces a block once when requests move to it, not once per piece.
  if (static_cast<int32_t>(nBlock) != m_nTracedBlock && nBlock < s->GetNumBlocks()) {
    m_nTracedBlock = static_cast<int32_t>(nBlock);
    static const bool s_trace = std::getenv("VEXO_PEER_TRACE") != nullptr;
    if (s_trace) std::fprintf(stderr, "film %s: request to peer %u: block %u\n", s->GetHashText(), m_nUID, nBlock);
  }
  if (m_nMode == kModeHttp) {
    AddHttpRange(nBlock, nPiece);  // goes out with the next HTTP request
    return 1;
  }
  uint8_t m[kPeerRequestMsgLen];
  // nPiece < 64: the offset stays inside the block.
  PutPeerRequestMsg(m, RequestMsgId(nBlock), nBlock, nPiece * kPeerPieceSize, s->GetPieceSize(nBlock, nPiece));
  m_pConn->SendData(m, kPeerRequestMsgLen, bFlush);
  return 1;
}

uint8_t CPerson::RequestMsgId(uint32_t nBlock) const {
  // Only a peer that speaks reliable UDP knows the emergency request, and it is asked so only
  // over a reliable-UDP link; every other request is the plain one.
  IPeerSession* s = Session();
  if (m_bCaps[kCapUdx] && m_bUdxLink && s && s->IsEmergentBlock(nBlock)) return PEER_MSG_EMERGENCY_REQUEST;
  return PEER_MSG_REQUEST;
}

// Puts the oldest outstanding request back to "requested". Piece states are shared through the
// session, and a cancel sets a piece to missing without looking at who else asked for it, so the
// piece this peer is waiting for may have lost its mark.
void CPerson::MarkFirstRequested() {
  IPeerSession* s = Session();
  if (!s || m_vecRequests.empty()) return;
  const REQ_CACHE& r = m_vecRequests.front();
  if (s->GetPieceState(r.nBlock, r.nPiece) != IPeerSession::kPiecePresent)
    s->SetPieceState(r.nBlock, r.nPiece, IPeerSession::kPieceRequested);
}

// Returns 1 even when no entry matched, so a caller that needs to know whether something was
// removed must compare the queue length, as RunRequestTimeouts does.
int CPerson::Send_Cancel(uint32_t nBlock, uint32_t nPiece, bool, bool bFlush) {
  IPeerSession* s = Session();
  if (!s || m_nState != kStateConnected) return 0;
  for (size_t i = 0; i < m_vecRequests.size(); ++i) {
    if (m_vecRequests[i].nBlock != nBlock || m_vecRequests[i].nPiece != nPiece) continue;
    m_pSet->CountCancel();
    m_vecRequests.erase(m_vecRequests.begin() + static_cast<long>(i));
    // In HTTP mode no cancel message exists to send; the entry is only dropped here.
    if (m_nMode != kModeHttp && m_pConn) {
      uint8_t m[kPeerRequestMsgLen];
      PutPeerRequestMsg(m, PEER_MSG_CANCEL, nBlock, nPiece * kPeerPieceSize, s->GetPieceSize(nBlock, nPiece));
      m_pConn->SendData(m, kPeerRequestMsgLen, bFlush);
    }
    // A piece already present keeps its state, or a cancel would mark stored data as missing.
    if (s->GetPieceState(nBlock, nPiece) != IPeerSession::kPiecePresent)
      s->SetPieceState(nBlock, nPiece, IPeerSession::kPieceMissing);
    s->DelPieceRequestNum(nBlock, nPiece);
    break;
  }
  MarkFirstRequested();
  return 1;
}

// Unlike Send_Cancel, this sends the message and updates the session's state and request count
// even if the piece is not in the queue. Sending depends on CanSendControl() instead of the
// connected state.
void CPerson::Send_Cancel_Force(uint32_t nBlock, uint32_t nPiece) {
  IPeerSession* s = Session();
  if (!s) return;
  m_pSet->CountCancel();
  for (size_t i = 0; i < m_vecRequests.size(); ++i) {
    if (m_vecRequests[i].nBlock == nBlock && m_vecRequests[i].nPiece == nPiece) {
      m_vecRequests.erase(m_vecRequests.begin() + static_cast<long>(i));
      break;
    }
  }
  if (m_nMode != kModeHttp && CanSendControl()) {
    uint8_t m[kPeerRequestMsgLen];
    PutPeerRequestMsg(m, PEER_MSG_CANCEL, nBlock, nPiece * kPeerPieceSize, s->GetPieceSize(nBlock, nPiece));
    m_pConn->SendData(m, kPeerRequestMsgLen, false);
  }
  if (s->GetPieceState(nBlock, nPiece) != IPeerSession::kPiecePresent)
    s->SetPieceState(nBlock, nPiece, IPeerSession::kPieceMissing);
  s->DelPieceRequestNum(nBlock, nPiece);
  MarkFirstRequested();
}

// Cancels everything behind the front request, unless the front block lies within the play block
// and the four after it. With play block 10 and requests for blocks 20, 21 and 22, the last two go
// and 20 stays; with block 14 in front nothing is cancelled.
void CPerson::CancelRequestingPieces() {
  IPeerSession* s = Session();
  if (!s || m_nMode == kModeHttp) return;
  const uint32_t play = s->GetPlayBlock();
  std::vector<uint32_t> touched;
  while (m_vecRequests.size() >= 2) {
    const uint32_t b = m_vecRequests.front().nBlock;
    if (b >= play && b <= play + 4) break;
    const REQ_CACHE second = m_vecRequests[1];
    touched.push_back(second.nBlock);
    Send_Cancel(second.nBlock, second.nPiece, false, false);
  }
  // Block states are checked only after the loop, when all the cancelled pieces have their final
  // state.
  for (uint32_t b : touched) s->CheckBlockState(b);
}

// Makes up to n requests and stops at the first one RequestPiece cannot make. True means at least
// one was made.
bool CPerson::RequestPiecesWrapper(uint32_t n) {
  IPeerSession* s = Session();
  if (!s) return false;
  bool any = false;
  // Send_Request overwrites the member, so its value from before the batch is kept to notice when
  // the block changes.
  int32_t last = m_nLastRequestedBlock;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t b = 0, p = 0;
    if (!RequestPiece(b, p)) break;
    any = true;
    if (static_cast<int32_t>(b) != last) {
      s->CacheBlock(b);
      last = static_cast<int32_t>(b);
    }
  }
  // The ranges gathered by AddHttpRange for the whole batch leave in one HTTP request.
  if (any && m_nMode == kModeHttp) Send_HTTP_Request();
  return any;
}

// Tops up by two at most, so the queue grows by about one for each piece received until it reaches
// the depth. Depth 6 with 3 outstanding asks for 2; depth 5 with 5 outstanding asks for 1 if
// bAtLeastOne is set, going one over; with 6 outstanding it asks for nothing.
void CPerson::AskForMore(bool bAtLeastOne) {
  const int room = static_cast<int>(m_nDepth) - static_cast<int>(m_vecRequests.size());
  if (room < 0) return;
  int n = room < 2 ? room : 2;
  if (bAtLeastOne && n < 1) n = 1;
  if (n > 0) RequestPiecesWrapper(static_cast<uint32_t>(n));
  // No flush here: pieces arrive inside the link's receive turn, which writes what waits (the
  // requests of every piece of the turn together) once the owner has taken its messages.
}

// Starts requesting from an empty queue only. While requests are outstanding, TakePiece refills
// through AskForMore instead.
void CPerson::RequestBatch() {
  if (!m_bInterested || m_bPeerChoking) return;
  if (m_ctx.Flow().m_lMaxLimInBytes.load() <= 0 || m_ctx.Flow().m_lMaxLimInBytesPreCount.load() <= 0) return;
  IPeerSession* s = Session();
  if (!s || s->IsFinished() || s->IsFileComplete()) return;
  if (!m_vecRequests.empty()) return;
  RequestPiecesWrapper(m_nBatch);
}

void CPerson::Read_Piece(const uint8_t* p, uint32_t total) {
  PeerPieceView v;
  if (ReadPeerPieceMsg(p, total, v)) TakePiece(v);
}

// Hands the piece to the session, and its verdict decides whether the matching request is dropped,
// whether bytes are counted and whether more is asked for.
void CPerson::TakePiece(const PeerPieceView& v) {
  IPeerSession* s = Session();
  m_pSet->CountPiece();
  if (!s->IsBlockNumber(v.block)) return;
  const uint32_t piece = v.offset / kPeerPieceSize;
  // Requests always start on a piece boundary, so an offset between two pieces answers none of
  // them.
  if (piece >= s->GetNumPieces(v.block) || v.offset % kPeerPieceSize != 0) return;
  const uint32_t size = s->GetPieceSize(v.block, piece);
  // Any piece shows the link alive: the wait for the next one starts now.
  m_u64WaitingSince = GetTickCount64();
  const IPeerSession::PieceResult res = s->OnPieceArrived(this, v.block, v.offset, v.data, v.length);
  // Finding no entry is normal: the piece may arrive after its request was cancelled or timed out.
  auto dropEntry = [this, &v, piece]() {
    for (size_t i = 0; i < m_vecRequests.size(); ++i) {
      if (m_vecRequests[i].nBlock == v.block && m_vecRequests[i].nPiece == piece) {
        m_vecRequests.erase(m_vecRequests.begin() + static_cast<long>(i));
        return;
      }
    }
  };
  switch (res) {
    case IPeerSession::kPieceDropped: return;  // wrong size or trailer: the request stays until its time-out
    case IPeerSession::kPieceDuplicate:
      // A duplicate still answers the request, so the entry goes and the queue is refilled, but
      // its bytes are not added to m_u64BytesRecv.
      m_pSet->CountSurplus();
      dropEntry();
      break;
    // The piece becomes missing so it can be asked for again. The queue entry stays, and no
    // further request is made from here.
    case IPeerSession::kPieceRefused:
      if (s->GetPieceState(v.block, piece) != IPeerSession::kPiecePresent)
        s->SetPieceState(v.block, piece, IPeerSession::kPieceMissing);
      return;
    case IPeerSession::kPieceStored:
    case IPeerSession::kPieceBlockVerified:
    case IPeerSession::kPieceBlockFailed:
      dropEntry();
      m_u64BytesRecv += size;
      // -1 means no bad block. Any verified block clears the mark, whichever block it named; a
      // failed block or a timed-out request sets it.
      if (res == IPeerSession::kPieceBlockVerified && m_nBadBlock != -1) m_nBadBlock = -1;
      if (res == IPeerSession::kPieceBlockFailed) m_nBadBlock = static_cast<int32_t>(v.block);
      break;
  }
  // Must come before the refill: with the clock at zero, the next Send_Request starts a new wait.
  if (m_vecRequests.empty()) m_u64WaitingSince = 0;
  if (m_nState > kStateConnected || m_pSet == nullptr) return;
  if (!s->IsFinished() && !s->IsFileComplete()) AskForMore(true);
  MarkFirstRequested();
}

// Moves the oldest queued upload into the send buffer, one per call. It charges the budgets but
// does not test them; that is the caller's part. 0 tells OnSend to stop its loop.
int CPerson::Send_Piece() {
  IPeerSession* s = Session();
  if (!s || m_nMode == kModeHttp || m_vecUploads.empty() || !m_bHandshaken || !m_pConn) return 0;
  // Pieces gather in the link's send buffer up to one batch, written with one send.
  if (m_pConn->GetSendLength() >= CConnection::kSendBatch) return 0;
  // A copy, because the entry is erased before its fields are last used.
  const REQ_CACHE q = m_vecUploads.front();
  // The message is built in place at the end of the send buffer. Read_Request keeps every
  // queued length within one piece; 16 bytes leave room for the longest trailer (MD5).
  uint8_t* const msg = m_pConn->ReserveSend(kPieceHeaderLen + q.nLength + 16);
  if (!msg) return 0;
  uint8_t* data = msg + kPieceHeaderLen;
  // The CRC trailer covers the piece's bytes only (a link enciphers after it), so the session
  // keeps it with its cached block for every fetcher.
  const bool crcTrailer = m_ctx.GetStrategy().bCrcp2Send && m_bCrcTrailer;
  uint32_t crc = 0;
  if (!s->ReadPieceFromCache(data, q.nBlock, q.nOffset, q.nLength, this, crcTrailer ? &crc : nullptr)) {
    if (std::getenv("VEXO_PEER_TRACE"))
      std::fprintf(stderr, "peer %u: cannot read block %u offset %u length %u for upload\n", m_nUID, q.nBlock,
                   q.nOffset, q.nLength);
    // An unreadable request is removed so that it cannot hold up those behind it. If the block was
    // held as complete, it is reset and the peer is told.
    m_vecUploads.erase(m_vecUploads.begin());
    if (q.nBlock < s->GetNumBlocks() && s->GetBlockState(q.nBlock) == IPeerSession::kBlockComplete) {
      s->ResetBlock(q.nBlock);
      Send_BadBlockNotify(q.nBlock);
    }
    return 0;
  }
  // A peer keeps the read cache of one block at a time; moving to another block releases the
  // previous one.
  if (static_cast<int32_t>(q.nBlock) != m_nReadCacheBlock) {
    if (m_nReadCacheBlock != -1) s->ReleaseReadBlockCache(static_cast<uint32_t>(m_nReadCacheBlock), this);
    m_nReadCacheBlock = static_cast<int32_t>(q.nBlock);
  }
  m_vecUploads.erase(m_vecUploads.begin());
  NoteServed(q.nBlock, q.nPiece);
  uint32_t trailer = 0;
  // CRC takes precedence over MD5. A 1000-byte piece commits the header plus 1004 bytes with CRC,
  // 1016 with MD5, or 1000 with neither.
  if (m_ctx.GetStrategy().bCrcp2Send) {
    if (crcTrailer) {
      PutLE32(data + q.nLength, crc);
      trailer = 4;
    } else if (m_bMd5Trailer) {
      CMD5Wrapper::GetMD5(data, q.nLength, data + q.nLength);
      trailer = 16;
    }
  }
  PutPeerPieceHeader(msg, q.nBlock, q.nOffset, q.nLength, trailer);
  const uint32_t n = kPieceHeaderLen + q.nLength + trailer;
  m_pConn->CommitSend(n);
  m_u64BytesSent += n;
  // The unlimited marker must stay intact, since RenewBudget recognises it by its exact value. A
  // limited budget may fall below zero here, and the debt is carried into the next tick.
  if (m_nOutBudget != kUnlimited) m_nOutBudget -= static_cast<int32_t>(n);
  const bool sameFw = IsBehindOwnFirewall();
  // Traffic behind our own firewall does not use the engine-wide upload budget, but still counts
  // against the peer's and the peer set's.
  if (!sameFw) {
    m_ctx.Flow().m_lMaxLimOutBytes.fetch_sub(static_cast<int32_t>(n));
    m_ctx.Flow().m_nOutBytesStat.fetch_add(static_cast<int32_t>(n));
  }
  if (m_pSet) m_pSet->SpendOut(n);
  s->AddBytesUploaded(n, sameFw);
  return 1;
}

// Sends the front upload only if it is an emergency one, and takes from the emergency quota only
// after the piece was actually queued.
int CPerson::CheckAndSendEmergencyPiece() {
  if (m_vecUploads.empty() || !m_vecUploads.front().bEmergency) return 0;
  if (m_ctx.Flow().m_nOutEmgencyPiecesStat.load() <= 0) return 0;
  if (!Send_Piece()) return 0;
  m_ctx.Flow().m_nOutEmgencyPiecesStat.fetch_sub(1);
  return 1;
}

// Fills and flushes batches until a budget runs out, Send_Piece has nothing more to add, or the
// socket stops accepting data.
int CPerson::OnSend(CConnection* pConn) {
  if (pConn != m_pConn || m_nState != kStateConnected || !m_pSet) return 0;
  if (m_vecUploads.empty() || m_bChoking) return 0;
  bool budgetOut = false;
  for (;;) {
    // Budgets only need to be positive, so the last piece may overrun them. A peer limit of 0
    // means its own budget is not consulted.
    if (!(m_ctx.Flow().m_lMaxLimOutBytes.load() > 0 && (m_nPeerLimitKBps == 0 || m_nOutBudget > 0) && m_pSet->GetOutBudget() > 0)) {
      budgetOut = true;
      break;
    }
    if (!Send_Piece()) {
      if (m_pConn) m_pConn->FlushSendData();
      return 0;
    }
    if (!m_pConn) return 0;
    if (m_pConn->GetSendLength() >= CConnection::kSendBatch) {
      m_pConn->FlushSendData();
      if (m_pConn && m_pConn->GetSendLength() != 0) break;  // the socket is full: wait for room
      if (!m_pConn) return 0;
    }
  }
  if (budgetOut) {
    // With the budgets spent, at most two emergency pieces still go out per call, the second only
    // if the first did.
    if (CheckAndSendEmergencyPiece()) CheckAndSendEmergencyPiece();
  }
  if (m_pConn) m_pConn->FlushSendData();
  return 0;
}

// Counts how often each piece was served to this peer, in two bits per piece, four pieces to a
// byte. Index 6 is byte 1, shift 4: the first serving adds 16, the second makes it 32, and later
// ones change nothing.
void CPerson::NoteServed(uint32_t nBlock, uint32_t nPiece) {
  IPeerSession* s = Session();
  if (!s || nBlock >= s->GetNumBlocks() || nPiece >= kPeerPiecesPerBlock) return;
  const size_t i = static_cast<size_t>(nBlock) * kPeerPiecesPerBlock + nPiece;
  if (m_vecServed.empty())
    m_vecServed.assign((static_cast<size_t>(s->GetNumBlocks()) * kPeerPiecesPerBlock + 3) / 4, 0);
  // The table is sized at the first served piece; an index beyond it is not counted.
  if (i / 4 >= m_vecServed.size()) return;
  const unsigned shift = static_cast<unsigned>(i % 4) * 2;
  const unsigned n = (m_vecServed[i / 4] >> shift) & 3u;
  // Stopping at 2 keeps the addition from carrying into the neighbouring piece's bits.
  if (n < 2) m_vecServed[i / 4] = static_cast<uint8_t>(m_vecServed[i / 4] + (1u << shift));
}

// A piece outside the table, or any piece before the first serving, reads as not served twice.
bool CPerson::IsServedTwice(uint32_t nBlock, uint32_t nPiece) const {
  const size_t i = static_cast<size_t>(nBlock) * kPeerPiecesPerBlock + nPiece;
  if (nPiece >= kPeerPiecesPerBlock || i / 4 >= m_vecServed.size()) return false;
  return ((m_vecServed[i / 4] >> ((i % 4) * 2)) & 3u) >= 2;
}

// Waits for socket events only when there is both budget and something to send; new requests are
// tried in either case.
void CPerson::OnSelectOnsend() {
  if (m_nState != kStateConnected || !m_pConn) return;
  if (m_ctx.Flow().m_lMaxLimOutBytes.load() > 0 && m_nOutBudget > 0 && (m_pConn->GetSendLength() > 0 || !m_vecUploads.empty()))
    m_pConn->AsyncSelect(35);
  RequestBatch();
}

void CPerson::AddFileSessionInFlow(uint32_t nBytes) {
  if (m_pSet) m_pSet->AddInFlow(nBytes);
}

// In milliseconds. Streaming gives up sooner, and soonest when little is complete ahead of the
// play position, so that late pieces can be asked for again. The caller must have checked the
// session.
uint32_t CPerson::RequestTimeoutLimit() const {
  IPeerSession* s = Session();
  if (!s->IsStreaming()) return 60000;
  return s->GetCompleteFromPlay() < 20 ? 20000 : 40000;
}

// Entries are in request order, so the loop ends at the first one still within the limit. Nothing
// times out in debug mode.
void CPerson::RunRequestTimeouts() {
  IPeerSession* s = Session();
  if (!s || m_ctx.m_custom.bDebug || m_vecRequests.empty()) return;
  const uint64_t now = GetTickCount64();
  const uint32_t limit = RequestTimeoutLimit();
  std::vector<uint32_t> touched;
  while (!m_vecRequests.empty() && now - m_vecRequests.front().u64Tick > limit) {
    const REQ_CACHE r = m_vecRequests.front();
    if (s->GetPieceState(r.nBlock, r.nPiece) != IPeerSession::kPiecePresent)
      s->SetPieceState(r.nBlock, r.nPiece, IPeerSession::kPieceMissing);
    m_nBadBlock = static_cast<int32_t>(r.nBlock);
    touched.push_back(r.nBlock);
    const size_t before = m_vecRequests.size();
    Send_Cancel(r.nBlock, r.nPiece, false, false);
    // Send_Cancel leaves the entry in place when the peer is not connected; removing it here keeps
    // the loop from running forever.
    if (m_vecRequests.size() == before) m_vecRequests.erase(m_vecRequests.begin());
  }
  for (uint32_t b : touched) s->CheckBlockState(b);
  // The cancels above were queued without flushing and go out together.
  if (m_pConn) m_pConn->FlushSendData();
}

namespace {
// The budget of one direction for a limit in kB/s, renewed once per flow tick.
int32_t RenewBudget(int32_t budget, uint32_t limitKBps) {
  if (limitKBps == 0) return CPerson::kUnlimited;
  // limitKBps comes from a 32-bit field: clamp so limit * 1024 fits in 31 bits.
  const int64_t step = static_cast<int64_t>(limitKBps > 2000000 ? 2000000 : limitKBps) * 1024;
  // A budget that was unlimited until now starts from zero, not from the marker's huge value.
  int64_t b = budget == CPerson::kUnlimited ? 0 : budget;
  // Unused budget is halved so it cannot pile up, while debt is carried in full. At 100 kB/s the
  // step is 102400: 50000 left over gives 127400, and a debt of 20000 gives 82400.
  b = (b < 0 ? b : b / 2) + step;
  // Debt larger than one step is forgiven, leaving a fifth of a step: at 100 kB/s, -150000 becomes
  // 20480 instead of -47600.
  if (b < 0) b = step / 5;
  // Stays one below the marker, so a large limited budget is never taken for unlimited.
  if (b > CPerson::kUnlimited - 1) b = CPerson::kUnlimited - 1;
  return static_cast<int32_t>(b);
}
}  // namespace

// The periodic turn of one peer. Timed-out requests are cleared first, then rates, budgets and
// depth are renewed, and RequestBatch runs last so that it works with the new values.
void CPerson::UpdateFlow() {
  IPeerSession* s = Session();
  if (!s || !m_pConn) return;
  ++m_nFlowTicks;
  AnswerInterest(true);
  RunRequestTimeouts();
  m_pConn->UpdateBps();
  m_dwLastRecv = m_pConn->GetRecvBps();
  m_dwLastSent = m_pConn->GetSendBps();
  // An idle peer keeps its rate; a peer that answered every request it had before the tick
  // is not idle: the pieces it sent in the period count.
  const bool piecesCame = m_u64BytesRecv != m_u64BytesRecvAtTick;
  m_u64BytesRecvAtTick = m_u64BytesRecv;
  if (!m_vecRequests.empty() || piecesCame) {
    // The newest sample weighs three quarters: 8000 followed by a sample of 4000 gives 5000.
    m_dwSmoothRecv = (m_dwSmoothRecv + 3 * m_dwLastRecv) / 4;
    m_bRateMeasured = true;
  }
  m_dwRecvHist[m_nHistIndex] = m_dwLastRecv;
  m_dwSendHist[m_nHistIndex] = m_dwLastSent;
  m_nHistIndex = (m_nHistIndex + 1) % 5;

  // Applies only while no limit is set, and then stays, since later ticks find it non-zero.
  if (m_nPeerLimitKBps == 0 && s->IsFinished() && IsBehindOwnFirewall()) m_nPeerLimitKBps = 500;
  m_nOutBudget = RenewBudget(m_nOutBudget, m_nPeerLimitKBps);
  // 0 means unlimited to RenewBudget. A seed is unrestricted while little is complete ahead of
  // play, and held to 200 kB/s otherwise.
  uint32_t ourLimit = 0;
  if (m_bSeed) {
    ourLimit = s->GetCompleteFromPlay() < 20 ? 0 : 200;
  } else if (m_ctx.GetStrategy().bSTimer) {
    ourLimit = m_nLimitPeerKBps;
  }
  m_nInBudget = RenewBudget(m_nInBudget, ourLimit);

  const uint32_t r = m_dwSmoothRecv;
  uint16_t depth;
  // The faster the peer, the more requests are kept in flight: a smoothed rate of 3000 gives 3,
  // 8000 gives 4 and 15000 gives 5.
  if (r < 2048) depth = m_bResServer ? 5 : 2;
  else if (r <= 4096) depth = 3;
  else if (r < 10240) depth = 4;
  else if (r < 20480) depth = 5;
  else if (m_nMode != kModeHttp)
    depth = static_cast<uint16_t>(m_ctx.m_custom.nMaxReqDepth);  // 6 unless set
  else if (IsHttpSource()) depth = std::max(m_nDepth, HTTP_SOURCE_STATE::kSourceMinDepth);
  else depth = HTTP_SOURCE_STATE::kFastDepth;
  // Overrides every choice above, including the 5 for m_bResServer.
  if (!m_bFast) depth = 2;
  m_nDepth = depth;
  RequestBatch();
}

// Averages the slots filled so far, up to five: after three ticks it divides by 3, and before the
// first by 1, never by zero. The peak moves only when this is called.
uint32_t CPerson::GetAvgBpsIn() {
  const uint32_t n = m_nFlowTicks < 1 ? 1 : (m_nFlowTicks > 5 ? 5 : static_cast<uint32_t>(m_nFlowTicks));
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += m_dwRecvHist[i];
  m_dwAvgIn = static_cast<uint32_t>(sum / n);
  if (m_dwAvgIn > m_dwHighestAvgIn) m_dwHighestAvgIn = m_dwAvgIn;
  return m_dwAvgIn;
}

// Same averaging as GetAvgBpsIn, over the send history.
uint32_t CPerson::GetAvgBpsOut() {
  const uint32_t n = m_nFlowTicks < 1 ? 1 : (m_nFlowTicks > 5 ? 5 : static_cast<uint32_t>(m_nFlowTicks));
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += m_dwSendHist[i];
  m_dwAvgOut = static_cast<uint32_t>(sum / n);
  if (m_dwAvgOut > m_dwHighestAvgOut) m_dwHighestAvgOut = m_dwAvgOut;
  return m_dwAvgOut;
}

// Rebuilds the peer's block map for a new block count. A seed has every block; otherwise bKeep
// copies the entries both sizes share, blocks beyond the old map start as kMapNone, and entries
// past a smaller count are lost.
void CPerson::ReSetFileSize(uint32_t nBlocks, bool bKeep) {
  std::vector<uint8_t> map(nBlocks, kMapNone);
  if (m_bSeed) {
    map.assign(nBlocks, kMapHave);
  } else if (bKeep) {
    const size_t n = nBlocks < m_vecBlockMap.size() ? nBlocks : m_vecBlockMap.size();
    for (size_t i = 0; i < n; ++i) map[i] = m_vecBlockMap[i];
  }
  m_vecBlockMap.swap(map);
}
