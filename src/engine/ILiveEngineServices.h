// ILiveEngineServices: what live channels use of the running engine (its own addresses and
// switches, the reliable-UDP manager, the tracker's negotiation relay and announces, peer ids,
// the TCP connect throttle, the byte budgets) and the records the engine posts to channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class IUdxPacket;
class IZrUdxConnect;
class IZrUdxConnectSink;
struct stZRS_UDP_PACKET;

// A negotiation request relayed by the tracker (message 1825; the live thread frees it).
// Addresses in host order.
struct LIVE_DOWNLOAD_REQ {
  uint32_t nUID = 0;
  uint32_t nNatType = 0;
  uint32_t dwExternalIP = 0, dwLocalIP = 0;
  uint16_t wExternalPort = 0, wLocalPort = 0;
  char szHashText[36] = {};
  uint8_t infoHash[20] = {};
  uint8_t peerId[20] = {};    // byte 15 bit 5: the requester reads the peer-list answer
  bool bReconnectAllowed = false;
  char szClientCode[3] = {};  // the requester's vendor code text
  char szTransport[9] = {};   // "udx", "tcp", "udp" or empty
  bool bNegotiationBarred = false;
};

// The engine's side, registered by EngineStart (a null object answers "offline" until then:
// zero addresses, switches off, no transport, sends refused). Callable from any thread.
class ILiveEngineServices {
 public:
  // ---- Own identity (IPv4 in host order) ----
  virtual uint32_t GetUID() = 0;
  virtual void GetPeerID(uint8_t out20[20]) = 0;
  virtual int GetNatType() = 0;
  virtual uint32_t GetExternalIP() = 0;
  virtual uint32_t GetLocalIP() = 0;
  virtual uint16_t GetExternalPort() = 0;
  virtual uint16_t GetLocalPort() = 0;
  // A bind address is configured: live channels run in server mode.
  virtual bool IsServerMode() = 0;

  // ---- Switches and settings ----
  virtual bool IsUdxEncryptOn() = 0;  // both reliable-UDP encryption switches (support and use)
  virtual bool IsUdxUseOn() = 0;
  virtual bool IsTcpFirstOn() = 0;
  // Whether TCP links may be opened at all: not for an engine whose UDP endpoint lives on an
  // in-process network (its peers link over reliable-UDP streams only).
  virtual bool CanUseTcp() { return true; }
  virtual bool IsSlowPeerCheckOn() = 0;
  virtual bool IsConnectResServersAtOnceOn() = 0;
  virtual int GetUdxSendWindow() = 0;       // strategy.cfg [udx] defsndwnd
  virtual int GetUdxControlMethod() = 0;    // strategy.cfg [udx] defcongmethod
  virtual int GetAnnounceIntervalSeconds() = 0;
  virtual bool IsHaveTrackerList() = 0;

  // ---- Reliable-UDP transport ----
  // A new stream with the sink set; null while the transport is not running.
  virtual IZrUdxConnect* CreateUdxConnect(IZrUdxConnectSink* pSink, bool bEncrypted) = 0;
  // Gives received packets back to the transport's pool (the vector is emptied).
  virtual void AddUdxPacketPool(std::vector<IUdxPacket*>& packets) = 0;
  // Destroys a refused accepted stream later, off the caller's stack.
  virtual void AddDelayDestroyUdxConn(IZrUdxConnect* pConn) = 0;
  // Gives a tracker reply record back to the UDP receive thread's pool.
  virtual void AddZrsUdpMemBuf(stZRS_UDP_PACKET* pPacket) = 0;

