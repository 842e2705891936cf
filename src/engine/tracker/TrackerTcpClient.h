// CTrackerTcpClient: carries the tracker session's enveloped packets over one TCP connection
// (to the tracker's port, else to port 80 behind a preamble) and hands the replies back.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "port/PortSocket.h"
#include "port/RefBase.h"

class CTrackerSession;
struct stZRS_UDP_PACKET;

// Connection states.
enum : int {
  TRACKER_TCP_CLOSED = 0,
  TRACKER_TCP_CONNECTING = 1,
  TRACKER_TCP_CONNECTED = 2,
};

class CTrackerTcpClient : public CPortSocket, public CRefBase {
 public:
  static constexpr int kRecvBufLen = 2048;
  static constexpr int kFrameHead = 8;
  static constexpr int kPreambleLen = 20;

  // port80Allowed: a failed connect to the tracker's port is tried again on the fallback port.
  CTrackerTcpClient(CTrackerSession* session, bool port80Allowed);

  // Takes rec as the first packet and starts connecting to its destination on port (host
  // order; 0 = the tracker port). False when already connecting or connected, or when the
  // connect cannot start (rec is then still the caller's).
  bool Connect2Tracker(stZRS_UDP_PACKET* rec, bool b, bool toLogonTracker, unsigned short port);
  // Queues one more packet; false (rec stays the caller's) when the connection is closed.
  bool AddTrackerSendNode(stZRS_UDP_PACKET* rec);
  // A fully sent request whose id is tid (for announces: one of the 8 ids from its own).
  bool FindFileSession(int action, uint32_t tid, int& event, uint8_t hash20[20], uint32_t& flags);

  int OnConnect(int nErrorCode) override;
  int OnReceive(int nErrorCode) override;
  int OnSend(int nErrorCode) override;
  int OnClose(int nErrorCode) override;

  int GetState() const { return m_nState; }
  bool IsClosed() const { return m_bClosed; }
  bool IsPort80Allowed() const { return m_bPort80Allowed; }
  bool IsOnPort80() const { return m_bOnPort80; }
  uint32_t GetCreateTick() const { return m_dwCreateTick; }
  const std::string& GetPeerAddr() const { return m_strPeerAddr; }
  // The connection carries the logon of Login and no logon reply came on it.
  bool CarriesLogon() const;
  // A link to the statistics server: it carries reports, and nothing that arrives on it
  // (logon, keep-alive, announce or relay replies) is taken.
  void SetReportsOnly() { m_bReportsOnly = true; }

 protected:
  ~CTrackerTcpClient() override;

 private:
  bool Frame(stZRS_UDP_PACKET* rec);
  bool StartConnect(unsigned short port);
  void BuildPreamble();
  void ProcessBuffer();
  void ProcessTcpPacket(const uint8_t* body, int len);

  CTrackerSession* m_pSession;
  int m_nState = TRACKER_TCP_CLOSED;
  bool m_bPort80Allowed;
  bool m_bOnPort80 = false;
  bool m_bToLogonTracker = false;
  bool m_bFlag = false;
  bool m_bClosed = false;
  bool m_bLogonAnswered = false;
  bool m_bReportsOnly = false;
  uint32_t m_dwCreateTick;
  std::string m_strPeerAddr;
  std::deque<stZRS_UDP_PACKET*> m_queSend;
  std::vector<uint8_t> m_vecPreamble;
  size_t m_nPreambleSent = 0;
  uint8_t m_RecvBuf[kRecvBufLen];
  int m_nRecvLen = 0;
};
