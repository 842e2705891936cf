// Makes the engine's film sessions: registered as the engine's IEngineFileSessionFactory so
// that DownloadFile creates a CFileSession per film (and refuses films it cannot keep).
#pragma once

#include "engine/core/EngineServices.h"

class CFileSessionFactory : public IEngineFileSessionFactory {
public:
    // Null (with a diagnostic) for a film of kMaxFilmSize bytes or more, or a bad hash text.
    IEngineFileSession* CreateFileSession(const char* pSavePath, const char* pHashText,
                                          uint64_t u64Size, IFileSessionSink* pSink, bool bMemFile,
                                          CFileSessionMgrThread* pThread) override;
};

// The one factory the engine registers (ENGINE_SERVICES::pFileSessions).
IEngineFileSessionFactory* GetFileSessionFactory();
