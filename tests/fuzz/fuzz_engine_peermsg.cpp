// Fuzz target: peer messages after the handshake, through the frame reader, every message
// reader, and a whole CPerson of a film session fed the bytes over a socket pair.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"

namespace {

// Each message goes through all the readers whatever its type, so a reader must itself refuse a
// message that is not its own.
void ReadEveryFrame(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    uint32_t total = 0;
    const PeerFrame f = PeekPeerFrame(data + at, size - at, &total);
    // Other results end the walk, as there is then no frame length to step over.
    if (f != PeerFrame::kMessage && f != PeerFrame::kKeepAlive) return;
    if (f == PeerFrame::kMessage) {
      const uint8_t* m = data + at;
      uint32_t v = 0, code = 0;
      PeerBlockRange r;
      PeerPieceView pv;
      PeerAddrRecord ar;
      PeerListRequest lr;
      std::vector<ZRS_PEER_ADDR_INFO> recs;
      (void)ReadPeerU32Msg(m, total, &v);
      (void)ReadPeerRequestMsg(m, total, r);
      // Reading the last byte makes a view that runs past the input show up as a bad read.
      if (ReadPeerPieceMsg(m, total, pv) && pv.length > 0) v += pv.data[pv.length - 1];
      (void)ReadPeerInfoMsg(m, total, ar);
      (void)ReadPeerListRequestMsg(m, total, lr);
      (void)ReadPeerListReplyMsg(m, total, recs);
      (void)ReadPeerStatusMsg(m, total, &code, recs);
    }
    // The total has to be above zero for keep-alives too, or the walk would stay on one frame.
    at += total;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadEveryFrame(data, size);

  // The same bytes from a connected, handshaken peer of a 9-block film held in full.
  CFakePeerSession session(9, 9 * 262144 - 1000);
  session.CompleteAll();
  CPeerSet set(GetEngineContext(), &session, nullptr, nullptr, nullptr);
  SocketPair sp;
  std::vector<uint8_t> id(20, 0);
  id[0] = 'v';
  id[1] = 'f';
  id[3] = 7;
  uint8_t hs[68];
  PEER_HANDSHAKE_FLAGS fl;
  fl.bHasHashList = true;
  BuildPeerHandshake(hs, true, fl, session.GetInfoHash(), id.data());
  auto* info = new ACCEPT_CONN_INFO;
  info->fd = sp.fd[0];
  std::memcpy(info->handshake, hs, 68);
  // Only the handshake is passed as already received; the input itself arrives through the socket.
  info->data.assign(hs, hs + 68);
  set.DoAcceptConn(info);
  delete info;
  // The set stays empty if the connection was refused.
  if (!set.Persons().empty()) {
    CPerson* p = set.Persons()[0];
    // The extra reference keeps the person valid while its own calls may drop it from the set.
    p->AddRef();
    size_t at = 0;
    // Connection and state are tested again for each piece, since handling the last one may have
    // closed the peer. 10000 bytes go in as 4096, 4096 and 1808, with the answers drained in
    // between so they cannot fill the socket pair.
    while (at < size && p->GetConnection() && p->GetState() <= CPerson::kStateConnected) {
      const size_t n = size - at < 4096 ? size - at : 4096;
      sp.WriteRaw(data + at, n);
      at += n;
      p->GetConnection()->OnReceive(0);
      (void)sp.ReadAll();
      p->UpdateFlow();
    }
    p->Release();
  }
  // Done by hand because locals go in reverse order: sp would be destroyed before set.
  set.CloseAll();
  GetEngineContext().Flow().Reset();
  return 0;
}
