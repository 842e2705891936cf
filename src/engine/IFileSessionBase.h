// The per-film interface a film download hands to the application and its reader.
// Sixteen operations in a fixed slot order; implemented by CFileSession (and by live channels).
#pragma once

#include <cstdint>

class IFileSessionBase {
 public:
  // 0 on success (the request was posted to the film's thread), 1 when refused.
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  // Buffering window for GetBufferingPercent.
  virtual void SetBufferingPointer(uint64_t u64Position, int nLength) = 0;
  virtual int GetBufferingPercent() = 0;
  // 1 when the read position moved, 0 for a position at or past the end of the film.
  virtual int SetFilePointer(uint64_t u64Position) = 0;
  // Bytes copied into pBuffer (0 while no data is there yet); one reader at a time.
  virtual int ReadFile(unsigned char* pBuffer, int nLength) = 0;
  // Starts the two-step destruction: the sink hears OnDestroy, then the application
  // answers with OnDestroyConfirmed. 1 when posted.
  virtual int DestroyRequest(bool bDeleteFiles) = 0;
  virtual void OnDestroyConfirmed() = 0;
  // True once the first two blocks are complete and verified; nPercent tells how far.
  virtual bool IsFileHeaderComplete(int& nPercent) = 0;
  virtual void GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate, uint32_t& dwUpRate,
                          uint32_t& dwPercent, int& n1, int& n2, int& n3, int& n4) = 0;
  virtual int GetAllConnInfo(char* pText, int& nLength) = 0;
  virtual bool IsMemFile() = 0;
  virtual void SetMaxConnNum(int nMax) = 0;
  virtual int64_t GetDataID() = 0;
  virtual void ChangeSourceURL(const char* pUrl) = 0;
  virtual void SetLiveSessionInfo(int n1, int n2, int n3, int n4, bool b1, bool b2) = 0;

 protected:
  // Never deleted through this interface: the engine owns the object's lifetime.
  ~IFileSessionBase() = default;
};
