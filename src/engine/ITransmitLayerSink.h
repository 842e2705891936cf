// The application's callbacks that the engine calls: version and client text, readiness,
// query answers, keep-alive details and system messages. Eleven operations in slot order.
#pragma once

class IFileSessionBase;

class ITransmitLayerSink {
 public:
  // Fills the client text (at least 56 bytes) and the version text (at least 60 bytes).
  virtual void GetAppVersion(char* pPlatform, char* pVersion) = 0;
  virtual void OnP2PSysReady(int nReady) = 0;
  virtual bool GetProxyInfo(char* pHost, char* pUser, unsigned short& wPort, char* pPwd, char* pType) = 0;
  virtual void log_status(const char* pText) = 0;
  virtual void OnTranslateFileName(const char* pHash, const char* pUrl, unsigned nId, unsigned nSections,
                                   unsigned nSequence, const char* pName) = 0;
  virtual void OnTranslateNextFileUrl(const char* pHash, const char* pUrl, unsigned nId, unsigned nSections,
                                      unsigned nSequence, const char* pName) = 0;
  virtual void OnTranslateBackFileUrl(const char* pHash, const char* pUrl, unsigned nId, unsigned nSections,
                                      unsigned nSequence, const char* pName) = 0;
  virtual void* OnCreateLiveSession(const char* pHash, IFileSessionBase* pSession) = 0;
  virtual bool GetKeepAliveInfo(bool& b1, bool& b2, bool& b3, bool& b4, bool& b5, int& n1, int& n2, int& n3, int& n4,
                                int& n5, int& n6, int& n7, int& n8) = 0;
  virtual bool OnPopSysMsg(const char* pTitle, const char* pText, const char* pUrl, unsigned n1, unsigned n2,
                           unsigned n3, unsigned short w1, unsigned short w2, bool bShow) = 0;
  virtual void OnAllInOnePopUrl(const char* pUrl, int n1, int n2, int n3) = 0;

 protected:
  ~ITransmitLayerSink() = default;
};
