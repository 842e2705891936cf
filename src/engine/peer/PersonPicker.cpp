// CPerson's piece choice: the block-hash list first, then the index area, then the window
// of blocks after the playing position, with repeats for fast peers in the end game.
#include <algorithm>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "port/PortTick.h"

namespace {
constexpr uint32_t kPiecesPerBlock = 64;
// A peer that delivers less than this many bytes a flow tick is asked for no repeats.
constexpr uint32_t kRepeatMinRate = 4096;
// What a request's due tick allows for each request the peer already had in flight.
constexpr uint64_t kDueStepMs = 200;
}  // namespace

bool CPerson::IsBlockRefused(uint32_t nBlock) const {
  IPeerSession* s = Session();
  const bool isHash = nBlock >= IPeerSession::kHashBlockBase;
  if (!s->IsBlockNumber(nBlock)) return true;
  if (m_nBadBlock != -1 && static_cast<uint32_t>(m_nBadBlock) == nBlock) return true;
  if (s->GetBlockState(nBlock) == IPeerSession::kBlockComplete) return true;
  if (isHash) return !m_bHasHashList;
  if (GetBlockState(nBlock) != kMapHave) return true;
  const uint32_t play = s->GetPlayBlock();
  return nBlock >= play && nBlock <= play + 2 && m_pSet->IsFasterThanByteRate() && !m_bFast;
}

int CPerson::RequestAppointedBlockPiece(uint32_t nBlock, uint32_t& nPiece, uint32_t nStartPiece, bool bAllowRepeat) {
  IPeerSession* s = Session();
  const bool isHash = nBlock >= IPeerSession::kHashBlockBase;
  if (IsBlockRefused(nBlock)) return 0;
  if (!isHash && nBlock == s->GetPlayBlock()) nStartPiece = s->GetPlayPiece();
  const uint32_t nPieces = s->GetNumPieces(nBlock);
  for (uint32_t p = nStartPiece; p < nPieces; ++p) {
    if (s->GetPieceState(nBlock, p) == IPeerSession::kPieceMissing && !IsPiecesRequested(nBlock, p)) {
      if (Send_Request(nBlock, p, false)) {
        nPiece = p;
        return 1;
      }
    }
  }
  if (!bAllowRepeat || m_dwSmoothRecv <= kRepeatMinRate) return 0;
  const uint32_t now = GetTickCount();
  for (uint32_t p = nStartPiece; p < nPieces; ++p) {
    if (s->GetPieceState(nBlock, p) == IPeerSession::kPiecePresent || IsPiecesRequested(nBlock, p)) continue;
    uint32_t due = 0;
    const uint32_t n = s->GetPieceRequestNum(nBlock, p, due) & 0xFF;
    if (n > 2) continue;
    // Tick arithmetic wraps with the 32-bit clock; a due tick in the future reads as 0.
    const int32_t past = static_cast<int32_t>(now - due);
    const uint32_t overdue = past > 0 ? static_cast<uint32_t>(past) : 0;
    if (overdue > (n <= 1 ? 2000u : 3500u)) {
      if (Send_Request(nBlock, p, false)) {
        nPiece = p;
        return 1;
      }
    }
  }
  return 0;
}

