/*
 * Names the senders of wrong pieces by comparing per-piece MD5 digests of failed copies of a block
 * with those of the copy that later passed. NotePiece fills a sender row per block; OnBlockFailed
 * moves that row, with the digests, into a bounded store of failed copies. OnBlockVerified then
 * consumes the row and the stored copies, so the pieces must be noted before either verdict call.
 */
#include "engine/session/FilmBlame.h"

#include <algorithm>

#include "crypto/MD5Wrapper.h"

void CFilmBlame::NotePiece(uint32_t nBlock, uint32_t nPiece, uint32_t uid) {
  if (nPiece >= kPiecesPerBlock) return;
  std::vector<uint32_t>& v = m_mapSources[nBlock];
  // The first piece of a block creates its full row, so pieces not yet noted read as 0, which
  // blames nobody.
  if (v.empty()) v.assign(kPiecesPerBlock, 0);
  v[nPiece] = uid;
}

void CFilmBlame::Digests(const uint8_t* pData, uint32_t nLen, std::vector<DIGEST>& out) {
  out.clear();
  // The last piece may be short: 5000 bytes give two digests, over 4096 and 904 bytes.
  for (uint32_t at = 0; at < nLen && out.size() < kPiecesPerBlock; at += kPieceSize) {
    DIGEST d;
    CMD5Wrapper::GetMD5(pData + at, std::min(kPieceSize, nLen - at), d.data());
    out.push_back(d);
  }
}

size_t CFilmBlame::GetFailedCopyCount() const {
  size_t n = 0;
  for (const auto& [block, copies] : m_mapFailed) n += copies.size();
  return n;
}

void CFilmBlame::DropOldestCopy() {
  auto oldestBlock = m_mapFailed.end();
  size_t oldestIndex = 0;
  for (auto it = m_mapFailed.begin(); it != m_mapFailed.end(); ++it)
    for (size_t i = 0; i < it->second.size(); ++i)
      if (oldestBlock == m_mapFailed.end() || it->second[i].u64Seq < oldestBlock->second[oldestIndex].u64Seq) {
        oldestBlock = it;
        oldestIndex = i;
      }
  if (oldestBlock == m_mapFailed.end()) return;
  oldestBlock->second.erase(oldestBlock->second.begin() + static_cast<long>(oldestIndex));
  if (oldestBlock->second.empty()) m_mapFailed.erase(oldestBlock);
}

std::vector<uint32_t> CFilmBlame::OnBlockFailed(uint32_t nBlock, const uint8_t* pData, uint32_t nLen,
                                               bool bKeepOneSender) {
  std::vector<uint32_t> guilty;
  auto it = m_mapSources.find(nBlock);
  if (it == m_mapSources.end()) return guilty;
  // The row leaves the map, so a new fetch of this block starts with no senders from the failed
  // one.
  std::vector<uint32_t> senders = std::move(it->second);
  m_mapSources.erase(it);
  // Rounds up, so 5000 bytes make (5000 + 4095) / 4096 = 2 pieces, and the resize below cuts the
  // row of 64 to those.
  const uint32_t pieces = std::min<uint32_t>(kPiecesPerBlock, (nLen + kPieceSize - 1) / kPieceSize);
  if (pieces == 0) return guilty;
  senders.resize(pieces);
  // Every piece from one peer: that peer sent the wrong bytes.
  const uint32_t first = senders[0];
  if (first != 0 && std::all_of(senders.begin(), senders.end(), [first](uint32_t u) { return u == first; })) {
    guilty.push_back(first);
    if (!bKeepOneSender) return guilty;
  }
  if (!pData) return guilty;
  FAILED_COPY copy;
  copy.u64Seq = ++m_u64Seq;
  copy.senders = std::move(senders);
  Digests(pData, nLen, copy.digests);
  std::vector<FAILED_COPY>& copies = m_mapFailed[nBlock];
  // Copies are appended in the order they failed, so the front one is the oldest of this block.
  if (copies.size() >= kMaxCopiesPerBlock) copies.erase(copies.begin());
  copies.push_back(std::move(copy));
  while (GetFailedCopyCount() > kMaxFailedCopies) DropOldestCopy();
  return guilty;
}

std::vector<uint32_t> CFilmBlame::OnBlockVerified(uint32_t nBlock, const uint8_t* pData, uint32_t nLen) {
  if (auto src = m_mapSources.find(nBlock); src != m_mapSources.end()) {
    for (uint32_t uid : src->second)
      if (uid != 0 && m_setGoodSenders.size() < kMaxGoodSenders) m_setGoodSenders.insert(uid);
    m_mapSources.erase(src);
  }
  std::vector<uint32_t> guilty;
  auto it = m_mapFailed.find(nBlock);
  if (it == m_mapFailed.end()) return guilty;
  // The failed copies are used up here, even when pData is null and nothing can be compared.
  std::vector<FAILED_COPY> copies = std::move(it->second);
  m_mapFailed.erase(it);
  if (!pData) return guilty;
  std::vector<DIGEST> good;
  Digests(pData, nLen, good);
  for (const FAILED_COPY& c : copies)
    for (size_t p = 0; p < good.size() && p < c.digests.size() && p < c.senders.size(); ++p)
      if (c.senders[p] != 0 && c.digests[p] != good[p] &&
          std::find(guilty.begin(), guilty.end(), c.senders[p]) == guilty.end())
        guilty.push_back(c.senders[p]);
  return guilty;
}
