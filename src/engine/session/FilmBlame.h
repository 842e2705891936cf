// CFilmBlame: who sent which piece of the blocks being fetched, and who is to blame when a
// block fails its check: the one peer every piece of a failed block came from, or, once the
// block passes from other peers, every peer whose pieces differ from the good copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class CFilmBlame {
 public:
  static constexpr uint32_t kPiecesPerBlock = 64;
  static constexpr uint32_t kPieceSize = 4096;
  // Failed copies kept (their piece digests and senders), the oldest dropped first.
  static constexpr size_t kMaxFailedCopies = 32;
  // Failed copies of one block kept at once.
  static constexpr size_t kMaxCopiesPerBlock = 4;

  // A piece of nBlock was stored from the peer with this user id (0: no peer to blame).
  void NotePiece(uint32_t nBlock, uint32_t nPiece, uint32_t uid);
  // nBlock failed its check; pData (may be null) holds its nLen bytes as they were put
  // together. Returns the sender when every piece came from one peer; else keeps the copy's
  // piece digests for a later comparison and returns nothing. With bKeepOneSender the copy of
  // one sender is kept too (its verdict can then be confirmed by the good copy).
  std::vector<uint32_t> OnBlockFailed(uint32_t nBlock, const uint8_t* pData, uint32_t nLen,
                                      bool bKeepOneSender = false);
  // nBlock passed its check with these bytes: the senders of pieces of earlier failed copies
  // that differ from them (each once).
  std::vector<uint32_t> OnBlockVerified(uint32_t nBlock, const uint8_t* pData, uint32_t nLen);
  // The block's pieces were dropped without a check (a discard, a reset).
  void ForgetPieces(uint32_t nBlock) { m_mapSources.erase(nBlock); }
  size_t GetFailedCopyCount() const;
  // The peer sent pieces of a block that passed its check.
  bool HasSentGoodPieces(uint32_t uid) const { return m_setGoodSenders.count(uid) != 0; }
  static constexpr size_t kMaxGoodSenders = 1024;

 private:
  using DIGEST = std::array<uint8_t, 16>;
  struct FAILED_COPY {
    uint64_t u64Seq = 0;
    std::vector<uint32_t> senders;  // by piece
    std::vector<DIGEST> digests;    // by piece
  };
  static void Digests(const uint8_t* pData, uint32_t nLen, std::vector<DIGEST>& out);
  void DropOldestCopy();

  std::map<uint32_t, std::vector<uint32_t>> m_mapSources;  // block -> sender by piece
  std::map<uint32_t, std::vector<FAILED_COPY>> m_mapFailed;
  std::set<uint32_t> m_setGoodSenders;
  uint64_t m_u64Seq = 0;
};
