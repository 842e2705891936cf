// CTransmitLayerApp: one engine's facade. It starts and ends the work thread, places each film on
// a film-session thread and answers the application's queries and reports; the identity lives in
// the engine's CEngineContext and the films in its CFileSessionTable.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/ITransmitLayerBase.h"

class CEngineContext;
class CFileSessionTable;

class CTransmitLayerApp : public ITransmitLayerBase {
 public:
  explicit CTransmitLayerApp(CEngineContext& ctx);
  virtual ~CTransmitLayerApp();
  CTransmitLayerApp(const CTransmitLayerApp&) = delete;
  CTransmitLayerApp& operator=(const CTransmitLayerApp&) = delete;

  // ITransmitLayerBase, in slot order.
  void SetServerAddrs(const char* pQuery, const char* pReg, const char* pStun, const char* pStat) override;
  int InitInstance(const char* pConfigDir, unsigned short wRtmpPort) override;
  int ExitInstance() override;
  void SetPeerIDVendor(const char* pCode) override;
  int GetUID(int& nOperChap, int& nSubOperChap) override;
  int GetLocalRtmpPort() override;
  IFileSessionBase* DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size, IFileSessionSink* pSink,
                                 bool bMemFile, bool bLive) override;
  int DeleteFile(const char* pPath) override;
  int SetFlowStrategy(int n1, int n2) override;
  int GetFlowStrategy(int& n) override;
  int SetFlowSavingMOD(bool b) override;
  void SetMaxFileSessionThreadNum(int n) override;
  int AsyncTranslateFileName(uint64_t u64Size, const char* pHash) override;
  int AsyncTranslateNextFileUrl(uint64_t u64Size, const char* pHash, const char* pName) override;
  int AsyncTranslateBackFileUrl(uint64_t u64Size, const char* pHash, const char* pName) override;
  void iOSNotifySet(const char* pToken, bool bFlag) override;
  void iOSNotifyUnSet(const char* pToken, bool bFlag) override;
  int GetAllInOnePopUrl(int nKind, bool bA, bool bB) override;
  void clickReport2StatServer(const char* p1, const char* p2, unsigned n) override;
  void playEndReport2StatServer(const char* p, unsigned n1, unsigned n2) override;
  void playerSessionReport2StatServer(unsigned n1, unsigned n2) override;
  void adshowReport2AppServer(int n1, int n2, int n3, int n4, const char* p1, int n5, const char* p2) override;

  // The engine's identity and settings, and its films and their threads.
  CEngineContext& Context();
  CFileSessionTable& Films();
  // Renews the flow figures (work thread, every 2 s).
  void UpdateGlobalFlow();

  bool IsInited() const { return m_bInited.load(); }

 private:
  CEngineContext& m_ctx;
  std::atomic<bool> m_bInited{false};
};
