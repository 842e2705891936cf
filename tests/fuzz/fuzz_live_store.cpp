// Fuzz target: what peers hand a relay store: an availability list (head and entries), block
// announcements and withdrawals, fetched blocks filed and read back, and a stored block walked
// message by message as the built-in server does when a player starts in it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "live/RtmpBuffers.h"
#include "live/rtmp/RtmpStoredRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(stLiveBitField) + 4) return 0;
  stLiveBitField head;
  std::memcpy(&head, data, sizeof head);
  data += sizeof head;
  size -= sizeof head;
  const uint16_t blockKB = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint16_t pieceKB = static_cast<uint16_t>(data[2] | data[3] << 8);
  data += 4;
  size -= 4;
  CRtmpBuffers relay(nullptr, 5000);
  relay.SetLiveSessionInfo(80, 300, 8, 1, (blockKB & 0x8000) != 0, true);
  stLiveDataID id{1, blockKB, pieceKB, 0};
  relay.SetLiveDataIDInfo(&id);
  const uint32_t listLen = static_cast<uint32_t>(size / 2);
  // Lengths stay below 64 KiB (the store's handling of longer ones is tested elsewhere):
  // each announced block is allocated and copied, which would make every input slow.
  std::vector<uint8_t> list(data, data + listLen);
  for (size_t i = 2; i < list.size(); i += 3) list[i] &= 0xC0;
  LiveBitSet have;
  relay.ImportBitField(head, list.data(), listLen, have);
  relay.CheckUnHaveBitField(head.llStartID, listLen / 3, have);
  // The rest: announcements of 12 bytes (id, length with the key frame bit).
  const uint8_t* rest = data + listLen;
  size_t left = size - listLen;
  for (; left >= 12; rest += 12, left -= 12) {
    uint64_t bid;
    uint32_t len;
    std::memcpy(&bid, rest, 8);
    std::memcpy(&len, rest + 8, 4);
    if (len & 0x40000000) {
      relay.PeerUnHaveNotify(bid);
    } else {
      relay.PeerHaveNotify(bid, len & 0xFFFF, (len >> 31) != 0);
    }
  }
  // Two blocks at most (besides metadata and header): a task takes up to 4 MiB.
  LiveReqBlockMap tasks;
  relay.GetReqBlockTask(tasks, 0, 2);
  for (auto& [bid, task] : tasks) {
    if (task.pBlock) {
      const uint32_t n = task.pBlock->Length() < size ? task.pBlock->Length() : static_cast<uint32_t>(size);
      if (n) std::memcpy(task.pBlock->Data(), data, n);
      RtmpStoredMessage first{};
      WalkStoredMessages(task.pBlock->Data(), task.pBlock->Length(), 4096, [&](const RtmpStoredMessage& m) {
        first = m;
        return !m.IsVideoKeyFrame();
      });
    }
    relay.FinishReqBlock(bid, &task);
  }
  const uint8_t* p = nullptr;
  for (uint16_t piece = 0; piece < 4; ++piece) {
    relay.ReadPieceData(p, 0, piece);
    relay.ReadPieceData(p, 5, piece);
    relay.ReadPieceData(p, head.llStartID, piece);
  }
  uint64_t start = 0;
  uint8_t out[3 * 64];
  uint32_t cap = sizeof out;
  relay.ExportBitField(start, out, cap);
  uint64_t cursor = 0;
  uint32_t n = 0;
  relay.ReadBlockData(cursor, p, n);
  uint64_t bi;
  uint16_t ex, keep;
  relay.GetBaseIndexInfo(bi, ex, keep);
  return 0;
}
