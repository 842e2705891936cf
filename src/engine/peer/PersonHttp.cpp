// CPerson's HTTP mode: a seed server spoken to over HTTP ("/ss?cont=" byte ranges, "/ss?veri="
// block-hash list) or an HTTP source of a plain URL after a redirect. Requests merge the
// pieces asked for into ranges; answers (single ranges or multipart/byteranges) are cut into
// pieces that take the normal piece path.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "crypto/ZrIdea.h"
#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/core/PeerId.h"
#include "engine/peer/Connection.h"
#include "engine/peer/HttpReqHeaderMaker.h"
#include "engine/peer/HttpSourceState.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "port/PortStrptime.h"
#include "port/PortTick.h"

namespace {

constexpr uint64_t kBlockBytes = 262144;
bool Trace() {
  static const bool s_on = std::getenv("VEXO_PEER_TRACE") != nullptr;
  return s_on;
}

std::string AddressText(uint32_t ip, uint16_t port) {
  char buf[INET_ADDRSTRLEN] = {};
  const uint32_t be = htonl(ip);
  inet_ntop(AF_INET, &be, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(port);
}

// A host name or dotted address to an IPv4 address in host order; 0 when unknown.
uint32_t ResolveHost(const std::string& name) {
  in_addr a{};
  if (inet_pton(AF_INET, name.c_str(), &a) == 1) return ntohl(a.s_addr);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
  const uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return ip;
}

// The default key is the same for every engine.
void ServerTokenTransform(uint8_t* bytes, int len) {
  CZrIdea idea;
  idea.SetDefaultKey();
  idea.Idea_Encrypto(bytes, len);
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

void CPerson::EnterHttpMode() {
  m_nMode = kModeHttp;
  m_bUdxLink = false;
  if (!m_pHttp) m_pHttp = std::make_unique<HTTP_SOURCE_STATE>();
}

bool CPerson::IsHttpSource() const { return m_pHttp && m_pHttp->bHttpSource; }

bool CPerson::SetSPURL(const char* pUrl, const char* pUserAgent, bool bAlternative) {
  if (!pUrl) return false;
  EnterHttpMode();
  HTTP_SOURCE_STATE& h = *m_pHttp;
  std::string url = pUrl;
  std::string host, path;
  if (!url.empty() && url[0] == '/') {
    host = h.Host();  // a path alone: the same host
    path = url;
  } else {
    if (StartsWithNoCase(url, "http://")) url = url.substr(7);
    const size_t slash = url.find('/');
    host = url.substr(0, slash);
    path = slash == std::string::npos ? "/" : url.substr(slash);
  }
  for (const char* cut : {"?start=", "&start="}) {
    const size_t at = path.find(cut);
    if (at != std::string::npos) path.erase(at);
  }
  if (host.empty()) return false;
  uint16_t port = 80;
  const size_t colon = host.find(':');
  if (colon == std::string::npos) {
    host += ":80";
  } else {
    const long p = std::strtol(host.c_str() + colon + 1, nullptr, 10);
    if (p <= 0 || p > 65535) return false;
    port = static_cast<uint16_t>(p);
  }
  const uint32_t ip = ResolveHost(host.substr(0, host.find(':')));
  if (ip == 0) return false;
  h.bHttpSource = true;
  if (m_nUID == 0) {
    m_nUID = m_ctx.m_nNextHttpSourceUid.fetch_add(1);
    char id[20];
    ZrUID2BtPeerID(&m_ctx, m_nUID, 0x01000000u, "sp", '-', false, false, false, false, false, false, true, false, id);
    std::memcpy(m_PeerId, id, 20);
  }
  m_nNatType = 1;
  m_dwExternalIP = m_dwLocalIP = ip;
  m_wExternalPort = m_wLocalPort = port;
  m_bSameFirewall = false;
  const int slot = bAlternative ? 1 : 0;
  h.strHost[slot] = host;
  h.strPath[slot] = path;
  h.bAlternative = bAlternative;
  if (pUserAgent) h.strUserAgent = pUserAgent;
  return true;
}

void CPerson::OnHttpConnect() {
  IPeerSession* s = Session();
  HTTP_SOURCE_STATE& h = *m_pHttp;
  if (h.strHost[0].empty()) h.strHost[0] = AddressText(m_dwExternalIP, m_wExternalPort);
  h.ClearAnswer();
  h.ranges.clear();
  const bool unanswered = h.nRequests > h.nGoodResponses;  // on the connection before
  // A source that keeps closing without answering is asked one open range at a time.
  if (h.bHttpSource && ++h.nConnects > 2 && h.nGoodResponsesAll == 0) h.bKeepAlive = false;
  if (h.bHttpSource && (!h.bKeepAlive || unanswered)) {
    // Each answer may bring far more than was asked: a deep window keeps those bytes wanted.
    if (m_pSet && m_pSet->GetPersonCount() <= static_cast<size_t>(HTTP_SOURCE_STATE::kReconnectFewPeers))
      m_nDepth = HTTP_SOURCE_STATE::kReconnectDepthFewPeers;
    else if (h.nGoodResponsesAll == 1) m_nDepth = HTTP_SOURCE_STATE::kReconnectDepthAfterOne;
    else if (h.nGoodResponsesAll > 1)
      m_nDepth = static_cast<uint16_t>(std::min<int>(HTTP_SOURCE_STATE::kReconnectDepthFewPeers / h.nGoodResponsesAll,
                                                     HTTP_SOURCE_STATE::kSourceMinDepth));
    else m_nDepth = HTTP_SOURCE_STATE::kSourceMinDepth;  // no good answer yet: nothing to divide by
  }
  h.nRequests = h.nGoodResponses = 0;
  m_nState = kStateConnected;
  m_bHandshaken = true;
  if (Trace())
    std::fprintf(stderr, "peer %u: HTTP %s connected (%s)\n", m_nUID, h.bHttpSource ? "source" : "seed server",
                 h.Host().c_str());
  // The server holds every block.
  const uint32_t nBlocks = s->GetNumBlocks();
  if (m_vecBlockMap.size() != nBlocks) m_vecBlockMap.assign(nBlocks, kMapNone);
  for (uint32_t b = 0; b < nBlocks; ++b) {
    if (m_vecBlockMap[b] != kMapHave) {
      m_vecBlockMap[b] = kMapHave;
      s->AddBlockFame(b);
    }
  }
  m_bSeed = true;
  m_bResServer = true;
  m_bPeerChoking = false;
  m_bInterested = true;
  if (s->IsRunning() && !s->IsFinished()) s->ReportStatus("正在下载");
  if (h.bHttpSource) {
    // A plain URL has no block-hash list; requests still open go out again on this link.
    m_bHasHashList = false;
    const uint64_t now = GetTickCount64();
    for (size_t i = m_vecRequests.size(); i-- > 0;) {
      if (m_vecRequests[i].nBlock >= IPeerSession::kHashBlockBase) {
        Send_Cancel_Force(m_vecRequests[i].nBlock, m_vecRequests[i].nPiece);
        continue;
      }
      m_vecRequests[i].u64Tick = now;
      AddHttpRange(m_vecRequests[i].nBlock, m_vecRequests[i].nPiece);
    }
  } else {
    m_bHasHashList = true;
  }
  s->ReRankRarity();
  if (!m_bCounted) {
    m_bCounted = true;
    m_ctx.Flow().m_nTotalConnCount.fetch_add(1);
    m_ctx.Flow().m_nTotalResConnCount.fetch_add(1);
  }
  const int room = static_cast<int>(m_nDepth) - static_cast<int>(m_vecRequests.size());
  if (room > 0 && !s->IsFinished() && !s->IsFileComplete()) RequestPiecesWrapper(static_cast<uint32_t>(room));
  Send_HTTP_Request();
}

void CPerson::AddHttpRange(uint32_t nBlock, uint32_t nPiece) {
  IPeerSession* s = Session();
  HTTP_SOURCE_STATE& h = *m_pHttp;
  if (nBlock >= IPeerSession::kHashBlockBase) {
    // The whole list comes with one request.
    if (!h.bHttpSource && !h.bHashAsked) h.bHashPending = true;
    return;
  }
  const uint32_t size = s->GetPieceSize(nBlock, nPiece);
  if (size == 0) return;
  const uint64_t start = static_cast<uint64_t>(nBlock) * kBlockBytes + static_cast<uint64_t>(nPiece) * kPeerPieceSize;
  const std::pair<uint64_t, uint64_t> r(start, start + size - 1);
  h.ranges.insert(std::upper_bound(h.ranges.begin(), h.ranges.end(), r), r);
}

void CPerson::Send_HTTP_Request() {
  IPeerSession* s = Session();
  if (!m_pHttp || !s || !m_pConn || m_nState != kStateConnected) return;
  HTTP_SOURCE_STATE& h = *m_pHttp;
  // A seed server takes requests while others are answered, as deep as the pieces asked of it
  // go; an HTTP source one answer at a time.
  while (!(h.bHttpSource && !h.inFlight.empty()) && SendOneHttpRequest()) {
  }
}

bool CPerson::SendOneHttpRequest() {
  IPeerSession* s = Session();
  HTTP_SOURCE_STATE& h = *m_pHttp;
  CHttpReqHeaderMaker mk;
  mk.SetHost(h.Host());
  if (!h.strUserAgent.empty()) mk.SetUserAgent(h.strUserAgent);
  else if (!h.strServerToken.empty()) mk.SetUserAgent("Mozilla/5.0 (compatible; vexo_" + h.strServerToken + ")");
  HTTP_SOURCE_STATE::RequestKind kind;
  if (h.bHashPending && !h.bHttpSource) {
    mk.SetUrlFilePath(std::string("/ss?veri=") + s->GetHashText());
    kind = HTTP_SOURCE_STATE::kHashList;
    h.bHashPending = false;
    h.bHashAsked = true;
  } else {
    if (h.ranges.empty()) return false;
    // Neighbouring and overlapping ranges join.
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : h.ranges) {
      if (!merged.empty() && r.first <= merged.back().second + 1)
        merged.back().second = std::max(merged.back().second, r.second);
      else merged.push_back(r);
    }
    mk.SetUrlFilePath(h.bHttpSource ? h.Path() : std::string("/ss?cont=") + s->GetHashText());
    if (h.bKeepAlive) {
      for (const auto& r : merged) mk.AddRange(r.first, r.second);
    } else {
      mk.AddRange(merged.front().first, 0);
    }
    kind = HTTP_SOURCE_STATE::kFilmRanges;
    h.ranges.clear();
  }
  const std::string text = mk.MakeHttpHeader();
  m_pConn->SendData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), true);
  ++h.nRequests;
  h.inFlight.push_back(kind);
  return m_pConn != nullptr && m_nState == kStateConnected;
}

