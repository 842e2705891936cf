// _tagACCEPT_CONN_INFO: an accepted connection whose first bytes are a live handshake, as the
// live manager hands it to its channel's live thread (message 1824).
#pragma once

#include <cstdint>
#include <vector>

class ILiveEngineServices;
class IZrUdxConnect;

struct _tagACCEPT_CONN_INFO {
  static constexpr int kHeadLen = 68;
  int nSocket = -1;                   // the TCP descriptor (-1 for a reliable-UDP stream)
  IZrUdxConnect* pUdxConn = nullptr;  // the reliable-UDP stream, or null
  uint8_t head[kHeadLen] = {};        // the first 68 bytes of the handshake
  std::vector<uint8_t> data;          // every byte received so far (the handshake first)
  bool bUdxEncrypted = false;
};

// Closes a refused connection: the descriptor, or the stream through the delayed destruction
// of the engine that accepted it (pServices, never null). Nothing is sent.
void CloseAcceptedConn(_tagACCEPT_CONN_INFO& info, ILiveEngineServices* pServices);
