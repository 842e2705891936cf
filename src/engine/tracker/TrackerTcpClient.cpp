// CTrackerTcpClient: the tracker session's packets over TCP, with the port-80 fallback.
#include "engine/tracker/TrackerTcpClient.h"

#include <arpa/inet.h>
#include <errno.h>

#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/tracker/ITrackerHost.h"
#include "engine/tracker/TrackerPacket.h"
#include "engine/tracker/TrackerSession.h"
#include "engine/wire/DynRandomHeader.h"
#include "engine/wire/ZrsEnvelope.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

// Puts an 8-byte frame head before each enveloped record, queues it and writes the queue in order
// over a non-blocking socket; what arrives is cut back into frames, opened and handed to the
// session or its host. Connect2Tracker comes first, OnConnect then reports the outcome and starts
// OnSend, and later records join through AddTrackerSendNode. Sent records stay in m_queSend until
// destruction, because announce replies are matched to them by transaction id. After OnClose the
// object takes no further records.
CTrackerTcpClient::CTrackerTcpClient(CTrackerSession* session, bool port80Allowed)
    : m_pSession(session), m_bPort80Allowed(port80Allowed), m_dwCreateTick(GetTickCount()) {}

// The queue owns its records, sent or not, and they go back to the session's pool here, so a
// non-null session must still be alive at this point.
CTrackerTcpClient::~CTrackerTcpClient() {
  Close();
  for (stZRS_UDP_PACKET* rec : m_queSend) {
    if (m_pSession) m_pSession->RecycleRecord(rec);
    else delete rec;
  }
}

// Looks at queued records whether sent or not. As closing leaves the queue in place, the answer
// still holds after the connection is lost.
bool CTrackerTcpClient::CarriesLogon() const {
  if (m_bLogonAnswered) return false;
  for (const stZRS_UDP_PACKET* rec : m_queSend)
    if (rec->nType == ZRS_ACT_LOGON && (rec->dwFlags & 1u)) return true;
  return false;
}

// The length written counts the head itself: a 100-byte packet becomes 108 bytes, with 108 in
// bytes 0-3 and 1 in bytes 4-7. A record that is empty or has no room for the head is refused
// unchanged.
bool CTrackerTcpClient::Frame(stZRS_UDP_PACKET* rec) {
  // The packet moves 8 bytes on inside its buffer, behind its length and the word 1.
  if (rec->nLen <= 0 || rec->pData + kFrameHead + rec->nLen > rec->buf + sizeof(rec->buf)) return false;
  std::memmove(rec->pData + kFrameHead, rec->pData, static_cast<size_t>(rec->nLen));
  rec->nLen += kFrameHead;
  PutBE32(rec->pData, static_cast<uint32_t>(rec->nLen));
  PutBE32(rec->pData + 4, 1);
  rec->nSentBytes = 0;
  return true;
}

// m_strPeerAddr must be set before this call. True means only that the connect is under way;
// OnConnect brings the result.
bool CTrackerTcpClient::StartConnect(unsigned short port) {
  if (Create(0, SOCK_STREAM, nullptr) != 0) return false;
  m_nState = TRACKER_TCP_CONNECTING;
  const int r = Connect(m_strPeerAddr.c_str(), port);
  if (r == 0 || errno == EINPROGRESS) return true;
  // Refused at once: handled like a failed connect on the next turn.
  return false;
}

bool CTrackerTcpClient::Connect2Tracker(stZRS_UDP_PACKET* rec, bool b, bool toLogonTracker, unsigned short port) {
  if (!rec || m_nState != TRACKER_TCP_CLOSED || m_bClosed) return false;
  char ip[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &rec->addr.sin_addr, ip, sizeof ip)) return false;
  if (!Frame(rec)) return false;
  m_bFlag = b;
  m_bToLogonTracker = toLogonTracker;
  m_strPeerAddr = ip;
  // The record is queued only once a connect has started, so on failure the caller is its sole
  // owner.
  if (!StartConnect(port ? port : CTrackerSession::GetTrackerTcpPort())) {
    if (m_bPort80Allowed && !m_bOnPort80) {
      Close();
      m_bOnPort80 = true;
      if (StartConnect(m_pSession->GetFallbackPort())) {
        m_queSend.push_back(rec);
        return true;
      }
    }
    Close();
    m_nState = TRACKER_TCP_CLOSED;
    // Give the caller back its record as it was.
    rec->nLen -= kFrameHead;
    // nLen was reduced first, so exactly the original packet bytes move back over the head.
    std::memmove(rec->pData, rec->pData + kFrameHead, static_cast<size_t>(rec->nLen));
    return false;
  }
  m_queSend.push_back(rec);
  return true;
}

