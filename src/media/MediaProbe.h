// media_probe: opens an input the way the player does (vxfilm:// through the engine) and
// prints its container, duration and streams; the command-line peer's --probe uses it.
#pragma once

#include <atomic>
#include <cstdio>

class IFileSessionBase;

// 0 after printing, or the negative error code of the open or the stream probe (with a line
// on standard error).
int media_probe(const char* url, FILE* out);

// The same for a film session a program drives itself (the command-line peer's get): the
// session is read through the vxfilm:// input under a sink of its own for the probe's length
// (no notifications are posted), waiting for the film's header first. localPath names the
// film's cache file (its suffix helps the demuxer's probe). The caller's own reads of the
// session must pause meanwhile: a film has one read position. Once *pCancel (when given) turns
// true, the waits end and the probe fails.
int media_probe_session(IFileSessionBase* pSession, const char* localPath, long long size, FILE* out,
                        const std::atomic<bool>* pCancel = nullptr);
