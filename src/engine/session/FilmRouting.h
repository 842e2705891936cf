// CFilmRouting: how the tracker session and peer admission reach a running film: announce
// replies posted to the film's thread, and the film's peer set for the negotiation answers.
#pragma once

#include "engine/peer/PeerAdmission.h"
#include "engine/tracker/EngineTrackerHost.h"

class CEngineContext;

class CFilmRouting final : public ITrackerRouting, public IPeerSetDirectory {
 public:
  explicit CFilmRouting(CEngineContext& ctx) : m_ctx(ctx) {}

  // ITrackerRouting
  bool DeliverFilmReply(const char* hashText, stZRS_UDP_PACKET* rec) override;
  void DeliverFilmTcpReply(const char* hashText, const uint8_t* data, int len) override;
  // Messages between peers go to the engine's connection negotiation; probes are
  // not sent (there is no relayed transport).
  void OnTrackerRecv(const uint8_t* body, int len, const sockaddr_in& from) override;
  void AddTcpPackets(const uint8_t* frame, int len) override;
  void SendProbePacket(uint32_t, uint16_t) override {}

  // IPeerSetDirectory
  bool WithFilm(const std::string& hashText, void (*fn)(FILM_VIEW&, void*), void* ctx) override;

 private:
  CEngineContext& m_ctx;
};
