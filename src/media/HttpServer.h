// The local HTTP file server: serves the Caches folder on the loopback address (port 9890 by
// default) to the system movie player, files growing while the engine fetches them included.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Starts the server over documentRoot when none runs, then blocks the caller until
// StopHttpServer; returns at once when a server already runs or when the start fails (a line
// on standard error says why). sink and hash play no part in serving.
void startHttpServer(const char* documentRoot, long sink, char* hash);
// Ends the wait of the running startHttpServer and stops the server (its threads finished),
// also one that is starting at the time of the call.
void StopHttpServer();
// The process is ending: stops the server as StopHttpServer does, and every later start
// (one already queued included) fails at once. ReopenHttpServerForTest undoes it.
void CloseHttpServer();
void ReopenHttpServerForTest();
// Tests: hook runs on the starting thread while a start is under way, before the server is up.
void SetHttpServerStartHookForTest(std::function<void()> hook);

// The listening address setting (default "127.0.0.1"); only loopback addresses (127.x.y.z) are
// taken, anything else is refused (false). Read at each start.
bool SetHttpServerHost(const char* host);
std::string GetHttpServerHost();

// Names a film the engine is still fetching: "/<hash>.mp4" is then served through the film's
// engine session at the film's full length (bytes wait for their blocks), never as the short
// file on disk. The hash must be a 32-character Base32 text (false otherwise); the sink is
// looked up by number at each request, so a film that has gone is served from disk again.
// Films that have finished arriving (or whose sinks have gone) leave the table at the next
// call and at their next request.
bool HttpServerAddFilm(const char* hash, long sinkId);
// The number of films named (tests).
size_t HttpServerFilmCount();

// The listening port setting (default 9890; 0 lets the system choose). Read at each start.
void SetHttpServerPort(int port);
// The port the running server listens on; the setting while none runs.
int GetHttpServerPort();
bool IsHttpServerRunning();
// Waits until a server runs or a start has failed, at most seconds; true when one runs.
bool WaitHttpServerStarted(double seconds);