  // ---- Tracker: negotiation relay and announces ----
  // Text "%s,%d,%d,%d,%d,%d,%d,%d" (hash text, the peer's NAT type, external IP, external
  // port, local IP, local port, 0, 0); transport "udx", "tcp" or "udp". 1 when not online.
  virtual int DownloadFileReq(const uint8_t peerId20[20], uint32_t nUID, int nNatType, uint32_t dwIP, uint16_t wPort,
                              const char* pText, const char* pTransport) = 0;
  // Answers to a negotiation request: as text, or with a peer list (4-byte big-endian count,
  // then 36-byte peer address records).
  virtual int DownloadFileRsp(const LIVE_DOWNLOAD_REQ& to, uint32_t nResult) = 0;
  virtual int DownloadFileRsp2(const LIVE_DOWNLOAD_REQ& to, uint32_t nResult, const uint8_t* pList, int nListLen) = 0;
  // Asks the peer through the tracker to connect back.
  virtual int RetryConnect(const uint8_t peerId20[20], uint32_t nUID, int nNatType, uint32_t dwIP, uint16_t wPort,
                           const char* pHashText, const char* pTransport) = 0;
  // Queues an announce; nothing without a tracker session.
  virtual int SendAnnounce2Tracker(const uint8_t hash20[20], uint64_t llDownloaded, uint64_t llUploaded,
                                   uint64_t llLeft, int nEvent, int nWanted, const bool flags[6]) = 0;

  // ---- Peer ids and resource servers ----
  // An own-family peer id: UID (bytes 3-6), version (7-10) and the bits of byte 15; false
  // and nothing written for another client's id.
  virtual bool CheckPeerId(const uint8_t peerId20[20], uint32_t& nUID, uint32_t& nVersion, bool bits[8]) = 0;
  // A peer id of the own family from UID, version and the eight capability bits.
  virtual void MakePeerId(uint32_t nUID, uint32_t nVersion, const bool bits[8], uint8_t out20[20]) = 0;
  virtual void AddResServer(const uint8_t peerId20[20], uint32_t nUID, int nNatType, uint32_t dwExternalIP,
                            uint32_t dwLocalIP, uint16_t wExternalPort, uint16_t wLocalPort, const bool bits[8],
                            uint32_t nVersion) = 0;
  virtual bool IsResServerUID(uint32_t nUID) = 0;

  // ---- NAT rules ----
  virtual bool IsCanMakeTCPConnPeerNAT(int nPeerNat, int nOwnNat) = 0;
  virtual bool IsCanMakeUDPConnPeerNAT(int nPeerNat, int nOtherNat) = 0;

  // ---- TCP connect throttle (shared with films; at most 10 connects in flight) ----
  // True when the connect keyed by pKey may start now. Otherwise the request waits and
  // fnGrant runs later (on the thread that frees a place) unless the key leaves first;
  // fnGrant is destroyed without running when the engine stops.
  virtual bool IsCanMakeTcpConnection(const void* pKey, std::function<void()> fnGrant) = 0;
  // The connect keyed by pKey ended (or is no longer wanted): its place, or its wait, ends.
  virtual void TcpConnectionFinish(const void* pKey) = 0;

  // ---- Engine-wide byte budgets and counters ----
  virtual std::atomic<int32_t>& MaxLimInBytes() = 0;          // glMaxLimInBytes
  virtual std::atomic<int32_t>& MaxLimInBytesPreCount() = 0;  // glMaxLimInBytesPreCount
  virtual std::atomic<int32_t>& MaxLimOutBytes() = 0;         // glMaxLimOutBytes
  virtual std::atomic<int32_t>& InBytesStat() = 0;            // g_nInBytesStat
  virtual std::atomic<int32_t>& InBytesResStat() = 0;         // g_nInBytesResStat
  virtual std::atomic<int32_t>& OutBytesStat() = 0;           // g_nOutBytesStat
  // Lowers the engine-wide smallest reliable-UDP round-trip time (g_nMinUdxRTT) and notes
  // the tick (g_dwUdxRTTUpdateTick).
  virtual void NoteUdxRtt(int nRtt, uint32_t dwTick) = 0;

  virtual ~ILiveEngineServices() = default;
};

// The stand-in while no engine's services are registered.
ILiveEngineServices* NullLiveEngineServices();
// The default engine's registered services, or the null object. Never null.
ILiveEngineServices* GetLiveEngineServices();
// EngineStart registers the default engine's; tests register a double (nullptr restores the null
// one).
void SetLiveEngineServices(ILiveEngineServices* pServices);
