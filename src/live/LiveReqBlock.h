// _stREQ_BLOCK_INFO: one block a relay channel is fetching from its peers, piece by piece: the
// piece states, the block buffer being filled, and the channel's map of these tasks by block id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "live/LiveBlock.h"

// State of one piece of a fetch task.
enum : uint16_t {
  kLivePieceNotRequested = 0,
  kLivePieceRequested = 1,
  kLivePieceReceived = 2,
};

struct _stPieceState {
  uint16_t nState;             // kLivePiece...
  uint16_t nMyRequests;        // my requests for this piece now out to peers
  uint32_t dwLastRequestTick;  // channel tick (low 32 bits) of the last request
};
static_assert(sizeof(_stPieceState) == 8, "sizeof(_stPieceState) == 8");

struct _stREQ_BLOCK_INFO {
  uint32_t dwCreated = 0;       // channel time in seconds when the task was made
  uint16_t nPieceCount = 0;     // (length - 1) / piece size + 1; 1 for a block of length 0
  uint16_t nRecvCount = 0;      // pieces received so far
  uint32_t nOutstanding = 0;    // piece requests out to peers
  uint32_t nLastPieceSize = 0;  // length - (piece count - 1) x piece size
  std::unique_ptr<_stPieceState[]> pPieceStates;
  // Capacity max(length, block size); its length preset to the block length and its key
  // frame flag to the announcement's.
  std::unique_ptr<CLiveBlock> pBlock;
};

using LiveReqBlockMap = std::map<uint64_t, _stREQ_BLOCK_INFO>;
