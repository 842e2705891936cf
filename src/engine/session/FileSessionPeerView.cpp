// A film session as its peers see it.
#include "engine/session/FileSessionPeerView.h"

#include <cstdio>

#include "engine/IFileSessionSink.h"
#include "engine/peer/PeerSet.h"
#include "engine/session/FileSession.h"

// Answers a peer's questions about the film and passes its actions on to the one CFileSession
// behind m_p. Where peers need a derived answer, such as whether the film is finished or a block
// is urgent, it is worked out here from the session's state on each call. The two mismatch reports
// keep state of their own: each raises an atomic flag, and both end in NotifyMismatch, so the sink
// is told once whichever comes first. m_p is used unchecked, so the session must outlive this
// view.
const uint8_t* CFileSessionPeerView::GetInfoHash() const { return m_p->GetInfoHash(); }
const char* CFileSessionPeerView::GetHashText() const { return m_p->GetHashText().c_str(); }
int CFileSessionPeerView::GetState() const { return m_p->GetState(); }
bool CFileSessionPeerView::IsRunning() const {
  // The state is read once into a local, so both bounds test the same value even if it changes
  // meanwhile.
  const int s = m_p->GetState();
  return s >= 2 && s <= 7;
}
bool CFileSessionPeerView::IsPaused() const { return m_p->IsPaused(); }
bool CFileSessionPeerView::IsStopping() const { return m_p->GetState() >= CFileSession::kStateDestroyRequested; }
bool CFileSessionPeerView::IsFileComplete() const { return m_p->IsFileComplete(); }
// Stricter than IsFileComplete: the block-hash table must be there too, and the data file, which
// OpenFile marks writable, must no longer be so.
bool CFileSessionPeerView::IsFinished() const {
  return m_p->IsFileComplete() && m_p->IsBlockHashOK() && !m_p->IsFileWritable();
}
bool CFileSessionPeerView::IsBlockHashOK() const { return m_p->IsBlockHashOK(); }
bool CFileSessionPeerView::HasSink() const { return m_p->GetSink() != nullptr; }
void CFileSessionPeerView::ReportStatus(const char* pText) {
  if (IFileSessionSink* sink = m_p->GetSink()) sink->OnStatusRpt(pText);
}
// Each call prints its line and has the peer set refuse this peer; only the notice to the sink is
// limited to one. The peer set may be absent, hence the test.
void CFileSessionPeerView::ReportFilmMismatch(uint32_t uid, FilmMismatch how) {
  const char* shown = how == kMismatchMapLength ? "a block map of another length"
                      : how == kMismatchFinalPiece
                          ? "a seed ended two links at our request for the last pieces"
                          : "the last block a seed sent failed its check while its others passed";
  fprintf(stderr, "film %s: peer %u holds a film of this hash with another size than %llu bytes (%s): dropped\n",
          m_p->GetHashText().c_str(), uid, static_cast<unsigned long long>(m_p->GetFileSize()), shown);
  if (CPeerSet* set = m_p->GetPeerSet()) set->RefuseWrongSize(uid);
  // Raised before NotifyMismatch, so a sink that asks HasSizeMismatch from inside its callback
  // already gets true. Relaxed order is enough, as the flag publishes no other data.
  m_bSizeMismatch.store(true, std::memory_order_relaxed);
  NotifyMismatch();
}
// Said once for each session, however often the list fails. The sink may already have heard of a
// size mismatch, in which case only the text and the flag are new.
void CFileSessionPeerView::ReportHashListMismatch() {
  if (m_bListMismatchSaid) return;
  m_bListMismatchSaid = true;
  fprintf(stderr,
          "film %s: its block-hash list for %u blocks (%llu bytes) does not match the film: the film has another "
          "size, or a peer sent a wrong list; the film is not complete without it\n",
          m_p->GetHashText().c_str(), m_p->GetNumBlocks(), static_cast<unsigned long long>(m_p->GetFileSize()));
  m_bListMismatch.store(true, std::memory_order_relaxed);
  NotifyMismatch();
}
void CFileSessionPeerView::NotifyMismatch() {
  if (m_bMismatchReported) return;
  // Set before the callback, so a report made from inside OnFilmMismatch does not call the sink
  // again.
  m_bMismatchReported = true;
  if (IFileSessionSink* sink = m_p->GetSink()) sink->OnFilmMismatch();
}
void CFileSessionPeerView::Announce(bool bForce) { m_p->AddTrackerAnnounceTask(bForce, 0, false); }
uint32_t CFileSessionPeerView::GetNumBlocks() const { return m_p->GetNumBlocks(); }
uint32_t CFileSessionPeerView::GetHashBlockNum() const { return m_p->GetBlockHashBlockNum(); }
bool CFileSessionPeerView::IsBlockNumber(uint32_t n) const { return m_p->IsBlockNumber(n); }
uint32_t CFileSessionPeerView::GetNumPieces(uint32_t n) const { return m_p->GetNumPieces(n); }
uint32_t CFileSessionPeerView::GetBlockSize(uint32_t n) const { return m_p->GetBlockSize(n); }
uint32_t CFileSessionPeerView::GetPieceSize(uint32_t n, uint32_t p) const { return m_p->GetPieceSize(n, p); }
uint64_t CFileSessionPeerView::GetFileSize() const { return m_p->GetFileSize(); }
uint8_t CFileSessionPeerView::GetBlockState(uint32_t n) const {
  bool bad = false;
  return m_p->GetBlockState(n, bad);
}
// GetBlockState gives the bad mark through its second argument; the state it returns is dropped
// here, just as the sibling above drops the mark.
bool CFileSessionPeerView::IsBlockMarkedBad(uint32_t n) const {
  bool bad = false;
  m_p->GetBlockState(n, bad);
  return bad;
}
uint8_t CFileSessionPeerView::GetPieceState(uint32_t n, uint32_t p) const { return m_p->GetPieceState(n, p); }
void CFileSessionPeerView::SetBlockState(uint32_t n, uint8_t s) { m_p->SetBlockState(n, s); }
void CFileSessionPeerView::SetPieceState(uint32_t n, uint32_t p, uint8_t s) { m_p->SetPieceState(n, p, s); }
void CFileSessionPeerView::SetBlockAndPieceState(uint32_t n, uint8_t s) { m_p->SetBlockAndPieceState(n, s); }
uint8_t CFileSessionPeerView::CheckBlockState(uint32_t n) { return m_p->CheckBlockState(n); }
uint32_t CFileSessionPeerView::AddPieceRequestNum(uint32_t n, uint32_t p, uint32_t q) {
  return m_p->AddPieceRequestNum(n, p, q);
}
uint32_t CFileSessionPeerView::DelPieceRequestNum(uint32_t n, uint32_t p) { return m_p->DelPieceRequestNum(n, p); }
uint32_t CFileSessionPeerView::GetPieceRequestNum(uint32_t n, uint32_t p, uint32_t& due) const {
  return m_p->GetPieceRequestNum(n, p, due);
}
IPeerSession::PieceResult CFileSessionPeerView::OnPieceArrived(CPerson* pPerson, uint32_t nBlock, uint32_t nOffset,
                                                               const uint8_t* pData, uint32_t nLen) {
  // The session and the peers have separate result enums, so values are matched by name and not
  // cast. A result added to the session needs a case here, or peers see it as kPieceDropped.
  switch (m_p->OnPieceArrived(pPerson, nBlock, nOffset, pData, nLen)) {
    case CFileSession::kPieceStored: return kPieceStored;
    case CFileSession::kPieceDuplicate: return kPieceDuplicate;
    case CFileSession::kPieceDropped: return kPieceDropped;
    case CFileSession::kPieceRefused: return kPieceRefused;
    case CFileSession::kPieceBlockVerified: return kPieceBlockVerified;
    case CFileSession::kPieceBlockFailed: return kPieceBlockFailed;
  }
  return kPieceDropped;
}
bool CFileSessionPeerView::ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen,
                                              CPerson* pPerson, uint32_t* pCrc) {
  return m_p->ReadPieceFromCache(pBuffer, nBlock, nOffset, nLen, pPerson, pCrc);
}
void CFileSessionPeerView::ReleaseReadBlockCache(uint32_t nBlock, CPerson* pPerson) {
  m_p->ReleaseReadBlockCache(nBlock, pPerson);
}
void CFileSessionPeerView::OnBadBlockCheck(uint32_t nBlock) { m_p->OnBadBlockCheck(nBlock); }
void CFileSessionPeerView::ResetBlock(uint32_t nBlock) { m_p->OnOwnBlockDamaged(nBlock); }
void CFileSessionPeerView::OnBlockWithdrawn(uint32_t nBlock) { m_p->OnBlockWithdrawn(nBlock); }
bool CFileSessionPeerView::IsBlockUnservable(uint32_t nBlock) const { return m_p->IsBlockUnservable(nBlock); }
void CFileSessionPeerView::CacheBlock(uint32_t nBlock) { m_p->Blocks().CacheBlock(nBlock); }
void CFileSessionPeerView::AddBlockFame(uint32_t nBlock) { m_p->Blocks().AddBlockFame(nBlock); }
void CFileSessionPeerView::RemoveBlockFame(uint32_t nBlock) { m_p->Blocks().RemoveBlockFame(nBlock); }
uint32_t CFileSessionPeerView::GetBlockFame(uint32_t nBlock) const {
  // Fame is read only once the block tables exist; until then peers get kFameNotKept and not a
  // count.
  return m_p->Blocks().HasTables() ? m_p->Blocks().GetBlockFame(nBlock) : kFameNotKept;
}
uint32_t CFileSessionPeerView::GetPlayBlock() const { return m_p->GetPlayBlock(); }
uint32_t CFileSessionPeerView::GetPlayPiece() const { return m_p->GetPlayPiece(); }
uint32_t CFileSessionPeerView::GetCompleteFromPlay() const { return m_p->GetCompleteFromPlay(); }
// Urgent are the hash-list blocks, the play block with the two after it, the last four blocks, and
// everything from the index block on once the index offset is known. With 100 blocks and play at
// 10, that is 10 to 12 and 96 to 99.
bool CFileSessionPeerView::IsEmergentBlock(uint32_t n) const {
  if (n >= kHashBlockBase) return true;
  const uint32_t play = m_p->GetPlayBlock();
  const uint32_t blocks = m_p->GetNumBlocks();
  if (n >= play && n <= play + 2) return true;
  // A film of fewer than four blocks is urgent throughout; testing the count first also keeps
  // blocks - 4 from wrapping below zero.
  if (blocks >= 4 ? n >= blocks - 4 : true) return true;
  return m_p->GetIndexOffset() != 0 && n >= m_p->GetIndexBlock();
}
uint64_t CFileSessionPeerView::GetIndexOffset() const { return m_p->GetIndexOffset(); }
uint32_t CFileSessionPeerView::GetIndexBlock() const { return m_p->GetIndexBlock(); }
uint32_t CFileSessionPeerView::GetIndexPiece() const {
  // The remainder within the index block, counted in whole pieces: an offset two and a half pieces
  // into its block gives piece 2.
  return static_cast<uint32_t>((m_p->GetIndexOffset() % CFileSession::kBlockSize) / CFileSession::kPieceSize);
}
bool CFileSessionPeerView::IsIndexComplete() const {
  uint32_t b = 0, p = 0;
  bool blocks = false;
  return m_p->CheckIsIndexDataComplete(b, p, blocks);
}
// Uses the third output of the same check and ignores its return value, which is what
// IsIndexComplete reports.
bool CFileSessionPeerView::IsIndexBlocksComplete() const {
  uint32_t b = 0, p = 0;
  bool blocks = false;
  m_p->CheckIsIndexDataComplete(b, p, blocks);
  return blocks;
}
uint32_t CFileSessionPeerView::GetByteRate() const { return m_p->GetByteRate(); }
void CFileSessionPeerView::AddBytesUploaded(uint64_t n, bool) { m_p->AddBytesUploaded(n); }
