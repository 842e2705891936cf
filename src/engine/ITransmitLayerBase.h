// The engine interface the application holds (returned by TransmitLayerInit): start-up and
// exit, films, queries and statistics reports. Twenty-two operations in slot order.
#pragma once

#include <cstdint>

class IFileSessionBase;
class IFileSessionSink;
class ITransmitLayerSink;

class ITransmitLayerBase {
 public:
  // Query, registration, NAT-test and statistics servers, each "host" or "host:port".
  virtual void SetServerAddrs(const char* pQuery, const char* pReg, const char* pStun, const char* pStat) = 0;
  // 0 = refused, 1 = started (also when already started).
  virtual int InitInstance(const char* pConfigDir, unsigned short wRtmpPort) = 0;
  virtual int ExitInstance() = 0;
  virtual void SetPeerIDVendor(const char* pCode) = 0;
  virtual int GetUID(int& nOperChap, int& nSubOperChap) = 0;
  virtual int GetLocalRtmpPort() = 0;
  virtual IFileSessionBase* DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size,
                                         IFileSessionSink* pSink, bool bMemFile, bool bLive) = 0;
  virtual int DeleteFile(const char* pPath) = 0;
  virtual int SetFlowStrategy(int n1, int n2) = 0;
  virtual int GetFlowStrategy(int& n) = 0;
  virtual int SetFlowSavingMOD(bool b) = 0;
  virtual void SetMaxFileSessionThreadNum(int n) = 0;
  virtual int AsyncTranslateFileName(uint64_t u64Size, const char* pHash) = 0;
  virtual int AsyncTranslateNextFileUrl(uint64_t u64Size, const char* pHash, const char* pName) = 0;
  virtual int AsyncTranslateBackFileUrl(uint64_t u64Size, const char* pHash, const char* pName) = 0;
  virtual void iOSNotifySet(const char* pToken, bool bFlag) = 0;
  virtual void iOSNotifyUnSet(const char* pToken, bool bFlag) = 0;
  virtual int GetAllInOnePopUrl(int nKind, bool bA, bool bB) = 0;
  virtual void clickReport2StatServer(const char* p1, const char* p2, unsigned n) = 0;
  virtual void playEndReport2StatServer(const char* p, unsigned n1, unsigned n2) = 0;
  virtual void playerSessionReport2StatServer(unsigned n1, unsigned n2) = 0;
  virtual void adshowReport2AppServer(int n1, int n2, int n3, int n4, const char* p1, int n5, const char* p2) = 0;

 protected:
  ~ITransmitLayerBase() = default;
};

// Records the application's sink (the last call wins) and returns the engine's facade.
ITransmitLayerBase* TransmitLayerInit(ITransmitLayerSink* pSink);
// The application's callbacks TransmitLayerInit recorded, or null.
ITransmitLayerSink* TransmitLayerGetSink();
