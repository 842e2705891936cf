// The engine's film-session factory.
#include "engine/session/FileSessionFactory.h"

#include <cstdio>

#include "engine/runtime/FileSessionMgrThread.h"
#include "engine/session/FileSession.h"

// Builds a new film session bound to the thread's context and hands it back configured, with no
// file opened here. An oversized film, a null thread or a hash text that does not parse gives
// null.
IEngineFileSession* CFileSessionFactory::CreateFileSession(const char* pSavePath, const char* pHashText,
                                                           uint64_t u64Size, IFileSessionSink* pSink, bool bMemFile,
                                                           CFileSessionMgrThread* pThread) {
  if (u64Size > CFileSession::kMaxFilmSize) {
    fprintf(stderr, "DownloadFile: film %s of %llu bytes refused: films must stay below %llu bytes\n",
            pHashText ? pHashText : "", (unsigned long long)u64Size, (unsigned long long)CFileSession::kMaxFilmSize);
    return nullptr;
  }
  if (!pThread) return nullptr;
  auto* session = new CFileSession(pThread->Context());
  session->SetMaxConnection(CFileSession::kMaxConnections);
  if (!session->SetInfoHashByHashString(pHashText)) {
    // The half-made session is given back through Release, so the caller has nothing to free.
    session->Release();
    return nullptr;
  }
  session->SetSaveFilePath(pSavePath, u64Size);
  session->SetSink(pSink);
  session->SetMemFileFlag(bMemFile);
  session->SetFileSessionMgrThread(pThread);
  // OpenFile considers a separate index part only for modes above 2.
  session->SetDownloadMode(3);
  return session;
}
