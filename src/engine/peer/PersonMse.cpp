// CPerson's stream-encryption paths: the initiator exchange on a link we opened over TCP and
// the hand-over of an accepted link's ciphers to the connection.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/peer/Connection.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/MseCiphers.h"
#include "engine/peer/MseHandshake.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/Person.h"

namespace {
bool Trace() {
  static const bool s_on = std::getenv("VEXO_PEER_TRACE") != nullptr;
  return s_on;
}
}  // namespace

void CPerson::AttachMseCiphers(MSE_CIPHERS& ciphers) {
  if (!m_pConn) return;
  m_pConn->SetARC4Cryptor(ciphers.pEnc.release(), ciphers.pDec.release());
}

bool CPerson::ShouldStartMse() const {
  return m_ctx.m_bMseUse.load() && m_bStartedByUs && !m_bUdxLink && m_bCaps[5] && m_pConn &&
         !m_pConn->HasEncryptor() && Session() != nullptr;
}

void CPerson::StartMse() {
  IPeerSession* s = Session();
  uint8_t own[20];
  m_ctx.GetPeerID(reinterpret_cast<char*>(own));
  m_pMse = std::make_unique<CMSEHandshake>(CMSEHandshake::kInitiator, s->GetInfoHash(), own);
  m_nState = kStateMse;
  if (!m_pMse->Start()) {
    // The crypto library cannot run the exchange: the link goes on plain.
    if (Trace()) std::fprintf(stderr, "peer %u: stream encryption unavailable, plain link\n", m_nUID);
    m_pMse.reset();
    m_nState = kStateConnected;
    OnHandshakeSentTrio();
    return;
  }
  if (Trace()) std::fprintf(stderr, "peer %u: stream encryption started\n", m_nUID);
  std::vector<uint8_t> out;
  m_pMse->TakeOutput(out);
  SendDataWrapper(out.data(), static_cast<uint32_t>(out.size()));
}

int CPerson::OnMseReceive(CConnection* pConn) {
  CAutoRefBase_PTR hold(this);
  size_t used = 0;
  const CMSEHandshake::Result r = m_pMse->Process(pConn->GetData(), pConn->GetDataLength(), &used);
  if (used > 0) pConn->DiscardRecvBuf(static_cast<uint32_t>(used));
  std::vector<uint8_t> out;
  m_pMse->TakeOutput(out);
  if (!out.empty()) SendDataWrapper(out.data(), static_cast<uint32_t>(out.size()));
  if (pConn != m_pConn || pConn->GetOwner() != this) return 0;
  if (r == CMSEHandshake::kFailed) {
    if (Trace()) std::fprintf(stderr, "peer %u: stream encryption failed\n", m_nUID);
    m_pMse.reset();
    ProtocolError();
    return 0;
  }
  if (r != CMSEHandshake::kDone) return 0;
  // What follows in the buffer is already the peer's enciphered stream: the connection
  // deciphers it as the states are installed.
  ARC4Encryptor* enc = m_pMse->getAndResetEncryptor();
  ARC4Decryptor* dec = m_pMse->getAndResetDecryptor();
  m_pMse.reset();
  if (enc && dec) {
    pConn->SetARC4Cryptor(enc, dec);
  } else {
    delete enc;
    delete dec;
  }
  if (Trace()) std::fprintf(stderr, "peer %u: stream encryption done\n", m_nUID);
  m_nState = kStateConnected;
  OnHandshakeSentTrio();
  return pConn == m_pConn && pConn->GetDataLength() > 0 ? 1 : 0;
}