int CPerson::OnHttpReceive(CConnection* pConn) {
  IPeerSession* s = Session();
  HTTP_SOURCE_STATE& h = *m_pHttp;
  CAutoRefBase_PTR hold(this);
  if (!h.bInAnswer) return ReadHttpHead(pConn) > 0 ? 1 : 0;
  const uint32_t avail = pConn->GetDataLength();
  const uint64_t left = h.u64ContentLen - h.u64Consumed;
  const uint64_t pos = h.u64RangeStart + h.u64Consumed;
  const uint64_t blockIndex = pos / kBlockBytes;
  const uint32_t offset = static_cast<uint32_t>(pos % kBlockBytes);
  uint32_t size = 0;
  uint32_t block = 0;
  if (blockIndex < (h.bHashAnswer ? 16u : s->GetNumBlocks())) {
    block = h.bHashAnswer ? IPeerSession::kHashBlockBase + static_cast<uint32_t>(blockIndex)
                          : static_cast<uint32_t>(blockIndex);
    if (offset % kPeerPieceSize == 0 && s->IsBlockNumber(block)) size = s->GetPieceSize(block, offset / kPeerPieceSize);
  }
  if (size == 0 || size > left) {
    // Bytes that make no whole piece (outside the film, not on a piece boundary, or a
    // short end of the answer) are read past.
    uint64_t skip = left;
    if (size == 0 && offset % kPeerPieceSize != 0)
      skip = std::min<uint64_t>(left, kPeerPieceSize - offset % kPeerPieceSize);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(skip, avail));
    pConn->DiscardRecvBuf(n);
    h.u64Consumed += n;
  } else {
    if (avail < size) return 0;
    PeerPieceView v;
    v.block = block;
    v.offset = offset;
    v.data = pConn->GetData();
    v.length = size;
    TakePiece(v);
    if (pConn != m_pConn || pConn->GetOwner() != this || m_nState != kStateConnected) return 0;
    pConn->DiscardRecvBuf(size);
    h.u64Consumed += size;
  }
  if (h.u64Consumed >= h.u64ContentLen) {
    h.bInAnswer = false;
    if (h.strBoundary.empty()) {
      // A single-part answer ends here.
      if (!h.inFlight.empty()) h.inFlight.pop_front();
      Send_HTTP_Request();
    }
  }
  return pConn == m_pConn && pConn->GetDataLength() > 0 ? 1 : 0;
}

