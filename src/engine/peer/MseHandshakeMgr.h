// CMSEHandshakeMgr: the stream-encryption exchanges of accepted TCP links, run on the work
// thread's socket loop as the receiver, each handed to peer admission once done or closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/peer/MseCiphers.h"
#include "engine/peer/MseHandshake.h"
#include "port/PortSocket.h"

class CEngineContext;
class CMSEHandshakeMgr;

// One accepted link while its exchange runs: it owns the descriptor until the hand-over.
class CMseAcceptLink : public CPortSocket {
 public:
  static constexpr uint32_t kBufLen = 6144;

  CMseAcceptLink(CMSEHandshakeMgr* pMgr, const uint8_t* ownPeerId20);
  int OnReceive(int nErrorCode) override;
  int OnSend(int nErrorCode) override;
  int OnClose(int nErrorCode) override;

  // Adopts the descriptor on the calling thread with the bytes the listener read. False
  // when the descriptor cannot be attached (it is then closed).
  bool Begin(int fd, const uint8_t* data, uint32_t len);
  uint64_t GetCreateTick() const { return m_u64Created; }
  const CMSEHandshake& Handshake() const { return m_hs; }

 private:
  // Runs the exchange over what is buffered, sends its answers, hands the link over when
  // done. False when the link ended (and this object is gone).
  bool Drive();
  bool Flush();
  void HandOver();
  void End();

  CMSEHandshakeMgr* m_pMgr;
  CMSEHandshake m_hs;
  uint8_t m_RecvBuf[kBufLen];
  uint32_t m_nRecvLen = 0;
  uint8_t m_SendBuf[kBufLen];
  uint32_t m_nSendLen = 0;
  uint64_t m_u64Created;
};

class CMSEHandshakeMgr {
 public:
  // An accepted link must finish its exchange within this time.
  static constexpr uint32_t kHandshakeTimeoutMs = 30000;
  // Exchanges running at once; a new one beyond it ends the oldest.
  static constexpr size_t kMaxHandshakes = 64;
  // Where finished links go (peer admission's DoAcceptTcpConn by default): the descriptor,
  // the deciphered peer handshake and what followed, and the link's ciphers. The taker owns
  // the descriptor when it returns true; on false the manager closes it.
  using HandOver = std::function<bool(int fd, const uint8_t* data, int len, MSE_CIPHERS& ciphers)>;

  explicit CMSEHandshakeMgr(CEngineContext& ctx);
  CEngineContext& Context() const { return m_ctx; }
  ~CMSEHandshakeMgr();
  CMSEHandshakeMgr(const CMSEHandshakeMgr&) = delete;
  CMSEHandshakeMgr& operator=(const CMSEHandshakeMgr&) = delete;

  // An accepted link whose first bytes are no known handshake: a receiver exchange starts
  // on it (calling thread's socket loop). The manager owns the descriptor from here.
  bool OnAcceptMSEConnection(int fd, const uint8_t* data, int len);
  // Ends the exchanges that did not finish within the time-out.
  void CloseSilentHandshakes();
  // Ends every exchange (the work thread stops).
  void Destroy();
  size_t GetCount() const { return m_vecLinks.size(); }
  // The i-th running exchange (tests drive its socket callbacks by hand).
  CMseAcceptLink* GetLink(size_t i) const { return i < m_vecLinks.size() ? m_vecLinks[i] : nullptr; }
  void SetHandOver(HandOver h) { m_handOver = std::move(h); }

 private:
  friend class CMseAcceptLink;
  bool Deliver(int fd, const uint8_t* data, int len, MSE_CIPHERS& ciphers);
  // Takes the link out of the list; false when it was not there.
  bool Remove(CMseAcceptLink* pLink);

  CEngineContext& m_ctx;
  std::vector<CMseAcceptLink*> m_vecLinks;
  HandOver m_handOver;
};