bool CTrackerTcpClient::AddTrackerSendNode(stZRS_UDP_PACKET* rec) {
  if (!rec || m_nState == TRACKER_TCP_CLOSED || m_bClosed) return false;
  if (!Frame(rec)) return false;
  m_queSend.push_back(rec);
  // While still connecting, the record just waits in the queue, and OnConnect sends it. Even if
  // this send closes the connection, the record stays owned by the queue, hence true.
  if (m_nState == TRACKER_TCP_CONNECTED) OnSend(0);
  return true;
}

bool CTrackerTcpClient::FindFileSession(int action, uint32_t tid, int& event, uint8_t hash20[20], uint32_t& flags) {
  for (const stZRS_UDP_PACKET* rec : m_queSend) {
    // A request not yet fully written cannot have been answered.
    if (rec->nSentBytes < rec->nLen) continue;
    // The subtraction is unsigned: an announce with id 100 matches replies 100 to 107, while 99
    // wraps to a huge value and fails. The range also works where ids wrap past zero.
    const bool match = rec->dwTransID == tid ||
                       (action == ZRS_ACT_ANNOUNCE && rec->nType == ZRS_ACT_ANNOUNCE && tid - rec->dwTransID < 8);
    if (!match) continue;
    event = rec->nEvent;
    flags = rec->dwFlags & 0x3Fu;
    std::memcpy(hash20, rec->hash, 20);
    return true;
  }
  return false;
}

void CTrackerTcpClient::BuildPreamble() {
  // Leaves room for the header in front of the text. The 12 characters are followed by 8 zero
  // bytes, which are sent too.
  uint8_t text[ZRS_HEADER_LEN + kPreambleLen] = {};
  static const char kText[] = "GET /TRACKER";
  std::memcpy(text + ZRS_HEADER_LEN, kText, sizeof kText - 1);
  m_nPreambleSent = 0;
  ITrackerHost* host = m_pSession->GetHost();
  if (host->IsHeaderCryptOn()) {
    uint8_t header[ZRS_HEADER_LEN];
    host->GetPacketHeader(header);
    m_vecPreamble.assign(text, text + ZrsSealWithHeader(text, kPreambleLen, header));
  } else {
    m_vecPreamble.assign(text + ZRS_HEADER_LEN, text + ZRS_HEADER_LEN + kPreambleLen);
  }
}

int CTrackerTcpClient::OnConnect(int nErrorCode) {
  CAutoRefBase_PTR hold(this);
  if (nErrorCode) {
    // m_bOnPort80 allows a single fallback. If that connect starts, the queue is kept untouched
    // and a second OnConnect call reports its result.
    if (m_bPort80Allowed && !m_bOnPort80) {
      Close();
      m_bOnPort80 = true;
      if (StartConnect(m_pSession->GetFallbackPort())) return 0;
    }
    OnClose(nErrorCode);
    return 0;
  }
  m_nState = TRACKER_TCP_CONNECTED;
  if (m_bOnPort80) BuildPreamble();
  OnSend(0);
  return 0;
}

int CTrackerTcpClient::OnSend(int) {
  if (m_nState != TRACKER_TCP_CONNECTED) return 0;
  // The preamble must go out whole before the first frame. On the tracker's own port it is empty
  // and the loop is skipped.
  while (m_nPreambleSent < m_vecPreamble.size()) {
    const ssize_t n = Send(m_vecPreamble.data() + m_nPreambleSent, m_vecPreamble.size() - m_nPreambleSent);
    if (n > 0) {
      m_nPreambleSent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS)) {
      EnableOnSendCallBack(true);
      return 0;
    }
    OnClose(errno);
    return 0;
  }
  // Finished records fall through the inner loop, so each call resumes at the first unsent byte.
  // If 60 of 108 bytes were taken, the next call starts at byte 60, and no later record can cut
  // into the frame.
  for (stZRS_UDP_PACKET* rec : m_queSend) {
    while (rec->nSentBytes < rec->nLen) {
      const ssize_t n = Send(rec->pData + rec->nSentBytes, static_cast<size_t>(rec->nLen - rec->nSentBytes));
      if (n > 0) {
        rec->nSentBytes += static_cast<int32_t>(n);
        if (rec->nSentBytes < rec->nLen) {
          EnableOnSendCallBack(true);
          return 0;
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS)) {
        EnableOnSendCallBack(true);
        return 0;
      }
      OnClose(errno);
      return 0;
    }
  }
  // Everything is written; a callback left on would keep firing while the socket is writable.
  EnableOnSendCallBack(false);
  return 0;
}