int CPerson::ReadHttpHead(CConnection* pConn) {
  IPeerSession* s = Session();
  HTTP_SOURCE_STATE& h = *m_pHttp;
  const uint8_t* d = pConn->GetData();
  uint32_t len = pConn->GetDataLength();
  if (!h.strBoundary.empty()) {
    // Between parts: blank lines, then the next part's header or the closing delimiter.
    uint32_t i = 0;
    while (i < len && (d[i] == '\r' || d[i] == '\n')) ++i;
    if (i > 0) {
      pConn->DiscardRecvBuf(i);
      return 1;
    }
    const std::string close = "--" + h.strBoundary + "--";
    if (len < close.size()) return 0;
    if (std::memcmp(d, close.data(), close.size()) == 0) {
      const void* eol = std::memchr(d + close.size(), '\n', len - close.size());
      if (!eol) return len > close.size() + 64 ? (ProtocolError(), -1) : 0;
      pConn->DiscardRecvBuf(static_cast<uint32_t>(static_cast<const uint8_t*>(eol) - d) + 1);
      h.strBoundary.clear();
      if (!h.inFlight.empty()) h.inFlight.pop_front();
      Send_HTTP_Request();
      return 1;
    }
  }
  // Between the parts of a multipart answer its boundary also ends a part header that lacks
  // the empty line after its range.
  h.parser.SetKnownBoundry(h.strBoundary, h.strBoundary);
  const long end = h.parser.IsHttpHeaderComplete(d, len);
  if (end == CHttpRspHeaderParser::kIncomplete) return 0;
  if (end == CHttpRspHeaderParser::kTooLong || h.parser.ParseBuffer(d, len, static_cast<size_t>(end)) == 0) {
    if (Trace()) std::fprintf(stderr, "peer %u: unreadable HTTP answer\n", m_nUID);
    ProtocolError();
    return -1;
  }
  const bool partHeader = !h.strBoundary.empty();
  if (partHeader == h.parser.IsFullHTTPHeader() || (!partHeader && h.inFlight.empty())) {
    // A status line where a part was due, a part where an answer was due, or an answer to
    // nothing asked.
    ProtocolError();
    return -1;
  }
  const int status = h.parser.GetStatus();
  if (!partHeader) {
    if (status == 301 || status == 302) {
      std::string location = h.parser.GetAttrValue("Location");
      pConn->DiscardRecvBuf(static_cast<uint32_t>(end));
      OnHttpRedirect(location);
      return -1;
    }
    if (status != 200 && status != 206) {
      if (Trace()) std::fprintf(stderr, "peer %u: HTTP status %d, dropped\n", m_nUID, status);
      ProtocolError();
      return -1;
    }
    if (++h.nGoodResponses == 1) h.bKeepAlive = h.parser.IsConnectionKeepAlive();
    ++h.nGoodResponsesAll;
    h.nRedirects = 0;
    h.nConnects = 0;
    const std::string token = h.parser.GetVEXOSecret(&ServerTokenTransform);
    if (!token.empty()) h.strServerToken = token;
    h.bHashAnswer = h.inFlight.front() == HTTP_SOURCE_STATE::kHashList;
    if (!h.bHashAnswer && s->GetModifyTime() == 0) TakeLastModified(h.parser.GetLastModify());
  }
  pConn->DiscardRecvBuf(static_cast<uint32_t>(end));
  if (!partHeader && h.parser.IsHaveMultiPart()) {
    h.strBoundary = h.parser.GetBoundryValue();
    if (h.strBoundary.empty()) {
      ProtocolError();
      return -1;
    }
    return 1;
  }
  uint64_t start = 0, last = 0, total = 0;
  const uint64_t n = h.parser.GetContentRange(start, last, total);
  // The film's size is fixed by its link: a larger total is not taken, and a range outside
  // the film is refused.
  if (!h.bHashAnswer && n > 0 && start + n > s->GetFileSize()) {
    if (Trace())
      std::fprintf(stderr, "peer %u: HTTP range %llu+%llu outside the film\n", m_nUID,
                   static_cast<unsigned long long>(start), static_cast<unsigned long long>(n));
    ProtocolError();
    return -1;
  }
  h.u64RangeStart = start;
  h.u64ContentLen = n;
  h.u64Consumed = 0;
  h.bInAnswer = n > 0;
  if (n == 0 && !partHeader) {
    h.inFlight.pop_front();
    Send_HTTP_Request();
  }
  return 1;
}

