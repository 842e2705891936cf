// The per-film callbacks a film session makes to the application, on the film's thread.
// Implemented by the engine bridge's CFileSessionSink; tests use their own doubles.
#pragma once

class IFileSessionSink {
public:
    // One of the status texts "暂停", "正在下载", "等待中..." or "正在传输".
    virtual void OnStatusRpt(const char* pStatus) = 0;
    // Every block of the film is present and verified.
    virtual void OnFileComplete() = 0;
    // First step of destruction: the application answers with OnDestroyConfirmed.
    virtual void OnDestroy() = 0;

protected:
    ~IFileSessionSink() = default;
};
