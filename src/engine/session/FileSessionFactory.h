// Makes the engine's film sessions (each with its peers) in the set-up order of a new film, and
// refuses the films a session cannot keep.
#pragma once

#include "engine/core/EngineServices.h"

class CFileSessionFactory : public IEngineFileSessionFactory {
 public:
  // Null (with a diagnostic) for a film of kMaxFilmSize bytes or more, or a bad hash text.
  IEngineFileSession* CreateFileSession(const char* pSavePath, const char* pHashText, uint64_t u64Size,
                                        IFileSessionSink* pSink, bool bMemFile,
                                        CFileSessionMgrThread* pThread) override;
};