void CPerson::TakeLastModified(const std::string& text) {
  if (text.empty()) return;
  tm t{};
  const char* end = PortStrptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
  if (!end) return;
  const time_t v = timegm(&t);  // the text is GMT
  if (v > 0) Session()->SetModifyTime(static_cast<int64_t>(v));
}

void CPerson::OnHttpRedirect(const std::string& location) {
  HTTP_SOURCE_STATE& h = *m_pHttp;
  if (++h.nRedirects > HTTP_SOURCE_STATE::kMaxRedirects ||
      (!location.empty() && !SetSPURL(location.c_str(), nullptr, true))) {
    if (Trace()) std::fprintf(stderr, "peer %u: HTTP redirect not followed (%s)\n", m_nUID, location.c_str());
    ProtocolError();
    return;
  }
  if (Trace()) std::fprintf(stderr, "peer %u: HTTP redirect to %s\n", m_nUID, location.c_str());
  // A fresh link to the new address; requests still open go out again once it is up.
  ResetHttpLink();
  if (!MakeConnection2Peer("tcp", false) && m_pSet) m_pSet->DestroyPersonDelay(this);
}

void CPerson::ResetHttpLink() {
  m_pConn->Close();
  m_pConn->DiscardRecvBuf(m_pConn->GetDataLength());
  m_pConn->DiscardSendBuf(m_pConn->GetSendLength());
  m_pHttp->ClearAnswer();
  m_pHttp->ranges.clear();
  m_bHandshaken = false;
  m_nState = kStateIdle;
}

void CPerson::ReconnectHttpSourceIfDue() {
  if (!IsHttpSource() || m_nState != kStateIdle || GetTickCount64() < m_pHttp->u64ReconnectTick) return;
  if (Trace()) std::fprintf(stderr, "peer %u: HTTP source connects again\n", m_nUID);
  if (!MakeConnection2Peer("tcp", false) && m_pSet) m_pSet->DestroyPersonDelay(this);
}