int CPerson::RequestPiece(uint32_t& nBlock, uint32_t& nPiece) {
  IPeerSession* s = Session();
  if (m_bPeerChoking || !s || s->IsPaused() || !s->HasSink()) return 0;
  if (m_ctx.Flow().m_lMaxLimInBytes.load() < 0 || m_ctx.Flow().m_lMaxLimInBytesPreCount.load() < 0 || m_nInBudget < 0) return 0;
  const uint32_t nBlocks = s->GetNumBlocks();

  // 1. The block-hash list.
  if (m_bHasHashList && !s->IsBlockHashOK()) {
    for (uint32_t k = 0; k < s->GetHashBlockNum(); ++k) {
      const uint32_t b = IPeerSession::kHashBlockBase + k;
      if (RequestAppointedBlockPiece(b, nPiece, 0, true)) {
        nBlock = b;
        return 1;
      }
    }
  }
  // 2. The index area.
  if (s->GetIndexOffset() != 0) {
    const uint32_t ib = s->GetIndexBlock();
    if (!s->IsIndexComplete()) {
      for (uint32_t b = ib; b < nBlocks; ++b) {
        if (s->GetBlockState(b) == IPeerSession::kBlockComplete) continue;
        if (RequestAppointedBlockPiece(b, nPiece, b == ib ? s->GetIndexPiece() : 0, true)) {
          nBlock = b;
          return 1;
        }
      }
    } else if (!s->IsIndexBlocksComplete() && ib < nBlocks && s->GetBlockState(ib) != IPeerSession::kBlockComplete) {
      if (s->GetCompleteFromPlay() > 10 ||
          (m_pSet->GetStartTick() != 0 && GetTickCount64() - m_pSet->GetStartTick() > 300000)) {
        if (RequestAppointedBlockPiece(ib, nPiece, 0, false)) {
          nBlock = ib;
          return 1;
        }
      }
    }
  }
  const uint32_t play = s->GetPlayBlock();
  const uint32_t complete = s->GetCompleteFromPlay();
  // play and complete are block numbers below 2^32 / 2^18: the sums cannot wrap. A block no
  // peer can serve does not hold the window: it starts at the first block still to fetch
  // that someone can serve.
  uint64_t start = static_cast<uint64_t>(play) + complete;
  while (start < nBlocks && (s->GetBlockState(static_cast<uint32_t>(start)) == IPeerSession::kBlockComplete ||
                             s->IsBlockUnservable(static_cast<uint32_t>(start))))
    ++start;
  uint64_t w = start + (complete >= 20 ? 12 : 4);
  if (w > nBlocks) w = nBlocks;
  // 3. The same block again.
  if (m_nLastRequestedBlock >= 0) {
    const uint32_t b = static_cast<uint32_t>(m_nLastRequestedBlock);
    if (b < nBlocks && GetBlockState(b) == kMapHave && static_cast<int32_t>(b) != m_nBadBlock &&
        s->GetBlockState(b) != IPeerSession::kBlockComplete && b >= start && b < start + 5) {
      if (RequestAppointedBlockPiece(b, nPiece, 0, s->IsEmergentBlock(b))) {
        nBlock = b;
        return 1;
      }
    }
  }
  // 4. No room for new blocks.
  if (!s->IsCanRequestNewBlocks()) return 0;
  // 5. The window, first pass.
  for (uint64_t i = start; i < w; ++i) {
    const uint32_t b = static_cast<uint32_t>(i);
    if (GetBlockState(b) == kMapHave && s->GetBlockState(b) != IPeerSession::kBlockComplete &&
        static_cast<int32_t>(b) != m_nBadBlock) {
      if (RequestAppointedBlockPiece(b, nPiece, 0, s->IsEmergentBlock(b))) {
        nBlock = b;
        return 1;
      }
    }
  }
  // 6. The window, second pass.
  int incomplete = 0;
  for (uint64_t i = start; i < w; ++i) {
    const uint32_t b = static_cast<uint32_t>(i);
    if (s->GetBlockState(b) == IPeerSession::kBlockComplete) continue;
    ++incomplete;
    if (GetBlockState(b) == kMapHave && static_cast<int32_t>(b) != m_nBadBlock) {
      if (RequestAppointedBlockPiece(b, nPiece, 0, true)) {
        nBlock = b;
        return 1;
      }
    }
  }
  // The window holds nothing new for this peer and nothing overdue: it takes over what a far
  // slower peer holds there rather than wait idle while the window waits on that peer.
  if (TakeOverPiece(start, w, nBlock, nPiece)) return 1;
  if (incomplete <= 1) {
    // 7. Before the playing position.
    if (play != 0) {
      for (uint32_t b = 0; b < nBlocks; ++b) {
        if (s->GetBlockState(b) == IPeerSession::kBlockComplete) continue;
        if (RequestAppointedBlockPiece(b, nPiece, 0, false)) {
          nBlock = b;
          return 1;
        }
      }
    }
  }
  // 8. Anything else, unless many blocks are still missing while streaming.
  uint32_t missing = 0;
  for (uint32_t b = 0; b < nBlocks && missing <= 9; ++b)
    if (s->GetBlockState(b) != IPeerSession::kBlockComplete && !s->IsBlockUnservable(b)) ++missing;
  if (s->IsStreaming() && missing > 9) return 0;
  for (uint32_t b = 0; b < nBlocks; ++b) {
    if (GetBlockState(b) == kMapHave && s->GetBlockState(b) != IPeerSession::kBlockComplete &&
        static_cast<int32_t>(b) != m_nBadBlock) {
      if (RequestAppointedBlockPiece(b, nPiece, 0, true)) {
        nBlock = b;
        return 1;
      }
    }
  }
  (void)kPiecesPerBlock;
  return 0;
}

