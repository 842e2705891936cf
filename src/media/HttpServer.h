// The local HTTP file server: serves the Caches folder on the loopback address (port 9890 by
// default) to the system movie player, files growing while the engine fetches them included.
#pragma once

// Starts the server over documentRoot when none runs, then blocks the caller until
// StopHttpServer; returns at once when a server already runs or when the start fails (a line
// on standard error says why). sink and hash play no part in serving.
void startHttpServer(const char* documentRoot, long sink, char* hash);
// Ends the wait of the running startHttpServer and stops the server (its threads finished).
void StopHttpServer();

// The listening port setting (default 9890; 0 lets the system choose). Read at each start.
void SetHttpServerPort(int port);
// The port the running server listens on; the setting while none runs.
int GetHttpServerPort();
bool IsHttpServerRunning();
// Waits until a server runs or a start has failed, at most seconds; true when one runs.
bool WaitHttpServerStarted(double seconds);