int CTrackerTcpClient::OnReceive(int) {
  CAutoRefBase_PTR hold(this);
  if (m_nState != TRACKER_TCP_CONNECTED) return 0;
  // New bytes are added behind an unfinished frame left by the previous read.
  const ssize_t n = Receive(m_RecvBuf + m_nRecvLen, static_cast<size_t>(kRecvBufLen - m_nRecvLen));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS)) return 0;
  if (n <= 0) {
    OnClose(n < 0 ? errno : 0);
    return 0;
  }
  m_nRecvLen += static_cast<int>(n);
  ProcessBuffer();
  return 0;
}

void CTrackerTcpClient::ProcessBuffer() {
  const CZrIdea& cipher = m_pSession->GetHost()->GetDefaultCipher();
  const int taken = ZrsTakeTcpFrames(m_RecvBuf, m_nRecvLen, kRecvBufLen, [&](uint8_t* frame, int frameLen) {
    // The handler of an earlier frame in the same batch may have closed the connection; the
    // remaining frames are then dropped.
    if (m_bClosed) return;
    // Deciphered in place: the frame is consumed and never read again.
    uint8_t* pkt = frame + kFrameHead;
    int off = 0;
    const int bodyLen = ZrsOpenEnvelope(pkt, frameLen - kFrameHead, cipher, off);
    if (bodyLen > 0) ProcessTcpPacket(pkt + off, bodyLen);
  });
  if (m_bClosed) return;
  if (taken < 0) {
    // A frame length that cannot be right: the stream cannot be resynchronised.
    OnClose(0);
    return;
  }
  if (taken > 0) {
    // Moves the start of an incomplete frame to the front: with 150 bytes held and 108 taken, 42
    // remain for the next read to complete.
    std::memmove(m_RecvBuf, m_RecvBuf + taken, static_cast<size_t>(m_nRecvLen - taken));
    m_nRecvLen -= taken;
  }
}

void CTrackerTcpClient::ProcessTcpPacket(const uint8_t* body, int len) {
  if (m_bReportsOnly) return;
  ZrsHead h;
  if (!ZrsParseHead(body, len, h)) return;
  ITrackerHost* host = m_pSession->GetHost();
  switch (h.action) {
    case ZRS_ACT_ANNOUNCE: {
      int event = 0;
      uint32_t flags = 0;
      uint8_t hash[20];
      // The hash, event and flags come from the matching request, not from the reply. A reply
      // without a fully sent announce of event 2 is dropped.
      if (!FindFileSession(ZRS_ACT_ANNOUNCE, h.tid, event, hash, flags) || event != 2) return;
      ZrsAnnounceReply r;
      if (!ZrsParseAnnounceReply(body, len, r)) return;
      if (CTrackerSession::IsLiveSession(hash)) {
        if (r.offsetForm && (r.flags & ZRS_ANNOUNCE_FLAG_LIVE_TRACKERS))
          m_pSession->OnTcpLiveTrackerList(hash, body, len, flags);
        else host->DeliverLiveTcpReply(hash, body, len);
      } else {
        host->DeliverFilmTcpReply(hash, body, len);
      }
      return;
    }
    case ZRS_ACT_LOGON: {
      ZrsLogonReply reply;
      if (!ZrsParseLogonReply(body, len, reply)) return;
      // Set only after the reply parsed, so a malformed one leaves CarriesLogon true.
      m_bLogonAnswered = true;
      m_pSession->OnTcpLogonReply(reply);
      return;
    }
    case ZRS_ACT_KEEPALIVE:
      if (len >= ZRS_KEEPALIVE_REPLY_MIN_LEN) m_pSession->OnTcpKeepAliveReply(GetBE32(body + 20));
      return;
    case ZRS_ACT_RELAY_MSG: {
      ZrsPeerMsg m;
      if (!ZrsParsePeerMsg(body, len, m)) return;  // a relay with a short body
      // The negotiation reads the body from byte 8 of a frame: give it one without the header.
      std::vector<uint8_t> frame(static_cast<size_t>(kFrameHead + len));
      PutBE32(frame.data(), static_cast<uint32_t>(frame.size()));
      PutBE32(frame.data() + 4, 1);
      std::memcpy(frame.data() + kFrameHead, body, static_cast<size_t>(len));
      host->OnTcpRelayFrame(frame.data(), static_cast<int>(frame.size()));
      return;
    }
    default: return;
  }
}

// m_bClosed is never reset, so Connect2Tracker and AddTrackerSendNode refuse from here on.
int CTrackerTcpClient::OnClose(int) {
  Close();
  m_nState = TRACKER_TCP_CLOSED;
  m_bClosed = true;
  return 0;
}