uint64_t CPerson::PieceWaitMs(size_t nPosition, uint64_t now) const {
  uint64_t per = 0;  // not measured yet: only the silence tells
  if (m_bRateMeasured) per = m_dwSmoothRecv == 0 ? kNeverMs : uint64_t(kPeerPieceSize) * 1000 / m_dwSmoothRecv;
  if (!m_vecRequests.empty() && m_u64WaitingSince != 0 && now > m_u64WaitingSince)
    per = std::max<uint64_t>(per, now - m_u64WaitingSince);
  if (per >= kNeverMs / (nPosition + 1)) return kNeverMs;
  return per * (nPosition + 1);
}

int CPerson::TakeOverPiece(uint64_t nStart, uint64_t nEnd, uint32_t& nBlock, uint32_t& nPiece) {
  IPeerSession* s = Session();
  if (m_nMode == kModeHttp || m_dwSmoothRecv <= kRepeatMinRate || m_pSet == nullptr) return 0;
  const uint64_t now = GetTickCount64();
  const uint32_t now32 = static_cast<uint32_t>(now);
  const uint64_t mine = PieceWaitMs(m_vecRequests.size(), now);
  const uint32_t play = s->GetPlayBlock(), playPiece = s->GetPlayPiece();
  CPerson* from = nullptr;
  uint32_t fb = 0, fp = 0;
  for (CPerson* h : m_pSet->Persons()) {
    if (h == this || h->GetState() != kStateConnected || h->IsHttpPeer()) continue;
    const std::vector<REQ_CACHE>& held = h->GetOutstanding();
    for (size_t i = 0; i < held.size(); ++i) {
      const uint32_t b = held[i].nBlock, p = held[i].nPiece;
      if (b < nStart || b >= nEnd) continue;
      // The earliest piece of the window first: the window waits on it.
      if (from && (b > fb || (b == fb && p >= fp))) continue;
      if ((b == play && p < playPiece) || IsBlockRefused(b)) continue;
      if (s->GetPieceState(b, p) != IPeerSession::kPieceRequested || IsPiecesRequested(b, p)) continue;
      uint32_t due = 0;
      if ((s->GetPieceRequestNum(b, p, due) & 0xFF) != 1) continue;  // repeats follow their own waits
      const uint64_t theirs = h->PieceWaitMs(i, now);
      // Worth a cancel only when this peer is much quicker: in half the time, and sooner by more
      // than the 200 ms a request's due tick allows for each one queued before it.
      if (theirs <= 2 * mine || theirs <= mine + kDueStepMs) continue;
      // Expected before its due tick (tick arithmetic wraps with the 32-bit clock): it keeps it.
      if (static_cast<int32_t>(now32 + static_cast<uint32_t>(theirs) - due) <= 0) continue;
      from = h;
      fb = b;
      fp = p;
    }
  }
  if (!from) return 0;
  from->Send_Cancel(fb, fp, false, true);
  if (!Send_Request(fb, fp, false)) {
    s->CheckBlockState(fb);
    return 0;
  }
  nBlock = fb;
  nPiece = fp;
  return 1;
}

void CPerson::CheckInterest() {
  IPeerSession* s = Session();
  if (!s || !m_bHandshaken || m_vecBlockMap.empty()) return;
  if (s->IsFinished()) {
    Send_NotInterested();
    return;
  }
  if (s->IsPaused() || !s->HasSink()) return;
  if (!s->IsBlockHashOK() && m_bHasHashList) {
    Send_Interested();
    return;
  }
  const uint32_t n = s->GetNumBlocks();
  for (uint32_t b = 0; b < n && b < m_vecBlockMap.size(); ++b) {
    if (m_vecBlockMap[b] == kMapHave && s->GetBlockState(b) != IPeerSession::kBlockComplete) {
      Send_Interested();
      return;
    }
  }
  Send_NotInterested();
}
