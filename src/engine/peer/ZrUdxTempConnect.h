// CZrUdxTempConnect: a reliable-UDP stream a peer opened, parked until its first bytes show what
// it speaks (live handshake, plain or enciphered peer handshake) and the work thread hands it on.
#pragma once

#include <cstdint>
#include <vector>

#include "port/PortLock.h"
#include "port/RefBase.h"
#include "udx/IZrUdxConnect.h"

class CEngineContext;
class CZrUdxTempConnect : public IZrUdxConnectSink {
 public:
  static constexpr uint32_t kInitialCapacity = 2048;

  CZrUdxTempConnect(CEngineContext& ctx, IZrUdxConnect* pConn, bool bEncrypted);
  virtual ~CZrUdxTempConnect();

  // ---- stream callbacks (transport threads) ----
  int OnUdxConnect(int, IUdxPacket*) override { return 0; }
  int OnUdxReceive(IUdxPacket* packet) override;
  int OnUdxReceiveMsg(IUdxPacket*) override { return 0; }
  void OnUdxSend(int) override {}
  void OnUdxClose(int error) override;

  // Bytes that came with the stream's opening.
  void AttachInitData(const uint8_t* pData, uint32_t len);

  // Work thread, under the manager sink's lock. The stream's fate on this turn.
  enum class Turn { kWait, kTimedOut, kHandOver, kClosed };
  Turn Examine(uint64_t nowMs, uint64_t silentLimitMs);
  // Calls take(conn, bytes, len, encrypted) with the bytes received so far while no further
  // bytes can arrive here, so nothing is lost between the snapshot and the taker's own sink.
  // Marks the connection closed; the result is take's. When taken, taken(*this) runs next, still
  // under the lock (it names the sink that late callbacks are passed on to).
  template <typename Take, typename Taken>
  bool HandOver(Take&& take, Taken&& taken) {
    CAutoPortLock_PTR g(&m_lock);
    m_bClosed = true;
    const bool ok = take(m_pConn, m_buf.data(), static_cast<int>(m_buf.size()), m_bEncrypted);
    if (ok) taken(*this);
    return ok;
  }
  // A callback that was already under way when the stream changed hands is passed on to pSink
  // (kept alive by pKeep, released with this object). Call under HandOver.
  void SetForward(IZrUdxConnectSink* pSink, CRefBase* pKeep);
  // Destroys the stream (silent too long or shut down) and marks the connection closed.
  void DestroyStream();

  IZrUdxConnect* GetConnect() const { return m_pConn; }
  bool IsClosed();
  uint32_t GetLength();
  bool IsEncrypted() const { return m_bEncrypted; }
  // Copy of the received bytes (tests).
  std::vector<uint8_t> GetBytes();

 private:
  void Append(const uint8_t* pData, uint32_t len);
  // Deciphers an enciphered peer handshake at the front, once 68 bytes are there.
  void Recognise();

  CPortLock m_lock;  // guards everything below against the transport's threads
  CEngineContext& m_ctx;
  IZrUdxConnect* m_pConn;
  std::vector<uint8_t> m_buf;
  bool m_bClosed = false;
  IZrUdxConnectSink* m_pForward = nullptr;
  CRefBase* m_pForwardKeep = nullptr;
  bool m_bRecognised = false;
  const bool m_bEncrypted;
  const uint64_t m_u64Created;
};
