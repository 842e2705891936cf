// The live-channel services the engine calls (start-up, turn, exit, live requests and the
// live handshake test). The live subsystem's manager comes with EngineStart's options; without
// one a null manager answers as a missing one would: no effect, null or false.
#pragma once

#include <cstdint>

class CLiveSession;
class IFileSessionBase;
class ILiveEngineServices;
class IFileSessionSink;
class IZrUdxConnect;
struct stZRS_UDP_PACKET;

class ILiveManager {
 public:
  // Starts the built-in RTMP server on port (0 = any), on bindAddr (host order, 0 = any);
  // writes the port it listens on back. 1 on success.
  virtual int init(unsigned short& wPort, bool bServerMode, uint32_t dwBindAddr) = 0;
  virtual void deinit() = 0;
  virtual void RunCallBack(long nNow, uint64_t u64Tick) = 0;
  // Work thread: the tick by which RunCallBack next has something to do of its own; a value at
  // or before now asks for a turn at once, UINT64_MAX for nothing. While the work thread serves
  // links of any kind (the RTMP server's players among them) it turns on short slices whatever
  // this says; the default asks for nothing beyond that.
  virtual uint64_t GetNextDueTick(uint64_t) { return UINT64_MAX; }
  virtual IFileSessionBase* StartLiveSession(const char* pPath, const char* pHash, long long llSize,
                                             IFileSessionSink* pSink) = 0;
  // The channel of that hash text (any channel for null), or null.
  virtual CLiveSession* FindLiveSession(const char* pHash) = 0;
  // Posts a message to a channel's live thread; false when the channel has none.
  virtual bool PostLiveSessionMessage(CLiveSession* pSession, unsigned nId, long wParam, long lParam) = 0;
  // Hands an accepted live connection to its channel; false: the caller closes it.
  virtual bool OnAcceptLiveConn(int nSocket, const char* pData, int nLength, IZrUdxConnect* pStream, bool bFlag) = 0;
  // 1000 when the record was taken (the channel returns it later), else 0.
  virtual int OnAnnounceFromUdpTracker(stZRS_UDP_PACKET* pRecord) = 0;
  virtual void OnAnnounceFromTcpTracker(const char* pHashText, const char* pPacket, int nLength) = 0;
  virtual bool GetLiveSessionMinRTTAndConn(int& nMinRtt, int& n1, int& n2, int& n3) = 0;
  virtual int GetListenPort() = 0;
  // The services of the engine this manager serves: the engine hands its own over before
  // init, and nullptr when it stops (the manager then answers with the default engine's).
  // A manager without channels of its own ignores it.
  virtual void SetEngineServices(ILiveEngineServices*) {}

  // True for the first bytes of a live-peer handshake. Static, no side effects.
  static bool IsLiveHandshake(const char* pData, int nLength);

 protected:
  ~ILiveManager() = default;
};

// The stand-in for an engine without live channels: refuses every request.
ILiveManager* NullLiveManager();
// The default engine's live manager, or the null one when none is registered. Never null.
ILiveManager* GetLiveManager();
// Registers the default engine's live manager (nullptr restores the null one); EngineStart does,
// before InitInstance.
void SetLiveManager(ILiveManager* pManager);
